// The settings item table and its accessors.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "kvfiletool/settings_table.h"

namespace {

// Each test gets its own record, filled by ResetRcInfo, so tests may change selections, flags and
// even the item count without affecting one another.
class SettingsTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRcInfo(&info); }
    RcInfo info{};
};

// Expected state of one item right after ResetRcInfo. A choice item has nCount above 0 and
// parallel lists with one entry per choice; a numerical item has nCount 0, empty lists and index
// -1.
struct ItemRow {
    const char* pszName;
    const char* pszSwitch;  // null: none
    int nCount;
    std::vector<std::string> values;     // empty for numerical items
    std::vector<std::string> displays;   // empty: same as values
    // The number belonging to each choice, which need not be its position: "BOND" is choice 4 of
    // MediaType but has 6.
    std::vector<int> inner;
    int nInitialIndex;
    // Copies starts at 1; the other items start at 0.
    int nInitialValue;
    // In this table 0 goes with ordinary choice items, 1 with numerical ones, 2 with Language and
    // 3 with KVSkipBlank.
    int nParamType;
    int nInitialEnable;  // every choice's initial flag
};

// The order matters: position 0 is the initial choice of each item using this list, so these items
// start as "OFF".
const std::vector<std::string> kOnOff = {"OFF", "ON"};

// The whole table as it must be, item by item.
const std::vector<ItemRow> kExpectedItems = {
    {"MediaType", "-md", 19,
     {"Plain", "Thin", "Thick", "Thicker", "BOND", "Recycled", "Env", "EnvThin", "EnvThick", "PostCard", "Label",
      "Glossy", "Inkjet", "IJHagakiCom", "GlossyHagakiCom", "PlainHagakiCom", "IJHagakiAddr", "GlossyHagakiAddr",
      "PlainHagakiAddr"},
     {"Plain Paper", "Thin Paper", "Thick Paper", "Thicker Paper", "Bond Paper", "Recycled Paper", "Envelopes",
      "Env.Thin", "Env.Thick", "PostCard", "Label", "Glossy Paper", "Inkjet Paper", "Inkjet HagakiUra",
      "Glossy HagakiUra", "Plain HagakiUra", "Inkjet HagakiAtena", "Glossy HagakiAtena", "Plain HagakiAtena"},
     {0, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 0, 0, 0, 0},
    {"PageSize", "-pt", 44,
     {"A3", "KvA3_B_B", "B4_S", "Tabloid_S", "KvLedger_B_B", "A4", "KvA4_B", "Letter", "KvLetter_B", "Legal",
      "Executive", "A5", "A6", "KvA6_B", "ISOB5", "JISB5", "JISB6", "KvPostC4x6_S", "KvPostC4x6_B", "KvIndexC5x8_S",
      "KvIndexC5x8_B", "KvPhotoL_S", "KvPhotoL_B", "KvPhoto2L_S", "KvPhoto2L_B", "Postcard", "KvHagaki_B",
      "DoublePostcardRotated", "EnvDL", "EnvC5", "Env10", "EnvMonarch", "Kv3x5", "FanFoldGermanLegal", "Postcard",
      "EnvYou4", "EnvChou3", "EnvChou4", "EnvYou2", "210x270mm", "195x270mm", "MexicanLegal", "IndianLegal",
      "PRA5Rotated"},
     {"A3", "A3 (Borderless)", "JB4", "Tabloid", "Tabloid (Borderless)", "A4", "A4 (Borderless)", "Letter",
      "US Letter (Borderless)", "Legal", "Executive", "A5", "A6", "A6 (Borderless)", "ISO B5", "JIS B5", "JIS B6",
      "4 x 6 in", "4 x 6 (Borderless)", "5 x 8 in", "5 x 8 in (Borderless)", "3.5 x 5 in", "3.5 x 5 in (Borderless)",
      "5 x 7 in", "5 x 7 in (Borderless)", "Postcard 1", "Postcard 1 (Borderless)", "Postcard 2 (Double)", "DL", "C5",
      "Com-10", "Monarch", "3 x 5", "Folio", "Hagaki", "Envelope #4", "Envelope MAX", "N4 Envelope", "Y2 Envelope",
      "270mm Paper", "16K(195x270mm)", "Mexico Legal", "India Legal", "PRA5Rotated"},
     {8, 8, 12, 3, 3, 9, 9, 1, 1, 5, 7, 11, 70, 70, 13, 34, 69, 265, 265, 266, 266, 272, 272, 273, 273, 43, 43, 82, 27,
      28, 20, 37, 295, 14, 43, 91, 73, 80, 306, 74, 77, 78, 79, 61},
     0, 0, 0, 0},
    {"InputSlot", "-inslot", 8,
     {"AutoSelect", "Tray1", "Tray2", "Tray3", "Tray4", "Tray5", "MPTray", "Manual"},
     {"Auto Select", "Tray 1", "Tray 2", "Tray 3", "Tray 4", "Tray 5", "MP Tray", "Manual"},
     {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0, 0, 0},
    {"KVResolution", "-reso", 3, {"Draft", "Normal", "Fine"}, {}, {0, 1, 2}, 1, 0, 0, 0},
    {"Copies", "-copies", 0, {}, {}, {}, -1, 1, 1, 0},
    {"Collate", "-collate", 2, kOnOff, {}, {0, 1}, 0, 0, 0, 0},
    {"KVReverse", "-rev", 2, kOnOff, {}, {0, 1}, 0, 0, 0, 0},
    {"KVMonoColor", "-corm", 3, {"Auto", "FullColor", "Mono"}, {}, {2, 1, 0}, 0, 0, 0, 0},
    {"KVColorMatching", "-cm", 4, {"Auto", "Normal", "Vivid", "None"}, {}, {3, 1, 2, 0}, 0, 0, 0, 0},
    {"KVGray", "-gray", 2, kOnOff, {}, {0, 1}, 0, 0, 0, 0},
    {"KVEnhanceBlkPrt", "-bp", 2, kOnOff, {}, {0, 1}, 0, 0, 0, 0},
    {"TonerSaveMode", "-ts", 2, kOnOff, {}, {0, 1}, 0, 0, 0, 0},
    {"KVImproveOutput", "-improve", 3, {"OFF", "KVLessPaperCurl", "KVFixIntensity"},
     {"off", "Reduce Paper Curl", "Improve Toner Fixing"}, {0, 1, 2}, 0, 0, 0, 0},
    {"Brightness", "-brit", 0, {}, {}, {}, -1, 0, 1, 0},
    {"Contrast", "-cont", 0, {}, {}, {}, -1, 0, 1, 0},
    {"RedKey", "-red", 0, {}, {}, {}, -1, 0, 1, 0},
    {"GreenKey", "-green", 0, {}, {}, {}, -1, 0, 1, 0},
    {"BlueKey", "-blue", 0, {}, {}, {}, -1, 0, 1, 0},
    {"Saturation", "-satu", 0, {}, {}, {}, -1, 0, 1, 0},
    {"KVDuplex", "-duplex", 3, {"None", "DuplexTumble", "DuplexNoTumble"},
     {"Off", "Shot-edged binding", "Long-edged binding"}, {0, 1, 2}, 0, 0, 0, 0},
    {"KVSkipBlank", "-sb", 2, kOnOff, {}, {0, 1}, 0, 0, 3, 1},
    {"Language", nullptr, 3, {"us", "canada", "other"}, {"LANG_USA", "LANG_CANADA", "LANG_OTHER"}, {1, 2, 0}, 0, 0, 2,
     1},
};

TEST_F(SettingsTableTest, TableMatchesTheItemListExactly) {
    // Both counts are asserted before the loop, since a shorter table or list would make the
    // indexing below run past its end.
    ASSERT_EQ(info.nItemCount, 22);
    ASSERT_EQ(kExpectedItems.size(), 22u);
    EXPECT_STREQ(info.szPrinterName, "");
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        const ItemRow& row = kExpectedItems[i];
        const SettingItem& item = info.pItems[i];
        EXPECT_STREQ(item.pszName, row.pszName);
        // Language is the one row without a switch, and its pointer must be null rather than an
        // empty string.
        if (row.pszSwitch == nullptr) {
            EXPECT_EQ(item.pszSwitch, nullptr);
        } else {
            EXPECT_STREQ(item.pszSwitch, row.pszSwitch);
        }
        EXPECT_EQ(item.nCount, row.nCount);
        EXPECT_EQ(IsChoiceItem(i), row.nCount > 0);
        for (int c = 0; c < row.nCount; ++c) {
            EXPECT_EQ(item.ppszValue[c], row.values[c]);
            // An empty displays list means the item shows its values unchanged, as KVResolution
            // does with "Draft".
            EXPECT_EQ(item.ppszDisplay[c], row.displays.empty() ? row.values[c] : row.displays[c]);
            EXPECT_EQ(item.pnInnerValue[c], row.inner[c]);
        }
        // The loop runs to kMaxChoices, beyond the item's own choices, so flags behind the last
        // choice must be 0. For KVSkipBlank, flags 0 and 1 are 1 and the rest are 0.
        for (int c = 0; c < kMaxChoices; ++c) EXPECT_EQ(item.nEnable[c], c < row.nCount ? row.nInitialEnable : 0);
        EXPECT_EQ(item.nIndex, row.nInitialIndex);
        EXPECT_EQ(item.nValue, row.nInitialValue);
        // Limits of 0 and 0 are the state before a function list is read; until then a checked
        // number is accepted only if it is 0.
        EXPECT_EQ(item.nMin, 0);
        EXPECT_EQ(item.nMax, 0);
        EXPECT_EQ(GetParamType(i, &info), row.nParamType);
    }
}

TEST_F(SettingsTableTest, ParamTypeOutsideTheTableIsThree) {
    // The last valid index is 21, so 22 is the first one past the end. The negative numbers test
    // the lower bound.
    for (int nID : {-1, 22, 100, -1000}) EXPECT_EQ(GetParamType(nID, &info), 3) << nID;
    // The bound is the record's own nItemCount. Item 12 is KVImproveOutput, which gives type 0
    // with all 22 items but 3 once the count is 10.
    info.nItemCount = 10;
    EXPECT_EQ(GetParamType(12, &info), 3);
}

TEST_F(SettingsTableTest, SelectedValueStringByExactName) {
    EXPECT_STREQ(GetSelectedValueString("PageSize", &info), "A3");
    // Names are compared with their letter case, and a name that matches no item gives null, so
    // callers must check the result before using it as a string.
    EXPECT_EQ(GetSelectedValueString("collate", &info), nullptr);
    EXPECT_EQ(GetSelectedValueString("", &info), nullptr);
    ASSERT_EQ(SetSelectionParam(kItemSkipBlank, "ON", &info, false), 0);
    EXPECT_STREQ(GetSelectedValueString("KVSkipBlank", &info), "ON");
}

TEST_F(SettingsTableTest, InnerValuesOfCurrentChoices) {
    struct Case { int nID; const char* pszValue; uint16_t nInner; };
    // The pairs are chosen so that position and inner value differ: "Mono" is choice 2 with value
    // 0, "Auto" is choice 0 with value 2. Returning the position by mistake would fail here.
    for (const Case& c : {Case{kItemMonoColor, "Mono", 0}, Case{kItemMonoColor, "Auto", 2},
                          Case{kItemColorMatching, "Auto", 3}, Case{kItemPageSize, "KvPostC4x6_B", 265},
                          Case{kItemMediaType, "BOND", 6}, Case{kItemPageSize, "Postcard", 43}}) {
        ASSERT_EQ(SetSelectionParam(c.nID, c.pszValue, &info, false), 0);
        EXPECT_EQ(GetPjpInnerValue(c.nID, &info), c.nInner) << c.pszValue;
    }
    // The first of the two "Postcard" choices is the one that is selected.
    EXPECT_EQ(info.pItems[kItemPageSize].nIndex, 25);
}

TEST_F(SettingsTableTest, InnerValueOfAnItemWithoutChoiceStopsTheProgram) {
    // The same -1 results from a checked selection that is refused, so the inner value must not be
    // requested after such a refusal without selecting again.
    info.pItems[kItemMediaType].nIndex = -1;
    // The death test runs the call in a child process and matches the text against its standard
    // error. Rewording the asserted condition in the program therefore breaks this test.
    EXPECT_DEATH(GetPjpInnerValue(kItemMediaType, &info), "pParam->nIndex >= 0");
}

TEST_F(SettingsTableTest, ParamTypeWithoutRecordStopsTheProgram) {
    EXPECT_DEATH(GetParamType(0, nullptr), "pRcInfo");
}

TEST_F(SettingsTableTest, ItemIndexBySwitch) {
    EXPECT_EQ(GetItemIndexBySwitch("-sb", &info), 20);
    EXPECT_EQ(GetItemIndexBySwitch("-copies", &info), 4);
    EXPECT_EQ(GetItemIndexBySwitch("-md", &info), 0);
    // The match is exact: letter case, a lone "-" and a trailing blank all count. "Language" is an
    // item's name, not a switch, and the search must also get past that item's null switch.
    for (const char* pszNone : {"", "-MD", "-rcfile", "Language", "-", "-copies "}) {
        EXPECT_EQ(GetItemIndexBySwitch(pszNone, &info), -1) << pszNone;
    }
}

TEST_F(SettingsTableTest, SelectionWithAndWithoutTheCheck) {
    // MediaType's flags are all 0 after the reset, so with the check turned on even a known value
    // is refused with -2.
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "Thin", &info, true), -2);
    // A refusal with -2 does not keep the earlier choice: the index goes from 0 to -1.
    EXPECT_EQ(info.pItems[kItemMediaType].nIndex, -1);
    // Passing false ignores the flags, so the same value is now selected at position 1.
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "Thin", &info, false), 0);
    EXPECT_EQ(info.pItems[kItemMediaType].nIndex, 1);

    info.pItems[kItemMediaType].nEnable[2] = 1;
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "Thick", &info, true), 0);
    EXPECT_EQ(info.pItems[kItemMediaType].nIndex, 2);
    info.pItems[kItemMediaType].nEnable[3] = 2;  // only exactly 1 enables
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "Thicker", &info, true), -2);

    // Unknown values, other letter case and numerical items change nothing.
    info.pItems[kItemMediaType].nIndex = 4;
    // An unknown value gives -1 and keeps the current index, unlike the -2 for a known but
    // disabled value. Index 4 was set just before because the last refusal had left -1, which
    // would hide a wrong reset.
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "thin", &info, false), -1);
    EXPECT_EQ(SetSelectionParam(kItemMediaType, "", &info, false), -1);
    EXPECT_EQ(info.pItems[kItemMediaType].nIndex, 4);
    // Copies has no choices to search, so even a plausible number is an unknown value here;
    // numbers go through SetNumericalParam.
    EXPECT_EQ(SetSelectionParam(kItemCopies, "1", &info, false), -1);

    // Always enabled without a function list.
    EXPECT_EQ(SetSelectionParam(kItemSkipBlank, "ON", &info, true), 0);
    // Language and KVSkipBlank start with flags of 1, so they pass the check straight after a
    // reset.
    EXPECT_EQ(SetSelectionParam(kItemLanguage, "other", &info, true), 0);
}

// One text given to SetNumericalParam, with the limits in force and the expected outcome. Result 0
// means stored; -3 means outside the limits, with the old value kept.
struct NumericalCase {
    const char* pszText;
    bool bCheck;
    int nMin, nMax;
    int nResult;
    int nStored;  // value afterwards (start value 7)
};

void PrintTo(const NumericalCase& c, std::ostream* pOut) {
    *pOut << '"' << c.pszText << "\" check " << c.bCheck << " range " << c.nMin << ".." << c.nMax;
}

// SettingsTableTest already derives from ::testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class NumericalParamTest : public SettingsTableTest, public ::testing::WithParamInterface<NumericalCase> {};

TEST_P(NumericalParamTest, ReadsDecimalTextAndChecksTheFullNumber) {
    const NumericalCase& c = GetParam();
    SettingItem& item = info.pItems[kItemBrightness];
    // No case expects 7 to be stored, so finding it afterwards shows that the item was left alone,
    // and a stored 0 cannot be confused with no change.
    item.nValue = 7;
    item.nMin = static_cast<int16_t>(c.nMin);
    item.nMax = static_cast<int16_t>(c.nMax);
    EXPECT_EQ(SetNumericalParam(kItemBrightness, c.pszText, &info, c.bCheck), c.nResult);
    EXPECT_EQ(item.nValue, c.nStored);
}

// Text is read like a decimal prefix: "  +15xyz" gives 15, while "abc" and "" give 0. With the
// check, 65536 is refused for 0..0 although its low 16 bits are 0. Without it, 65537 = 65536 + 1
// is stored as 1 and 32768 as -32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericalParamTest,
    ::testing::Values(
        NumericalCase{"0", true, 0, 0, 0, 0}, NumericalCase{"1", true, 0, 0, -3, 7},
        NumericalCase{"abc", true, 0, 0, 0, 0}, NumericalCase{"-20", true, -20, 20, 0, -20},
        NumericalCase{"21", true, -20, 20, -3, 7}, NumericalCase{"  +15xyz", true, -20, 20, 0, 15},
        // A number that only wraps into the range is refused.
        NumericalCase{"4294967296", true, 0, 0, -3, 7}, NumericalCase{"65536", true, 0, 0, -3, 7},
        NumericalCase{"99999999999999999999999", true, 0, 0, -3, 7},
        NumericalCase{"-99999999999999999999999", true, -20, 20, -3, 7},
        // Without the check: low 16 bits, sign kept.
        NumericalCase{"-3", false, 0, 0, 0, -3}, NumericalCase{"65537", false, 0, 0, 0, 1},
        NumericalCase{"32768", false, 0, 0, 0, -32768}, NumericalCase{"12ab", false, 0, 0, 0, 12},
        NumericalCase{"", false, 0, 0, 0, 0}));

}  // namespace
