// The rc file grammar and the text primitives it is built on.
#include "kvfiletool/settings_text.h"

#include <algorithm>
#include <cstring>

#include "kvfiletool/error_message.h"
#include "kvfiletool/unique_file.h"

namespace {

// Takes the printer name of a section line "[name]..." (name up to the first "]" or the end).
// An empty name ("[]") is accepted: kvprintconf writes it for an empty model name, and what it
// writes must read back. Returns false for a lone "[" or a name longer than 31 characters.
bool TakeSectionName(const char* pszLine, char* szPrinterName) {
    const char* pszName = pszLine + 1;
    if (*pszName == '\0') return false;
    const char* pszEnd = std::strchr(pszName, ']');
    const size_t nLength = pszEnd != nullptr ? static_cast<size_t>(pszEnd - pszName) : std::strlen(pszName);
    // A name of 31 characters fits with its terminator; one of 32 is refused rather than cut, and
    // the stored name stays as it was.
    if (nLength > kPrinterNameSize - 1) return false;
    std::memcpy(szPrinterName, pszName, nLength);
    szPrinterName[nLength] = '\0';
    return true;
}

}  // namespace

char* ReadTextLine(char* pszBuf, int nSize, FILE* pFile) {
    if (std::fgets(pszBuf, nSize, pFile) == nullptr) return nullptr;
    char* pszNewline = std::strchr(pszBuf, '\n');
    if (pszNewline != nullptr) *pszNewline = '\0';
    return pszBuf;
}

bool ReadSettingsLine(char (&szLine)[kLineBufferSize], FILE* pFile) {
    while (ReadTextLine(szLine, kLineBufferSize, pFile) != nullptr) {
        // Stripping comes first so that an indented "#" is still seen as a comment and a line of
        // blanks counts as empty.
        RemoveBlanks(szLine);
        if (szLine[0] != '\0' && szLine[0] != '#') return true;
    }
    return false;
}

char* RemoveBlanks(char* pszLine) {
    char* pszOut = pszLine;
    for (const char* pszIn = pszLine; *pszIn != '\0'; ++pszIn) {
        // The write position never gets ahead of the read position, so copying in place loses
        // nothing. Blanks inside a value vanish as well.
        if (*pszIn != ' ' && *pszIn != '\t') *pszOut++ = *pszIn;
    }
    *pszOut = '\0';
    return pszLine;
}

int ParseItemLine(const char* pszLine, char* pszValue, size_t nValueSize, const RcInfo* pRcInfo) {
    const char* pszEquals = std::strchr(pszLine, '=');
    if (pszEquals == nullptr) return -2;
    const size_t nValueLength = std::min(std::strlen(pszEquals + 1), nValueSize - 1);
    std::memcpy(pszValue, pszEquals + 1, nValueLength);
    pszValue[nValueLength] = '\0';

    const size_t nNameLength = static_cast<size_t>(pszEquals - pszLine);
    for (int i = 0; i < pRcInfo->nItemCount && i < kItemCount; ++i) {
        const char* pszName = pRcInfo->pItems[i].pszName;
        // The name in the line has no terminator of its own, so lengths are compared first; this
        // also keeps Copies from matching "Copies2=3".
        if (std::strlen(pszName) == nNameLength && std::memcmp(pszName, pszLine, nNameLength) == 0) return i;
    }
    return -1;
}

// Changes the record line by line without resetting it: items the file leaves out keep their
// values, and an error return leaves what was already read in place.
uint32_t ReadRcFile(const char* pszPath, RcInfo* pRcInfo) {
    UniqueFile pFile = OpenFile(pszPath, "r");
    if (!pFile) return PrintErrorMessage(kErrOpenFile, pszPath);

    bool bSectionSeen = false;
    char szLine[kLineBufferSize];
    char szValue[kLineBufferSize];
    while (ReadSettingsLine(szLine, pFile.get())) {
        if (szLine[0] == '[') {
            if (bSectionSeen || !TakeSectionName(szLine, pRcInfo->szPrinterName)) {
                return PrintErrorMessage(kErrBadPrinterName, nullptr);
            }
            bSectionSeen = true;
            continue;
        }
        if (!bSectionSeen) return PrintErrorMessage(kErrBadPrinterName, nullptr);

        const int nID = ParseItemLine(szLine, szValue, sizeof(szValue), pRcInfo);
        if (nID < 0 || nID >= kItemCount) continue;
        if (IsChoiceItem(nID)) {
            // The enable flags are not consulted for stored defaults. An unknown value string is
            // ignored and the earlier choice stays.
            SetSelectionParam(nID, szValue, pRcInfo, false);
        } else {
            SetNumericalParam(nID, szValue, pRcInfo, false);
        }
    }
    return kErrNone;
}

std::string FormatRcFile(const RcInfo* pRcInfo) {
    std::string text = std::string("[") + pRcInfo->szPrinterName + "]\n";
    for (int i = 0; i < kItemCount; ++i) {
        const SettingItem& item = pRcInfo->pItems[i];
        text += item.pszName;
        text += '=';
        if (IsChoiceItem(i)) {
            // The value strings contain no blanks, so they survive RemoveBlanks on the way back
            // in, which many display strings would not. With no choice the line ends at "=", and
            // reading it leaves the item's choice unchanged.
            text += item.nIndex >= 0 ? item.ppszValue[item.nIndex] : "";
        } else {
            text += std::to_string(item.nValue);
        }
        text += '\n';
    }
    return text;
}
