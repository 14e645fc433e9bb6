// Usage text, applying command switches, and writing the rc file.
#include "config_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/write_all.h"
#include "model_files.h"

namespace {

// Maps a setter's refusal to the tool's error code.
uint32_t SetterErrorCode(int nResult) {
    switch (nResult) {
        case -2: return kErrProhibitedItem;
        case -3: return kErrOutOfRange;
        default: return kErrInvalidOption;
    }
}

bool WriteAllAndSync(int nFd, const std::string& text) {
    return WriteAll(nFd, text.data(), text.size()) && fchmod(nFd, 0644) == 0 && fsync(nFd) == 0;
}

}  // namespace

void PrintUsage(const char* pszInvocation, const RcInfo* pRcInfo) {
    const std::string printer = pRcInfo->szPrinterName;
    std::printf("function list : %s\n", FunctionListPath(printer).c_str());
    std::printf("resource file : %s\n", DefaultRcPath(printer).c_str());
    std::printf("\n");
    std::printf("Usage on %s:\n", pRcInfo->szPrinterName);
    std::printf("%s <[option command] [setting]>...\n", pszInvocation);
    for (int i = 0; i < kItemCount; ++i) {
        const SettingItem& item = pRcInfo->pItems[i];
        if (item.pszSwitch == nullptr) continue;
        std::printf(" %-6s : %s\n", item.pszSwitch, item.pszName);
        if (!IsChoiceItem(i)) {
            std::printf("   numerical value\n");
            continue;
        }
        for (int nChoice = 0; nChoice < item.nCount; ++nChoice) {
            std::printf("   %-9s : %s\n", item.ppszValue[nChoice], item.ppszDisplay[nChoice]);
        }
    }
    std::printf(" %-6s \n", kRcFileSwitch);
    std::printf(" %-9s\n", "The rc file full path");
}

uint32_t ApplyCommandParameters(int nArgs, char** ppszArgs, RcInfo* pRcInfo) {
    for (int i = 0; i + 1 < nArgs; i += 2) {
        const char* pszSwitch = ppszArgs[i];
        const char* pszValue = ppszArgs[i + 1];
        // Every "-rcfile" pair is skipped, also several in a row.
        if (std::strcmp(pszSwitch, kRcFileSwitch) == 0) continue;
        const int nID = GetItemIndexBySwitch(pszSwitch, pRcInfo);
        int nResult = -1;
        if (nID >= 0) {
            nResult = IsChoiceItem(nID) ? SetSelectionParam(nID, pszValue, pRcInfo, true)
                                        : SetNumericalParam(nID, pszValue, pRcInfo, true);
        }
        if (nResult != 0) {
            const std::string detail = std::string(pszSwitch) + " " + pszValue;
            return PrintErrorMessage(SetterErrorCode(nResult), detail.c_str());
        }
    }
    return kErrNone;
}

uint32_t WriteRcFile(const char* pszPath, const RcInfo* pRcInfo) {
    const std::string path = pszPath;
    const std::string backup = path + ".old";
    // The backup is a second name for the old file, so the rc file itself never disappears.
    unlink(backup.c_str());
    if (link(pszPath, backup.c_str()) != 0) return PrintErrorMessage(kErrOpenFile, backup.c_str());

    std::string temporary = path + ".XXXXXX";
    const int nFd = mkostemp(temporary.data(), O_CLOEXEC);
    if (nFd < 0) {
        unlink(backup.c_str());
        return PrintErrorMessage(kErrOpenFile, pszPath);
    }
    const bool bWritten = WriteAllAndSync(nFd, FormatRcFile(pRcInfo));
    const bool bClosed = close(nFd) == 0;
    if (!bWritten || !bClosed || rename(temporary.c_str(), pszPath) != 0) {
        // Disk full, quota, I/O error: the old settings stay as they were.
        unlink(temporary.c_str());
        unlink(backup.c_str());
        return PrintErrorMessage(kErrOpenFile, pszPath);
    }
    unlink(backup.c_str());
    return kErrNone;
}
