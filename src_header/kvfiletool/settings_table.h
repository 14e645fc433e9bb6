// The 22 printer settings items, the program's one settings record and the accessors on it.
#pragma once

#include <cstdint>

constexpr int kItemCount = 22;
constexpr int kMaxChoices = 50;
constexpr int kPrinterNameSize = 32;  // 31 characters and the terminating NUL

// Fixed positions of the items in the table.
enum ItemIndex : int {
    kItemMediaType = 0,
    kItemPageSize = 1,
    kItemInputSlot = 2,
    kItemResolution = 3,
    kItemCopies = 4,
    kItemCollate = 5,
    kItemReverse = 6,
    kItemMonoColor = 7,
    kItemColorMatching = 8,
    kItemGray = 9,
    kItemEnhanceBlkPrt = 10,
    kItemTonerSaveMode = 11,
    kItemImproveOutput = 12,
    kItemBrightness = 13,
    kItemContrast = 14,
    kItemRedKey = 15,
    kItemGreenKey = 16,
    kItemBlueKey = 17,
    kItemSaturation = 18,
    kItemDuplex = 19,
    kItemSkipBlank = 20,
    kItemLanguage = 21
};

// How the function list treats an item (GetParamType).
enum ParamType : int {
    kParamChoice = 0,     // the function list enables choices
    kParamNumerical = 1,  // the function list sets the range
    kParamLanguage = 2,   // ignored by the function list
    kParamOther = 3       // KVSkipBlank, and every index outside the table
};

// One settings item. The lists and texts are constant data; only nEnable, nMax, nMin, nValue
// and nIndex change at run time.
struct SettingItem {
    const char* pszName;                 // key in the rc file and the function list
    const char* pszSwitch;               // kvprintconf command switch, or null
    int16_t nCount;                      // number of choices; 0 for a numerical item
    const char* const* ppszDisplay;      // choices as the usage shows them
    const char* const* ppszValue;        // choices as the rc file and the command line spell them
    const uint16_t* pnInnerValue;        // printer-data value of each choice
    int16_t nEnable[kMaxChoices];        // 1: kvprintconf may set this choice
    int16_t nMax;                        // highest value a checked numerical set accepts
    int16_t nMin;                        // lowest value a checked numerical set accepts
    int16_t nValue;                      // current value of a numerical item
    int16_t nIndex;                      // current choice; -1 for none (numerical items, refused choices)
};

// The settings record: one per program.
struct RcInfo {
    char szPrinterName[kPrinterNameSize];
    int32_t nItemCount;
    SettingItem pItems[kItemCount];
};

// The program's one settings record, initialised from the constant table at start.
RcInfo* GetProgramRcInfo();

// Puts pRcInfo back into the table's initial state (empty printer name).
void ResetRcInfo(RcInfo* pRcInfo);

// True for the choice items 0-3, 5-12, 19-21; false for the numerical items 4 and 13-18.
bool IsChoiceItem(int nID);

// Inner value of the current choice of choice item nID.
// REQUIRES: nID names a choice item whose nIndex is not negative (asserted).
uint16_t GetPjpInnerValue(int nID, const RcInfo* pRcInfo);

// ParamType of item nID; kParamOther for any index outside the table.
// REQUIRES: pRcInfo is not null (asserted).
int GetParamType(int nID, const RcInfo* pRcInfo);

// Value string of the current choice of the first item named exactly pszName, or null when no
// item has that name. Meant for choice items.
const char* GetSelectedValueString(const char* pszName, const RcInfo* pRcInfo);

// Index of the first item whose switch equals pszSwitch exactly, or -1.
int GetItemIndexBySwitch(const char* pszSwitch, const RcInfo* pRcInfo);

// Sets choice item nID to the first choice whose value string equals pszValue.
// Returns 0 when set, -1 when the value is none of the item's value strings (nothing changes),
// -2 when bCheck is on and the choice is not enabled (the item is left with no choice).
int SetSelectionParam(int nID, const char* pszValue, RcInfo* pRcInfo, bool bCheck);

// Sets numerical item nID from decimal text. Without the check the number's low 16 bits are
// stored; with it the full number must lie within nMin..nMax. Returns 0 when set, -3 when the
// check refuses it (the value stays).
int SetNumericalParam(int nID, const char* pszValue, RcInfo* pRcInfo, bool bCheck);
