// The function list grammar: which choices become settable and which ranges apply.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "printconf/function_list.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::TempDir;

// One function list and what it must leave in a single item. Which expectations count depends on
// nItem: choice items compare enabled, numerical items compare nMin and nMax, and the unused
// fields are just placeholders.
struct GrammarCase {
    const char* pszName;
    std::string content;
    int nItem;
    std::vector<int> enabled;  // choice positions with nEnable 1 (choice items)
    int nMin, nMax;            // numerical items
};

void PrintTo(const GrammarCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class FunctionListTest : public ::testing::TestWithParam<GrammarCase> {};

TEST_P(FunctionListTest, FlagsAndRanges) {
    const GrammarCase& c = GetParam();
    TempDir dir;
    testing_support::WriteFile(dir / "func", c.content);
    RcInfo info{};
    // A fresh record per case means that the flags come from this list alone, except for
    // KVSkipBlank and Language, whose flags are already 1.
    ResetRcInfo(&info);
    // Malformed lists also have to return 0; their faulty parts simply have no effect.
    ASSERT_EQ(ReadFunctionList((dir / "func").c_str(), &info), 0u);
    const SettingItem& item = info.pItems[c.nItem];
    if (IsChoiceItem(c.nItem)) {
        std::vector<int> enabled;
        // Scanning to kMaxChoices also catches a flag set behind the item's last choice.
        for (int i = 0; i < kMaxChoices; ++i) {
            if (item.nEnable[i] == 1) enabled.push_back(i);
        }
        EXPECT_EQ(enabled, c.enabled);
    } else {
        EXPECT_EQ(item.nMin, c.nMin);
        EXPECT_EQ(item.nMax, c.nMax);
    }
}

// An element needs a comma or closing brace after it, so "{Plain,Thin,Thick" enables only 0 and 1.
// A comma behind the brace spoils "{Thin}x,y", while "{Thin}junk" works. Repeated choice lines add
// flags, but a repeated range replaces the earlier one. Ranges need both quotes and a tilde, or
// the limits stay 0 and 0. "999~1" is sorted to 1..999, "x" counts as 0, and 65537 is cut to 16
// bits, giving 1.
INSTANTIATE_TEST_SUITE_P(
    Grammar, FunctionListTest,
    ::testing::Values(
        GrammarCase{"ChoiceList", "[SelectionItem]\nMediaType={Plain,Thin,Thick}\n", kItemMediaType, {0, 1, 2}, 0, 0},
        GrammarCase{"BlanksAnywhere", " [ Selection Item ]\n\tMedia Type = { Plain , Thin }\n", kItemMediaType, {0, 1}, 0, 0},
        GrammarCase{"NoClosingBrace", "[SelectionItem]\nMediaType={Plain,Thin,Thick\n", kItemMediaType, {0, 1}, 0, 0},
        GrammarCase{"NoBraceNoComma", "[SelectionItem]\nMediaType={Plain\n", kItemMediaType, {}, 0, 0},
        GrammarCase{"SingleElement", "[SelectionItem]\nMediaType={Thin}x,y\n", kItemMediaType, {}, 0, 0},
        GrammarCase{"AfterBraceIgnored", "[SelectionItem]\nMediaType={Thin}junk\n", kItemMediaType, {1}, 0, 0},
        GrammarCase{"NoOpeningBrace", "[SelectionItem]\nMediaType=Plain,Thin}\n", kItemMediaType, {}, 0, 0},
        GrammarCase{"UnknownAndEmptyElements", "[SelectionItem]\nMediaType={,plain,Nope,,Glossy}\n", kItemMediaType, {11}, 0, 0},
        GrammarCase{"FlagsAddUp", "[SelectionItem]\nMediaType={Plain}\nMediaType={Thin}\n", kItemMediaType, {0, 1}, 0, 0},
        GrammarCase{"OutsideSectionIgnored", "MediaType={Plain}\n[Other]\nMediaType={Thin}\n", kItemMediaType, {}, 0, 0},
        GrammarCase{"SectionReopens",
                    "[SelectionItem]\nMediaType={Plain}\n[Other]\nMediaType={Thin}\n[SelectionItem]\nMediaType={Thick}\n",
                    kItemMediaType, {0, 2}, 0, 0},
        GrammarCase{"SectionNameExact", "[SelectionItem]x\nMediaType={Plain}\n", kItemMediaType, {}, 0, 0},
        GrammarCase{"CommentsIgnored", "[SelectionItem]\n# MediaType={Plain}\nMediaType={Thin}\n", kItemMediaType, {1}, 0, 0},
        GrammarCase{"PostcardEnablesTheFirst", "[SelectionItem]\nPageSize={Postcard}\n", kItemPageSize, {25}, 0, 0},
        GrammarCase{"SkipBlankKeepsItsFlags", "[SelectionItem]\nKVSkipBlank={OFF}\n", kItemSkipBlank, {0, 1}, 0, 0},
        GrammarCase{"LanguageKeepsItsFlags", "[SelectionItem]\nLanguage={us}\n", kItemLanguage, {0, 1, 2}, 0, 0},
        GrammarCase{"Range", "[SelectionItem]\nBrightness={\"-20~20\"}\n", kItemBrightness, {}, -20, 20},
        GrammarCase{"RangeEitherOrder", "[SelectionItem]\nCopies={\"999~1\"}\n", kItemCopies, {}, 1, 999},
        GrammarCase{"RangeLastCounts", "[SelectionItem]\nContrast={\"1~2\"}\nContrast={\"-5~5\"}\n", kItemContrast, {}, -5, 5},
        GrammarCase{"RangeWithoutQuotes", "[SelectionItem]\nContrast={-5~5}\n", kItemContrast, {}, 0, 0},
        GrammarCase{"RangeWithoutClosingQuote", "[SelectionItem]\nContrast={\"-5~5}\n", kItemContrast, {}, 0, 0},
        GrammarCase{"RangeWithoutTilde", "[SelectionItem]\nContrast={\"5\"}\n", kItemContrast, {}, 0, 0},
        GrammarCase{"RangeNonDigits", "[SelectionItem]\nRedKey={\"x~7\"}junk\n", kItemRedKey, {}, 0, 7},
        GrammarCase{"RangeSixteenBits", "[SelectionItem]\nBlueKey={\"-1~65537\"}\n", kItemBlueKey, {}, -1, 1}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST(FunctionListFileTest, MissingFileIsCodeOne) {
    RcInfo info{};
    ResetRcInfo(&info);
    testing::internal::CaptureStderr();
    // Only a file that cannot be opened is reported, with code 1 and its path as the detail.
    EXPECT_EQ(ReadFunctionList("/nonexistent/kvfunc", &info), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: /nonexistent/kvfunc :cannot open file !!\n");
}

}  // namespace
