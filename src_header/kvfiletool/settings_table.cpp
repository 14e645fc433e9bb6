// The constant settings item table and the lookups and setters that work on the settings record.
#include "kvfiletool/settings_table.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "kvfiletool/decimal_text.h"

namespace {

// ---- Choices of each choice item: value string, display string, inner value, by position ----

constexpr const char* kMediaValues[] = {
    "Plain", "Thin", "Thick", "Thicker", "BOND", "Recycled", "Env", "EnvThin", "EnvThick", "PostCard",
    "Label", "Glossy", "Inkjet", "IJHagakiCom", "GlossyHagakiCom", "PlainHagakiCom", "IJHagakiAddr",
    "GlossyHagakiAddr", "PlainHagakiAddr"};
constexpr const char* kMediaDisplays[] = {
    "Plain Paper", "Thin Paper", "Thick Paper", "Thicker Paper", "Bond Paper", "Recycled Paper",
    "Envelopes", "Env.Thin", "Env.Thick", "PostCard", "Label", "Glossy Paper", "Inkjet Paper",
    "Inkjet HagakiUra", "Glossy HagakiUra", "Plain HagakiUra", "Inkjet HagakiAtena",
    "Glossy HagakiAtena", "Plain HagakiAtena"};
// The inner values do not follow the positions: BOND at position 4 maps to 6, Recycled at 5 maps
// to 5 and Env at 6 maps to 7.
constexpr uint16_t kMediaInner[] = {0, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

// Positions 25 and 34 share "Postcard"; lookups by value string always find 25.
constexpr const char* kPageValues[] = {
    "A3", "KvA3_B_B", "B4_S", "Tabloid_S", "KvLedger_B_B", "A4", "KvA4_B", "Letter", "KvLetter_B",
    "Legal", "Executive", "A5", "A6", "KvA6_B", "ISOB5", "JISB5", "JISB6", "KvPostC4x6_S",
    "KvPostC4x6_B", "KvIndexC5x8_S", "KvIndexC5x8_B", "KvPhotoL_S", "KvPhotoL_B", "KvPhoto2L_S",
    "KvPhoto2L_B", "Postcard", "KvHagaki_B", "DoublePostcardRotated", "EnvDL", "EnvC5", "Env10",
    "EnvMonarch", "Kv3x5", "FanFoldGermanLegal", "Postcard", "EnvYou4", "EnvChou3", "EnvChou4",
    "EnvYou2", "210x270mm", "195x270mm", "MexicanLegal", "IndianLegal", "PRA5Rotated"};
constexpr const char* kPageDisplays[] = {
    "A3", "A3 (Borderless)", "JB4", "Tabloid", "Tabloid (Borderless)", "A4", "A4 (Borderless)",
    "Letter", "US Letter (Borderless)", "Legal", "Executive", "A5", "A6", "A6 (Borderless)",
    "ISO B5", "JIS B5", "JIS B6", "4 x 6 in", "4 x 6 (Borderless)", "5 x 8 in",
    "5 x 8 in (Borderless)", "3.5 x 5 in", "3.5 x 5 in (Borderless)", "5 x 7 in",
    "5 x 7 in (Borderless)", "Postcard 1", "Postcard 1 (Borderless)", "Postcard 2 (Double)", "DL",
    "C5", "Com-10", "Monarch", "3 x 5", "Folio", "Hagaki", "Envelope #4", "Envelope MAX",
    "N4 Envelope", "Y2 Envelope", "270mm Paper", "16K(195x270mm)", "Mexico Legal", "India Legal",
    "PRA5Rotated"};
// Borderless sizes share the value of their bordered size, for example 9 for both A4 and KvA4_B,
// so the inner value alone cannot tell them apart. Both Postcard positions give 43, so finding 25
// instead of 34 does not change the inner value.
constexpr uint16_t kPageInner[] = {8,   8,   12,  3,   3,  9,  9,  1,  1,  5,  7,  11, 70, 70, 13,
                                   34,  69,  265, 265, 266, 266, 272, 272, 273, 273, 43, 43, 82, 27, 28,
                                   20,  37,  295, 14,  43, 91, 73, 80, 306, 74, 77, 78, 79, 61};

constexpr const char* kSlotValues[] = {"AutoSelect", "Tray1", "Tray2", "Tray3", "Tray4", "Tray5", "MPTray", "Manual"};
constexpr const char* kSlotDisplays[] = {"Auto Select", "Tray 1", "Tray 2", "Tray 3", "Tray 4", "Tray 5", "MP Tray", "Manual"};
constexpr uint16_t kSlotInner[] = {0, 1, 2, 3, 4, 5, 6, 7};

constexpr const char* kResolutionValues[] = {"Draft", "Normal", "Fine"};
constexpr uint16_t kResolutionInner[] = {0, 1, 2};

constexpr const char* kMonoColorValues[] = {"Auto", "FullColor", "Mono"};
// The values run against the positions: the initial choice Auto, at position 0, yields 2, and
// Mono, at position 2, yields 0.
constexpr uint16_t kMonoColorInner[] = {2, 1, 0};

constexpr const char* kColorMatchingValues[] = {"Auto", "Normal", "Vivid", "None"};
constexpr uint16_t kColorMatchingInner[] = {3, 1, 2, 0};

constexpr const char* kImproveValues[] = {"OFF", "KVLessPaperCurl", "KVFixIntensity"};
constexpr const char* kImproveDisplays[] = {"off", "Reduce Paper Curl", "Improve Toner Fixing"};
constexpr uint16_t kImproveInner[] = {0, 1, 2};

constexpr const char* kDuplexValues[] = {"None", "DuplexTumble", "DuplexNoTumble"};
constexpr const char* kDuplexDisplays[] = {"Off", "Shot-edged binding", "Long-edged binding"};
constexpr uint16_t kDuplexInner[] = {0, 1, 2};

constexpr const char* kLanguageValues[] = {"us", "canada", "other"};
constexpr const char* kLanguageDisplays[] = {"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
constexpr uint16_t kLanguageInner[] = {1, 2, 0};

// Shared by Collate, KVReverse, KVGray, KVEnhanceBlkPrt, TonerSaveMode and KVSkipBlank.
constexpr const char* kOnOffValues[] = {"OFF", "ON"};
constexpr uint16_t kOnOffInner[] = {0, 1};

// Takes the length from the array type at compile time, so an item's count follows its value list
// when choices are added. A list must stay within kMaxChoices, the size of nEnable; PageSize is
// the longest, with 44 of 50.
template <typename T, int N>
constexpr int16_t CountOf(const T (&)[N]) {
    return static_cast<int16_t>(N);
}

// Fills SettingItem by position, so a change to the field order there must be repeated here. The
// empty braces zero the enable flags, which makes a checked set refuse every choice until flags
// are set to 1.
constexpr SettingItem ChoiceItem(const char* pszName, const char* pszSwitch, int16_t nCount,
                                 const char* const* ppszDisplay, const char* const* ppszValue,
                                 const uint16_t* pnInner, int16_t nInitialIndex) {
    return SettingItem{pszName, pszSwitch, nCount, ppszDisplay, ppszValue, pnInner, {}, 0, 0, 0, nInitialIndex};
}

// A count of 0 makes SetSelectionParam refuse the item, and index -1 makes GetSelectedValueString
// return null for it. Both limits start at 0, so until a range is set a checked set accepts just
// 0, even for Copies, which starts at 1.
constexpr SettingItem NumericalItem(const char* pszName, const char* pszSwitch, int16_t nInitialValue) {
    return SettingItem{pszName, pszSwitch, 0, nullptr, nullptr, nullptr, {}, 0, 0, nInitialValue, -1};
}

constexpr SettingItem OnOffItem(const char* pszName, const char* pszSwitch) {
    return ChoiceItem(pszName, pszSwitch, 2, kOnOffValues, kOnOffValues, kOnOffInner, 0);
}

// The initial state of every item, in table order. The enable flags start at 0 except for
// KVSkipBlank and Language, whose choices are always enabled (set in ResetRcInfo).
constexpr SettingItem kInitialItems[kItemCount] = {
    ChoiceItem("MediaType", "-md", CountOf(kMediaValues), kMediaDisplays, kMediaValues, kMediaInner, 0),
    ChoiceItem("PageSize", "-pt", CountOf(kPageValues), kPageDisplays, kPageValues, kPageInner, 0),
    ChoiceItem("InputSlot", "-inslot", CountOf(kSlotValues), kSlotDisplays, kSlotValues, kSlotInner, 0),
    ChoiceItem("KVResolution", "-reso", CountOf(kResolutionValues), kResolutionValues, kResolutionValues,
               kResolutionInner, 1),
    NumericalItem("Copies", "-copies", 1),
    OnOffItem("Collate", "-collate"),
    OnOffItem("KVReverse", "-rev"),
    ChoiceItem("KVMonoColor", "-corm", CountOf(kMonoColorValues), kMonoColorValues, kMonoColorValues,
               kMonoColorInner, 0),
    ChoiceItem("KVColorMatching", "-cm", CountOf(kColorMatchingValues), kColorMatchingValues,
               kColorMatchingValues, kColorMatchingInner, 0),
    OnOffItem("KVGray", "-gray"),
    OnOffItem("KVEnhanceBlkPrt", "-bp"),
    OnOffItem("TonerSaveMode", "-ts"),
    ChoiceItem("KVImproveOutput", "-improve", CountOf(kImproveValues), kImproveDisplays, kImproveValues,
               kImproveInner, 0),
    NumericalItem("Brightness", "-brit", 0),
    NumericalItem("Contrast", "-cont", 0),
    NumericalItem("RedKey", "-red", 0),
    NumericalItem("GreenKey", "-green", 0),
    NumericalItem("BlueKey", "-blue", 0),
    NumericalItem("Saturation", "-satu", 0),
    ChoiceItem("KVDuplex", "-duplex", CountOf(kDuplexValues), kDuplexDisplays, kDuplexValues, kDuplexInner, 0),
    OnOffItem("KVSkipBlank", "-sb"),
    ChoiceItem("Language", nullptr, CountOf(kLanguageValues), kLanguageDisplays, kLanguageValues,
               kLanguageInner, 0),
};

// An item's count comes from its value list alone, so a shorter parallel list would be read past
// its end; a mismatch here stops the build instead.
static_assert(CountOf(kMediaValues) == 19 && CountOf(kMediaDisplays) == 19 && CountOf(kMediaInner) == 19);
static_assert(CountOf(kPageValues) == 44 && CountOf(kPageDisplays) == 44 && CountOf(kPageInner) == 44);
static_assert(CountOf(kSlotDisplays) == 8 && CountOf(kSlotInner) == 8);

RcInfo MakeInitialRcInfo() {
    RcInfo info{};
    ResetRcInfo(&info);
    return info;
}

// The constexpr table is ready before this initialiser runs. A static initialiser in another
// source file may run earlier and would find the record zeroed, with an item count of 0.
RcInfo g_ProgramRcInfo = MakeInitialRcInfo();

const SettingItem* FindItem(int nID, const RcInfo* pRcInfo) {
    if (nID < 0 || nID >= kItemCount || nID >= pRcInfo->nItemCount) return nullptr;
    return &pRcInfo->pItems[nID];
}

}  // namespace

RcInfo* GetProgramRcInfo() {
    return &g_ProgramRcInfo;
}

// Overwrites whole items, so enable flags and ranges are lost along with the values and must be
// loaded again before a checked set. The copied pointers refer to constant data, so there is
// nothing to free.
void ResetRcInfo(RcInfo* pRcInfo) {
    std::memset(pRcInfo->szPrinterName, 0, sizeof(pRcInfo->szPrinterName));
    pRcInfo->nItemCount = kItemCount;
    for (int i = 0; i < kItemCount; ++i) pRcInfo->pItems[i] = kInitialItems[i];
    for (int nID : {kItemSkipBlank, kItemLanguage}) {
        SettingItem& item = pRcInfo->pItems[nID];
        for (int i = 0; i < item.nCount; ++i) item.nEnable[i] = 1;
    }
}

// These ranges repeat the table's layout by hand, so moving or adding an item means changing them
// too. ReadRcFile and FormatRcFile rely on them to pick between a choice and a number.
bool IsChoiceItem(int nID) {
    return (nID >= 0 && nID <= 3) || (nID >= 5 && nID <= 12) || (nID >= 19 && nID <= 21);
}

uint16_t GetPjpInnerValue(int nID, const RcInfo* pRcInfo) {
    const SettingItem* pParam = &pRcInfo->pItems[nID];
    // A refused checked set leaves -1 here, which would index before the array. With NDEBUG
    // defined the assert vanishes, so callers must rule that case out themselves.
    assert(pParam->nIndex >= 0);
    return pParam->pnInnerValue[pParam->nIndex];
}

int GetParamType(int nID, const RcInfo* pRcInfo) {
    assert(pRcInfo);
    if (nID < 0 || nID >= pRcInfo->nItemCount || nID > kItemLanguage) return kParamOther;
    // Language and KVSkipBlank must be sorted out first, because IsChoiceItem is true for both and
    // would report them as kParamChoice.
    if (nID == kItemLanguage) return kParamLanguage;
    if (nID == kItemSkipBlank) return kParamOther;
    return IsChoiceItem(nID) ? kParamChoice : kParamNumerical;
}

const char* GetSelectedValueString(const char* pszName, const RcInfo* pRcInfo) {
    for (int i = 0; i < pRcInfo->nItemCount && i < kItemCount; ++i) {
        const SettingItem& item = pRcInfo->pItems[i];
        if (std::strcmp(item.pszName, pszName) != 0) continue;
        // Numerical items and refused choices hold -1, so they give null just like an unknown
        // name.
        if (item.nIndex < 0 || item.nIndex >= item.nCount) return nullptr;
        return item.ppszValue[item.nIndex];
    }
    return nullptr;
}

int GetItemIndexBySwitch(const char* pszSwitch, const RcInfo* pRcInfo) {
    for (int i = 0; i < pRcInfo->nItemCount && i < kItemCount; ++i) {
        const char* pszItemSwitch = pRcInfo->pItems[i].pszSwitch;
        // Language has a null switch, which strcmp must not be given; the test also means that no
        // switch text can select that item.
        if (pszItemSwitch != nullptr && std::strcmp(pszItemSwitch, pszSwitch) == 0) return i;
    }
    return -1;
}

int SetSelectionParam(int nID, const char* pszValue, RcInfo* pRcInfo, bool bCheck) {
    if (FindItem(nID, pRcInfo) == nullptr) return -1;
    SettingItem& item = pRcInfo->pItems[nID];
    if (item.nCount <= 0) return -1;
    for (int16_t i = 0; i < item.nCount && i < kMaxChoices; ++i) {
        if (std::strcmp(item.ppszValue[i], pszValue) != 0) continue;
        // Only the first match counts: for Postcard the flag of position 25 decides. A refusal
        // drops the former choice too, so until another is set GetPjpInnerValue must not be called
        // for the item and FormatRcFile writes an empty value.
        if (bCheck && item.nEnable[i] != 1) {
            item.nIndex = -1;
            return -2;
        }
        item.nIndex = i;
        return 0;
    }
    return -1;
}

int SetNumericalParam(int nID, const char* pszValue, RcInfo* pRcInfo, bool bCheck) {
    if (FindItem(nID, pRcInfo) == nullptr) return -3;
    SettingItem& item = pRcInfo->pItems[nID];
    // Text without digits becomes 0, so it passes the check whenever 0 lies in the range.
    const long long nNumber = ReadDecimal(pszValue);
    // The check compares the full number: a text that only wraps into the range is refused.
    if (bCheck && (nNumber < item.nMin || nNumber > item.nMax)) return -3;
    // After a passed check the number fits and is stored as it is. Without the check it wraps:
    // 65546 becomes 10 and 40000 becomes -25536.
    item.nValue = LowSixteenBits(nNumber);
    return 0;
}
