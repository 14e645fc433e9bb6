// The model a kvprintconf binary serves, learnt from its invocation name, and the model's files.
#pragma once

#include <string>

// The tool is installed as kvprintconf_<model>; the model is what follows this marker.
constexpr const char* kInvocationMarker = "kvprintconf_";

// Paths are held in buffers of this many characters (1023 and the terminator).
constexpr size_t kConfigPathSize = 1024;

// The model name from an invocation name (any folder in front is ignored), or false when the
// name holds no "kvprintconf_".
bool ModelNameFromInvocation(const char* pszInvocation, std::string* pModel);

// "<prefix>/<model>/bin/inf/kv<model>func": which choices and ranges the model allows.
std::string FunctionListPath(const std::string& prefix, const std::string& model);

// "<prefix>/<model>/bin/inf/kv<model>rc": the model's default rc file.
std::string DefaultRcPath(const std::string& prefix, const std::string& model);
