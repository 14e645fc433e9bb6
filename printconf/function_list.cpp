// The function list grammar: [SelectionItem] sections of "Item={a,b,c}" choice lists and
// "Item={"min~max"}" ranges.
#include "printconf/function_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kvfiletool/decimal_text.h"
#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/unique_file.h"

namespace {

void EnableChoice(SettingItem& item, std::string_view element) {
    for (int i = 0; i < item.nCount && i < kMaxChoices; ++i) {
        // The match is exact, so case and blanks count; an element that equals none of the item's
        // values is dropped without a message.
        if (element == item.ppszValue[i]) {
            item.nEnable[i] = 1;
            return;
        }
    }
}

// "{a,b,c}": every element before the last "," counts; the last one only up to a closing "}".
void EnableChoiceList(SettingItem& item, const char* pszValue) {
    if (pszValue[0] != '{') return;
    std::string_view list(pszValue + 1);
    // For "{A4,A5}" the loop enables "A4" and leaves "A5}" for the brace search below. A list cut
    // short as "{A4,A5" still enables A4 but not A5.
    for (size_t nComma = list.find(','); nComma != std::string_view::npos; nComma = list.find(',')) {
        EnableChoice(item, list.substr(0, nComma));
        list.remove_prefix(nComma + 1);
    }
    const size_t nBrace = list.find('}');
    if (nBrace != std::string_view::npos) EnableChoice(item, list.substr(0, nBrace));
}

// "{"a~b"}": the smaller number becomes nMin, the larger nMax, in either order.
void SetRange(SettingItem& item, const char* pszValue) {
    // The order of the tests matters: an empty value stops at the first one, and once both have
    // passed, pszValue + 2 is at worst the terminator.
    if (pszValue[0] != '{' || pszValue[1] != '"') return;
    const char* pszTilde = std::strchr(pszValue + 2, '~');
    // Without a "~" and a later closing quote the item keeps the range it had.
    if (pszTilde == nullptr || std::strchr(pszTilde + 1, '"') == nullptr) return;
    const short nFirst = LowSixteenBits(ReadDecimal(pszValue + 2));
    const short nSecond = LowSixteenBits(ReadDecimal(pszTilde + 1));
    // The comparison works on the numbers already narrowed to short, so {"9~1"} gives nMin 1 and
    // nMax 9.
    item.nMin = std::min(nFirst, nSecond);
    item.nMax = std::max(nFirst, nSecond);
}

}  // namespace

uint32_t ReadFunctionList(const char* pszPath, RcInfo* pRcInfo) {
    UniqueFile pFile = OpenFile(pszPath, "r");
    if (!pFile) return PrintErrorMessage(kErrOpenFile, pszPath);

    bool bInSelection = false;
    char szLine[kLineBufferSize];
    char szValue[kLineBufferSize];
    while (ReadSettingsLine(szLine, pFile.get())) {
        if (szLine[0] == '[') {
            // Each header decides anew: another section's name switches reading off, and a further
            // [SelectionItem] switches it on again.
            bInSelection = std::strcmp(szLine, "[SelectionItem]") == 0;
            continue;
        }
        if (!bInSelection) continue;
        const int nID = ParseItemLine(szLine, szValue, sizeof(szValue), pRcInfo);
        // Must come before the switch, which uses nID as an index into pItems.
        if (nID < 0) continue;
        switch (GetParamType(nID, pRcInfo)) {
            case kParamChoice: EnableChoiceList(pRcInfo->pItems[nID], szValue); break;
            case kParamNumerical: SetRange(pRcInfo->pItems[nID], szValue); break;
            default: break;  // Language and KVSkipBlank keep their choices enabled
        }
    }
    return kErrNone;
}
