// Model name and model file paths.
#include "model_files.h"

#include <cstring>

#ifndef KV_MODEL_PREFIX
#define KV_MODEL_PREFIX "/opt/kelvane"
#endif

namespace {

std::string ModelFilePath(const std::string& model, const char* pszSuffix) {
    return std::string(KV_MODEL_PREFIX) + "/" + model + "/bin/inf/kv" + model + pszSuffix;
}

}  // namespace

bool ModelNameFromInvocation(const char* pszInvocation, std::string* pModel) {
    const char* pszMarker = std::strstr(pszInvocation, kInvocationMarker);
    if (pszMarker == nullptr) return false;
    *pModel = pszMarker + std::strlen(kInvocationMarker);
    return true;
}

std::string FunctionListPath(const std::string& model) {
    return ModelFilePath(model, "func");
}

std::string DefaultRcPath(const std::string& model) {
    return ModelFilePath(model, "rc");
}
