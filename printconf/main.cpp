// kvprintconf: shows and changes a printer model's stored default settings.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "printconf/config_commands.h"
#include "printconf/function_list.h"
#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_table.h"
#include "kvfiletool/settings_text.h"
#include "printconf/model_files.h"
#include "printconf/rc_file_writer.h"

#ifndef KV_MODEL_PREFIX
#define KV_MODEL_PREFIX "/opt/kelvane"
#endif

namespace {

// The folder that holds every model's files; each build of the tool has its own.
constexpr const char* kModelPrefix = KV_MODEL_PREFIX;

// Refuses a path that does not fit the tool's path buffers, rather than cutting it.
bool PathFits(const std::string& path, size_t nReserve, const char* pszWhat) {
    if (path.size() + nReserve < kConfigPathSize) return true;
    std::fprintf(stderr, "Error: the %s path is longer than %zu characters !!\n", pszWhat,
                 kConfigPathSize - 1 - nReserve);
    return false;
}

// Hands what is left in standard output's buffer to the system and checks that every byte
// written to it arrived: a full disk or a closed pipe must not pass for a printed text.
int FinishStandardOutput(int nStatus) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return nStatus;
    std::fprintf(stderr, "Error: standard output :cannot write (%s) !!\n", std::strerror(errno));
    return nStatus != 0 ? nStatus : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return static_cast<int>(PrintErrorMessage(kErrInvalidOption, nullptr));

    std::string model;
    if (!ModelNameFromInvocation(argv[0], &model)) {
        std::printf("No printer!\n");
        return FinishStandardOutput(1);
    }
    if (model.size() >= kPrinterNameSize) {
        std::fprintf(stderr, "Error: %s :model name longer than %d characters !!\n", model.c_str(), kPrinterNameSize - 1);
        return 1;
    }
    RcInfo* pRcInfo = GetProgramRcInfo();
    std::strcpy(pRcInfo->szPrinterName, model.c_str());

    const std::string functionList = FunctionListPath(kModelPrefix, model);
    if (!PathFits(functionList, 0, "function list")) return 1;
    if (uint32_t nResult = ReadFunctionList(functionList.c_str(), pRcInfo)) return static_cast<int>(nResult);

    // The last "-rcfile" pair names the rc file; ".old" must fit behind it.
    std::string rcPath = DefaultRcPath(kModelPrefix, model);
    const int nArgs = argc - 1;
    char** ppszArgs = argv + 1;
    for (int i = 0; i + 1 < nArgs; i += 2) {
        if (std::strcmp(ppszArgs[i], kRcFileSwitch) == 0) rcPath = ppszArgs[i + 1];
    }
    if (!PathFits(rcPath, std::strlen(".old"), "rc file")) return 1;
    if (uint32_t nResult = ReadRcFile(rcPath.c_str(), pRcInfo)) return static_cast<int>(nResult);

    if (nArgs == 0) {
        PrintUsage(argv[0], kModelPrefix, pRcInfo);
        return FinishStandardOutput(0);
    }
    if (nArgs % 2 != 0) return static_cast<int>(PrintErrorMessage(kErrInvalidOption, nullptr));
    if (uint32_t nResult = ApplyCommandParameters(nArgs, ppszArgs, pRcInfo)) return static_cast<int>(nResult);
    return static_cast<int>(WriteRcFile(rcPath.c_str(), pRcInfo));
}
