// Model name and model file paths.
#include "printconf/model_files.h"

#include <cstring>

namespace {

// The model name appears twice, as folder and within the file name: prefix "/opt/kelvane", model
// "kc350" and suffix "func" give "/opt/kelvane/kc350/bin/inf/kvkc350func".
std::string ModelFilePath(const std::string& prefix, const std::string& model, const char* pszSuffix) {
    return prefix + "/" + model + "/bin/inf/kv" + model + pszSuffix;
}

}  // namespace

bool ModelNameFromInvocation(const char* pszInvocation, std::string* pModel) {
    const char* pszMarker = std::strstr(pszInvocation, kInvocationMarker);
    // *pModel is left untouched here; on a match, "/usr/bin/kvprintconf_kc350" yields "kc350".
    if (pszMarker == nullptr) return false;
    *pModel = pszMarker + std::strlen(kInvocationMarker);
    return true;
}

std::string FunctionListPath(const std::string& prefix, const std::string& model) {
    return ModelFilePath(prefix, model, "func");
}

std::string DefaultRcPath(const std::string& prefix, const std::string& model) {
    return ModelFilePath(prefix, model, "rc");
}
