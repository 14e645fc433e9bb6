// Filling the job's record from the settings: inner values of the choices, numerical values and
// the printer name. The paper files' part is in paper_info_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "filter/job_settings.h"
#include "kvfiletool/settings_text.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Runs FillJobSettings on a small set of paper files in a temporary folder and checks which
// numbers arrive in JobSettings. Each test first puts its choices into info, then calls Fill,
// which selects A4, points settings at the paper file and copies everything over; choices made
// after Fill would not be seen.
class JobSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRcInfo(&info);
        WriteFile(dir / "paperinfij2", "H E A D\nA4: 4 2\n");
        WriteFile(dir / "ImagingArea", "A4: 1 2 3 4\n");
        WriteFile(dir / "PaperDimension", "A4: 595 842\n");
    }
    uint32_t Fill() {
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(SetSelectionParam(kItemPageSize, "A4", &info, false), 0);
        const std::string path = dir / "paperinfij2";
        settings.pszPaperInfPath = path.c_str();
        const uint32_t nResult = FillJobSettings(&info, &settings);
        // The pointer refers to the local path string, so it is cleared before that string is
        // destroyed.
        settings.pszPaperInfPath = nullptr;
        return nResult;
    }

    TempDir dir;
    RcInfo info{};
    JobSettings settings{};
};

TEST_F(JobSettingsTest, SettingsAreCopiedAsInnerAndNumericalValues) {
    // The first pair fixes the element type; the others then need only braces.
    for (const auto& [nID, pszValue] : {std::pair{kItemMediaType, "BOND"}, {kItemMonoColor, "Mono"},
                                        {kItemColorMatching, "Vivid"}, {kItemInputSlot, "Manual"},
                                        {kItemDuplex, "DuplexNoTumble"}, {kItemSkipBlank, "ON"}}) {
        ASSERT_EQ(SetSelectionParam(nID, pszValue, &info, false), 0);
    }
    ASSERT_EQ(SetNumericalParam(kItemBrightness, "-3", &info, false), 0);
    ASSERT_EQ(SetNumericalParam(kItemCopies, "4", &info, false), 0);
    std::strcpy(info.szPrinterName, "kvtest");
    ASSERT_EQ(Fill(), 0u);
    EXPECT_STREQ(settings.szPrinterName, "kvtest");
    EXPECT_EQ(settings.nMediaType, 6);
    EXPECT_EQ(settings.nMonoColor, 0);
    EXPECT_EQ(settings.nColorMatching, 2);
    EXPECT_EQ(settings.nInputSlot, 7);
    EXPECT_EQ(settings.nDuplex, 2);
    EXPECT_EQ(settings.nSkipBlank, 1);
    // Resolution was not selected above, so this is the value that ResetRcInfo leaves.
    EXPECT_EQ(settings.nResolution, 1);
    EXPECT_EQ(settings.nPageSize, 9);
    EXPECT_EQ(settings.nBrightness, -3);
    EXPECT_EQ(settings.nCopies, 4);
}

}  // namespace
