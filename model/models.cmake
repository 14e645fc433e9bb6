# The printer models of the source tree: every folder under model/ is one model, named as the
# folder, with the files of kv_model_files. Included by the install section and by the tests
# that lay out model folders, so that a new folder is built, installed, packaged and tested
# without naming it anywhere else.

# kv_model_files(<variable> <model>): the file names of a model, as they lie in model/<model>/
# and go into <prefix>/<model>/bin/inf/.
function(kv_model_files out model)
  set(${out} paperinfij2 ImagingArea PaperDimension kv${model}func kv${model}rc kv${model}desc PARENT_SCOPE)
endfunction()

# kv_source_models(<variable>): the names of the model folders, sorted. A folder whose name
# cannot be a model name (the programs take letters, digits, "_" and "-", at most 31
# characters) or that lacks one of the files stops the configuration, so that no model is
# built or packaged in part.
function(kv_source_models out)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/model"
       "${PROJECT_SOURCE_DIR}/model/*")
  set(models "")
  foreach(name IN LISTS entries)
    if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/model/${name}")
      continue()
    endif()
    string(LENGTH "${name}" length)
    if(NOT name MATCHES "^[A-Za-z0-9_-]+$" OR length GREATER 31)
      message(FATAL_ERROR "model/${name}: a model name has letters, digits, \"_\" and \"-\" only, at most 31")
    endif()
    kv_model_files(files ${name})
    foreach(file IN LISTS files)
      if(NOT EXISTS "${PROJECT_SOURCE_DIR}/model/${name}/${file}")
        message(FATAL_ERROR "model/${name} has no ${file}: a model folder holds ${files}")
      endif()
    endforeach()
    list(APPEND models "${name}")
  endforeach()
  list(SORT models)
  if(NOT models)
    message(FATAL_ERROR "No model folder under ${PROJECT_SOURCE_DIR}/model")
  endif()
  set(${out} "${models}" PARENT_SCOPE)
endfunction()

# Lays every sample model's files out under prefix as an installation has them
# (<prefix>/<model>/bin/inf/<file>), for tests that run against the sample models.
function(kv_copy_sample_models prefix)
  kv_source_models(models)
  foreach(model IN LISTS models)
    kv_model_files(files ${model})
    foreach(file IN LISTS files)
      configure_file(${PROJECT_SOURCE_DIR}/model/${model}/${file} ${prefix}/${model}/bin/inf/${file} COPYONLY)
    endforeach()
  endforeach()
endfunction()
