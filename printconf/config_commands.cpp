// Usage text and applying command switches.
#include "printconf/config_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_text.h"
#include "printconf/model_files.h"

namespace {

// Maps a setter's refusal to the tool's error code.
uint32_t SetterErrorCode(int nResult) {
    switch (nResult) {
        // Of a setter's results only -2 and -3 have codes of their own; every other nonzero
        // result, -1 included, becomes kErrInvalidOption.
        case -2: return kErrProhibitedItem;
        case -3: return kErrOutOfRange;
        default: return kErrInvalidOption;
    }
}

}  // namespace

void PrintUsage(const char* pszInvocation, const char* pszModelPrefix, const RcInfo* pRcInfo) {
    const std::string printer = pRcInfo->szPrinterName;
    std::printf("function list : %s\n", FunctionListPath(pszModelPrefix, printer).c_str());
    std::printf("resource file : %s\n", DefaultRcPath(pszModelPrefix, printer).c_str());
    std::printf("\n");
    std::printf("Usage on %s:\n", pRcInfo->szPrinterName);
    std::printf("%s <[option command] [setting]>...\n", pszInvocation);
    for (int i = 0; i < kItemCount; ++i) {
        const SettingItem& item = pRcInfo->pItems[i];
        // An item without a switch cannot be named on the command line, so the usage leaves it
        // out.
        if (item.pszSwitch == nullptr) continue;
        std::printf(" %-6s : %s\n", item.pszSwitch, item.pszName);
        if (!IsChoiceItem(i)) {
            std::printf("   numerical value\n");
            continue;
        }
        // The item's whole choice table is walked without a look at nEnable, so the listing does
        // not depend on which choices the function list enabled.
        for (int nChoice = 0; nChoice < item.nCount; ++nChoice) {
            std::printf("   %-9s : %s\n", item.ppszValue[nChoice], item.ppszDisplay[nChoice]);
        }
    }
    std::printf(" %-6s \n", kRcFileSwitch);
    std::printf(" %-9s\n", "The rc file full path");
}

uint32_t ApplyCommandParameters(int nArgs, char** ppszArgs, RcInfo* pRcInfo) {
    // Stepping by two with i + 1 < nArgs keeps the value's index inside the array: with nArgs 4
    // the pairs start at 0 and 2.
    for (int i = 0; i + 1 < nArgs; i += 2) {
        const char* pszSwitch = ppszArgs[i];
        const char* pszValue = ppszArgs[i + 1];
        // Every "-rcfile" pair is skipped, also several in a row.
        if (std::strcmp(pszSwitch, kRcFileSwitch) == 0) continue;
        const int nID = GetItemIndexBySwitch(pszSwitch, pRcInfo);
        // Stays -1 when the switch matches no item, so an unknown switch is reported through the
        // same path as a refused value.
        int nResult = -1;
        if (nID >= 0) {
            nResult = IsChoiceItem(nID) ? SetSelectionParam(nID, pszValue, pRcInfo, true)
                                        : SetNumericalParam(nID, pszValue, pRcInfo, true);
        }
        // The first failure ends the loop, but pairs before it have already changed *pRcInfo. The
        // caller must then not write the settings out; main returns before WriteRcFile.
        if (nResult != 0) {
            const std::string detail = std::string(pszSwitch) + " " + pszValue;
            return PrintErrorMessage(SetterErrorCode(nResult), detail.c_str());
        }
    }
    return kErrNone;
}
