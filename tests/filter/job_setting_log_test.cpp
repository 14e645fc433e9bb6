// The job setting log: both worked examples and every field table.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "tests/support/job_fixtures.h"
#include "filter/job_setting_log.h"

namespace {

// Pins the 78-character job setting log digit by digit. Two complete logs fix the layout; a
// parameterised test then changes one field of TypicalJob at a time, builds the log with
// MakeJobSettingLog and compares the text at that field's position, so a failure points at one
// table entry. Further tests cover the hold and out bin arguments, the copy into a caller's buffer
// and the fixed-width hex helpers. Each test builds its own settings, so none depends on another
// having run.
TEST(JobSettingLogTest, WorkedExamples) {
    EXPECT_EQ(MakeJobSettingLog(TypicalJob(), 0, 1),
              "F23040362300000000000201000000000000000000000000000900020000000700000001000000");

    // Fields not set below stay zero, which shows as the twelve zeros of the three colour keys at
    // positions 37 to 48. Codes are translated on the way: media type 5 is logged as 00000009,
    // resolution 2 as 0003 and page size 34 as 000D.
    JobSettings settings{};
    settings.nMediaType = 5;
    settings.nResolution = 2;
    settings.nColorMatching = 2;
    settings.nGray = 1;
    settings.nBrightness = -2;
    settings.nContrast = 3;
    settings.nPageSize = 34;
    settings.nMonoColor = 0;
    settings.nDuplex = 1;
    settings.nInputSlot = 3;
    settings.nTonerSaveMode = 1;
    settings.nImproveOutput = 2;
    settings.nSkipBlank = 1;
    EXPECT_EQ(MakeJobSettingLog(settings, 1, 2),
              "F230403623000000090003040100FFFE0003000000000000000D00010102010001010002100100");
}

// One field of the log: where it stands and what a setting puts there.
struct FieldCase {
    // A pointer to member lets one test body set whichever 16-bit setting the case names.
    int16_t JobSettings::*pField;
    int16_t nValue;
    size_t nPosition;  // 1-based, as the layout counts
    // Its length is also the width compared: eight digits for the media type, two for nGray.
    const char* pszText;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter; a struct
// without it or a stream operator would be shown as raw bytes.
void PrintTo(const FieldCase& c, std::ostream* pOut) {
    *pOut << "value " << c.nValue << " at " << c.nPosition;
}

class LogFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(LogFieldTest, FieldTextAtItsPosition) {
    const FieldCase& c = GetParam();
    JobSettings settings = TypicalJob();
    // The dot in c.pField binds tighter than .*, so the pointer is read first and then picks the
    // member of settings. Every other field keeps its typical value.
    settings.*c.pField = c.nValue;
    const std::string log = MakeJobSettingLog(settings, 0, 1);
    // Fatal on purpose: substr throws when its start lies past the end, so a short log has to stop
    // the test here.
    ASSERT_EQ(log.size(), 78u);
    EXPECT_EQ(log.substr(c.nPosition - 1, std::strlen(c.pszText)), c.pszText) << "value " << c.nValue;
}

// The mapping is a table, not arithmetic: 13 gives 00000105 but 16 gives 0000011B. Codes outside
// it, 20 and -1, come out as zeros, just as 0 and 4 do.
INSTANTIATE_TEST_SUITE_P(
    Media, LogFieldTest,
    ::testing::Values(FieldCase{&JobSettings::nMediaType, 0, 11, "00000000"},
                      FieldCase{&JobSettings::nMediaType, 1, 11, "00000004"},
                      FieldCase{&JobSettings::nMediaType, 2, 11, "00000001"},
                      FieldCase{&JobSettings::nMediaType, 4, 11, "00000000"},
                      FieldCase{&JobSettings::nMediaType, 9, 11, "00000007"},
                      FieldCase{&JobSettings::nMediaType, 13, 11, "00000105"},
                      FieldCase{&JobSettings::nMediaType, 16, 11, "0000011B"},
                      FieldCase{&JobSettings::nMediaType, 19, 11, "0000011A"},
                      FieldCase{&JobSettings::nMediaType, 20, 11, "00000000"},
                      FieldCase{&JobSettings::nMediaType, -1, 11, "00000000"}));

// Resolution is logged one higher than its code, and nGray 5 is logged as 01, so it acts as a
// flag. Signed values use four digits of two's complement: -3 becomes 65536 - 3 = 65533, which is
// FFFD.
INSTANTIATE_TEST_SUITE_P(
    QualityAndColour, LogFieldTest,
    ::testing::Values(FieldCase{&JobSettings::nResolution, 0, 19, "0001"},
                      FieldCase{&JobSettings::nResolution, 2, 19, "0003"},
                      FieldCase{&JobSettings::nColorMatching, 1, 23, "02"},
                      FieldCase{&JobSettings::nColorMatching, 2, 23, "04"},
                      FieldCase{&JobSettings::nColorMatching, 0, 23, "00"},
                      FieldCase{&JobSettings::nColorMatching, 7, 23, "00"},
                      FieldCase{&JobSettings::nGray, 5, 25, "01"},
                      FieldCase{&JobSettings::nEnhanceBlkPrt, 1, 27, "01"},
                      FieldCase{&JobSettings::nBrightness, -3, 29, "FFFD"},
                      FieldCase{&JobSettings::nBrightness, 20, 29, "0014"},
                      FieldCase{&JobSettings::nContrast, -32768, 33, "8000"},
                      FieldCase{&JobSettings::nRedKey, 283, 37, "011B"},
                      FieldCase{&JobSettings::nGreenKey, -1, 41, "FFFF"},
                      FieldCase{&JobSettings::nBlueKey, 16, 45, "0010"},
                      FieldCase{&JobSettings::nMonoColor, 0, 53, "0001"},
                      FieldCase{&JobSettings::nMonoColor, 1, 53, "0002"}));

// Codes 13 and 34 trade places: 13 is logged as 0022, which is 34, and 34 as 000D, which is 13.
// Codes 1, 8 and 265 are logged as their own value in hex, 265 being 0109.
INSTANTIATE_TEST_SUITE_P(
    Paper, LogFieldTest,
    ::testing::Values(FieldCase{&JobSettings::nPageSize, 13, 49, "0022"},
                      FieldCase{&JobSettings::nPageSize, 34, 49, "000D"},
                      FieldCase{&JobSettings::nPageSize, 69, 49, "0058"},
                      FieldCase{&JobSettings::nPageSize, 74, 49, "010E"},
                      FieldCase{&JobSettings::nPageSize, 75, 49, "010D"},
                      FieldCase{&JobSettings::nPageSize, 77, 49, "010C"},
                      FieldCase{&JobSettings::nPageSize, 78, 49, "0135"},
                      FieldCase{&JobSettings::nPageSize, 79, 49, "0136"},
                      FieldCase{&JobSettings::nPageSize, 295, 49, "0105"},
                      FieldCase{&JobSettings::nPageSize, 1, 49, "0001"},
                      FieldCase{&JobSettings::nPageSize, 8, 49, "0008"},
                      FieldCase{&JobSettings::nPageSize, 265, 49, "0109"}));

// Input slots 0 and 8 share 0007. Improve output 2 gives 10, and 3 drops back to 00.
INSTANTIATE_TEST_SUITE_P(
    DuplexSourceAndFlags, LogFieldTest,
    ::testing::Values(FieldCase{&JobSettings::nDuplex, 0, 57, "0000"},
                      FieldCase{&JobSettings::nDuplex, 1, 57, "0102"},
                      FieldCase{&JobSettings::nDuplex, 2, 57, "0100"},
                      FieldCase{&JobSettings::nInputSlot, 0, 61, "0007"},
                      FieldCase{&JobSettings::nInputSlot, 1, 61, "0001"},
                      FieldCase{&JobSettings::nInputSlot, 4, 61, "0101"},
                      FieldCase{&JobSettings::nInputSlot, 5, 61, "010E"},
                      FieldCase{&JobSettings::nInputSlot, 6, 61, "0102"},
                      FieldCase{&JobSettings::nInputSlot, 7, 61, "0004"},
                      FieldCase{&JobSettings::nInputSlot, 8, 61, "0007"},
                      FieldCase{&JobSettings::nTonerSaveMode, 1, 65, "01"},
                      FieldCase{&JobSettings::nImproveOutput, 1, 73, "01"},
                      FieldCase{&JobSettings::nImproveOutput, 2, 73, "10"},
                      FieldCase{&JobSettings::nImproveOutput, 3, 73, "00"},
                      FieldCase{&JobSettings::nSkipBlank, 1, 75, "0100"}));

// Both fields come from the second and third arguments, not from JobSettings. The offsets are
// 0-based here, so 66 and 68 are positions 67 and 69 of the layout.
TEST(JobSettingLogTest, HoldAndOutBinFields) {
    const std::string log = MakeJobSettingLog(TypicalJob(), 1, 2);
    EXPECT_EQ(log.substr(66, 2), "01");
    EXPECT_EQ(log.substr(68, 4), "0002");
}

// The return value is the length of the whole log, 78, even when only 10 characters fit, so a
// caller can detect a cut by comparing it with the buffer size. Refilling with x before each call
// makes untouched bytes visible.
TEST(JobSettingLogTest, CopiesLikeStrncpy) {
    char szBuf[80];
    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(GetJobSettingLog(TypicalJob(), 0, 1, szBuf, 78), 78);
    EXPECT_EQ(std::string(szBuf, 78), MakeJobSettingLog(TypicalJob(), 0, 1));
    EXPECT_EQ(szBuf[78], 'x');  // no terminator inside or after a buffer of exactly 78

    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(GetJobSettingLog(TypicalJob(), 0, 1, szBuf, 80), 78);
    // Space left after the 78 characters is filled with zeros up to the given size.
    EXPECT_EQ(szBuf[78], '\0');
    EXPECT_EQ(szBuf[79], '\0');

    std::memset(szBuf, 'x', sizeof(szBuf));
    EXPECT_EQ(GetJobSettingLog(TypicalJob(), 0, 1, szBuf, 10), 78);
    EXPECT_EQ(std::string(szBuf, 11), "F230403623x");  // no more than 10 written
}

TEST(FormatHexTest, WidthsAndTwosComplement) {
    EXPECT_EQ(FormatHex2(0), "00");
    EXPECT_EQ(FormatHex2(16), "10");
    EXPECT_EQ(FormatHex4(9), "0009");
    EXPECT_EQ(FormatHex4(283), "011B");
    EXPECT_EQ(FormatHex4(-2), "FFFE");
    EXPECT_EQ(FormatHex4(-32768), "8000");
    EXPECT_EQ(FormatHex8(0), "00000000");
    EXPECT_EQ(FormatHex8(283), "0000011B");
}

}  // namespace
