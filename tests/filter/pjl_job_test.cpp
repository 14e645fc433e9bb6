// The PJL job header and trailer.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/job_fixtures.h"
#include "filter/pjl_job.h"

namespace {

// Captures what WriteJobHeader and WriteJobTrailer print and compares it with the expected PJL
// lines. Input reaches them in two ways: JobSettings as an argument, and the environment variables
// listed here, which belong to the whole process. The fixture therefore clears the variables
// before and after each test, and Header sets the ones a case asks for. One test compares a
// complete job; the parameterised ones vary a single variable or setting and look for whole lines
// that must appear and texts that must not. A variable newly read by the writers belongs in this
// list, or its value in the caller's shell could change the results.
const char* const kVariables[] = {"PASSWORD", "OWNER", "TITLE", "KVREDVAL", "OUTPUTTRAY"};

class PjlJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* pszName : kVariables) unsetenv(pszName);
    }
    // Clears the variables again, so that nothing set by this test reaches later tests in the same
    // process.
    void TearDown() override { SetUp(); }

    // Variables set here stay set after the call, so a Trailer call later in the same test sees
    // them too.
    static std::string Header(const JobSettings& settings, const std::map<std::string, std::string>& env = {}) {
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(WriteJobHeader(settings), 0);
        return testing::internal::GetCapturedStdout();
    }
    static std::string Trailer() {
        testing::internal::CaptureStdout();
        EXPECT_EQ(WriteJobTrailer(), 0);
        return testing::internal::GetCapturedStdout();
    }
    // The header's lines between the fixed start and the log line.
    static bool HasLine(const std::string& header, const std::string& line) {
        return header.find("\n" + line + "\n") != std::string::npos;
    }
};

// The log line inside the header is the same text as the first worked example of the job setting
// log: with PASSWORD and OUTPUTTRAY unset, hold is 00 and the out bin 0001.
TEST_F(PjlJobTest, TypicalJobByteForByte) {
    const std::string expected =
        "\033%-12345X@PJL \n"
        "@PJL SET HOLD=OFF\n"
        "@PJL SET USERNAME=\"user1\"\n"
        "@PJL SET JOBNAME=\"report\"\n"
        "@PJL SET LOGINUSER=\"user1\"\n"
        "@PJL JOB NAME=\"report\"\n"
        "@PJL SET SPECIALREDMODE=OFF\n"
        "@PJL SET STRINGCODESET=UTF8\n"
        "@PJL SET PAPER=A4\n"
        "@PJL SET RENDERMODE=COLOR\n"
        "@PJL SET COLORADAPT=ON\n"
        "@PJL SET ECONOPRINT=OFF\n"
        "@PJL SET APTMODE=OFF\n"
        "@PJL SET DUPLEX=OFF\n"
        "@PJL SET MEDIATYPE=REGULAR\n"
        "@PJL SET MANUALFEED=OFF\n"
        "@PJL SET SOURCETRAY=AUTO\n"
        "@PJL SET LESSPAPERCURL=OFF\n"
        "@PJL SET FIXINTENSITYUP=OFF\n"
        "@PJL SET COLORMODE=AUTO\n"
        "@PJL JOBSETTINGLOG DRIVER=F23040362300000000000201000000000000000000000000000900020000000700000001000000\n"
        "@PJL SET FIDELITY=TRUE\n"
        "@PJL ENTER LANGUAGE=PWGRASTER\n";
    EXPECT_EQ(Header(TypicalJob(), {{"OWNER", "user1"}, {"TITLE", "report"}}), expected);
    // Depends on the Header call above, which left TITLE set to report.
    EXPECT_EQ(Trailer(), "\033%-12345X@PJL EOJ NAME=\"report\"\n\033%-12345X\n");
}

// An empty TITLE counts as no title: the EOJ line is left out, and the two exit sequences follow
// each other directly.
TEST_F(PjlJobTest, TrailerWithoutTitle) {
    EXPECT_EQ(Trailer(), "\033%-12345X\033%-12345X\n");
    setenv("TITLE", "", 1);
    EXPECT_EQ(Trailer(), "\033%-12345X\033%-12345X\n");
}

struct EnvCase {
    const char* pszVariable;
    const char* pszValue;
    std::vector<std::string> present;  // whole lines that must be there
    std::vector<std::string> absent;   // texts that must not be anywhere
    const char* pszLogTail;            // the log's positions 67-72 (hold, out bin), or null
};

void PrintTo(const EnvCase& c, std::ostream* pOut) {
    *pOut << c.pszVariable << " set";
}

// TestWithParam is itself derived from Test, so combining it with PjlJobTest would give two Test
// bases; WithParamInterface adds only the parameter.
class PjlEnvironmentTest : public PjlJobTest, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(PjlEnvironmentTest, LinesFollowTheVariable) {
    const EnvCase& c = GetParam();
    const std::string header = Header(TypicalJob(), {{c.pszVariable, c.pszValue}});
    for (const std::string& line : c.present) EXPECT_TRUE(HasLine(header, line)) << line << "\n" << header;
    for (const std::string& text : c.absent) EXPECT_EQ(header.find(text), std::string::npos) << text;
    if (c.pszLogTail != nullptr) {
        // The 7 skips the text DRIVER= itself. Offset 66 from there is position 67 of the log, and
        // six characters cover the two hold digits and the four out bin digits.
        const size_t nLog = header.find("DRIVER=") + 7;
        EXPECT_EQ(header.substr(nLog + 66, 6), c.pszLogTail);
    }
}

// An empty password means no hold. Any of the others switches three header lines and the log's
// hold digits together, from 00 to 01.
INSTANTIATE_TEST_SUITE_P(
    Password, PjlEnvironmentTest,
    ::testing::Values(
        EnvCase{"PASSWORD", "", {"@PJL SET HOLD=OFF"}, {"HOLDKEY"}, "000001"},
        EnvCase{"PASSWORD", "1234", {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=1234"},
                {"HOLD=OFF"}, "010001"},
        // Control characters cannot end the line early.
        EnvCase{"PASSWORD", "12\n@PJL SET X=1\r\x7f", {"@PJL SET HOLDKEY=12@PJL SET X=1"}, {"\n@PJL SET X"},
                "010001"}));

// Only the first nine characters decide on RECOMMEND, so RECOMMENDED matches while RECOMMEN and
// the lower-case word do not. Other text is read as a number: leading blanks and a sign are
// accepted, reading stops at the first non-digit, and text without digits gives 0. The result is
// held between 0 and 168, so 200 becomes 168 and -5 becomes 0, even for inputs far too long for an
// integer.
INSTANTIATE_TEST_SUITE_P(
    SpecialRed, PjlEnvironmentTest,
    ::testing::Values(
        EnvCase{"KVREDVAL", "", {"@PJL SET SPECIALREDMODE=OFF"}, {"SPECIALREDNUMBER"}, nullptr},
        EnvCase{"KVREDVAL", "RECOMMEND", {"@PJL SET SPECIALREDMODE=RECOMMEND"}, {"SPECIALREDNUMBER"}, nullptr},
        EnvCase{"KVREDVAL", "RECOMMENDED", {"@PJL SET SPECIALREDMODE=RECOMMEND"}, {"SPECIALREDNUMBER"}, nullptr},
        EnvCase{"KVREDVAL", "RECOMMEN", {"@PJL SET SPECIALREDMODE=CUSTOM", "@PJL SET SPECIALREDNUMBER=0"}, {}, nullptr},
        EnvCase{"KVREDVAL", "recommend", {"@PJL SET SPECIALREDMODE=CUSTOM", "@PJL SET SPECIALREDNUMBER=0"}, {}, nullptr},
        EnvCase{"KVREDVAL", "12abc", {"@PJL SET SPECIALREDMODE=CUSTOM", "@PJL SET SPECIALREDNUMBER=12"}, {}, nullptr},
        EnvCase{"KVREDVAL", " +7", {"@PJL SET SPECIALREDNUMBER=7"}, {}, nullptr},
        EnvCase{"KVREDVAL", "-5", {"@PJL SET SPECIALREDNUMBER=0"}, {}, nullptr},
        EnvCase{"KVREDVAL", "168", {"@PJL SET SPECIALREDNUMBER=168"}, {}, nullptr},
        EnvCase{"KVREDVAL", "200", {"@PJL SET SPECIALREDNUMBER=168"}, {}, nullptr},
        EnvCase{"KVREDVAL", "99999999999999999999999", {"@PJL SET SPECIALREDNUMBER=168"}, {}, nullptr},
        EnvCase{"KVREDVAL", "-99999999999999999999999", {"@PJL SET SPECIALREDNUMBER=0"}, {}, nullptr}));

// Three outcomes: empty writes no tray lines, exactly OFF selects the upper bin with FINISH=NONE
// and logs 0002, and other text, such as off or OFFX, gives AUTO and logs 0001.
INSTANTIATE_TEST_SUITE_P(
    OutputTray, PjlEnvironmentTest,
    ::testing::Values(
        EnvCase{"OUTPUTTRAY", "", {}, {"OUTBIN", "FINISH"}, "000001"},
        EnvCase{"OUTPUTTRAY", "OFF", {"@PJL SET OUTBIN=UPPER", "@PJL SET FINISH=NONE"}, {}, "000002"},
        EnvCase{"OUTPUTTRAY", "off", {"@PJL SET OUTBIN=AUTO"}, {"FINISH"}, "000001"},
        EnvCase{"OUTPUTTRAY", "OFFX", {"@PJL SET OUTBIN=AUTO"}, {"FINISH"}, "000001"}));

// Quotes and control characters are dropped, while spaces and the UTF-8 bytes of an accented
// letter are kept. The first owner literal is split after \x01 because a hex escape takes every
// hex digit that follows, and the e would otherwise become part of it.
INSTANTIATE_TEST_SUITE_P(
    OwnerAndTitle, PjlEnvironmentTest,
    ::testing::Values(
        EnvCase{"OWNER", "", {}, {"USERNAME", "LOGINUSER"}, nullptr},
        EnvCase{"TITLE", "", {}, {"JOBNAME", "JOB NAME"}, nullptr},
        EnvCase{"OWNER", "j\"o\x01" "e\xc3\xa9", {"@PJL SET USERNAME=\"joe\xc3\xa9\"", "@PJL SET LOGINUSER=\"joe\xc3\xa9\""},
                {}, nullptr},
        EnvCase{"TITLE", "a \"b\"\nc\td", {"@PJL SET JOBNAME=\"a bcd\"", "@PJL JOB NAME=\"a bcd\""}, {}, nullptr},
        // A value made only of characters that are left out still writes its lines.
        EnvCase{"TITLE", "\"\"", {"@PJL SET JOBNAME=\"\"", "@PJL JOB NAME=\"\""}, {}, nullptr}));

// Here the quote and the newline fall away, so the name stays inside its quotes and on its line.
TEST_F(PjlJobTest, TrailerTitleIsSanitisedToo) {
    setenv("TITLE", "x\"y\nz", 1);
    EXPECT_EQ(Trailer(), "\033%-12345X@PJL EOJ NAME=\"xyz\"\n\033%-12345X\n");
}

// One settings field and the header lines it must produce.
struct SettingCase {
    // Chooses the one member that the test overwrites in a copy of the typical job.
    int16_t JobSettings::*pField;
    int16_t nValue;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void PrintTo(const SettingCase& c, std::ostream* pOut) {
    *pOut << "code " << c.nValue;
}

class PjlSettingTest : public PjlJobTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(PjlSettingTest, LinesFollowTheSetting) {
    const SettingCase& c = GetParam();
    JobSettings settings = TypicalJob();
    settings.*c.pField = c.nValue;
    // No variables are passed, so the lines depend on the settings alone.
    const std::string header = Header(settings);
    for (const std::string& line : c.present) EXPECT_TRUE(HasLine(header, line)) << line << "\n" << header;
    for (const std::string& text : c.absent) EXPECT_EQ(header.find(text), std::string::npos) << text;
}

// Builds one case for each code. The last seven codes, among them 0 and -1, have no word of their
// own and fall back to LETTER. The log treats such codes differently: 8 prints LETTER here but is
// logged as 0008.
std::vector<SettingCase> PaperCases() {
    const std::pair<int, const char*> table[] = {
        {5, "LEGAL"},    {7, "EXECUTIVE"},    {9, "A4"},          {11, "A5"},        {13, "B5"},
        {14, "FOLIO"},   {20, "COM10"},       {27, "DL"},         {28, "C5"},        {34, "JISB5"},
        {35, "B6"},      {37, "MONARCH"},     {43, "POSTCARD"},   {61, "A5L"},       {69, "JISB6"},
        {70, "A6"},      {73, "JENVCHOU3"},   {74, "A4SHORT"},    {75, "ROC16K"},    {76, "SIXTEENK184X260"},
        {77, "SIXTEENK195X270"}, {78, "MEXICANLEGAL"}, {79, "INDIALEGAL"}, {91, "ENVYOU4"}, {295, "P3X5"},
        {1, "LETTER"},   {8, "LETTER"},       {3, "LETTER"},      {265, "LETTER"},   {306, "LETTER"},
        {0, "LETTER"},   {-1, "LETTER"}};
    std::vector<SettingCase> cases;
    for (const auto& [nCode, pszWord] : table) {
        cases.push_back({&JobSettings::nPageSize, static_cast<int16_t>(nCode), {std::string("@PJL SET PAPER=") + pszWord}, {}});
    }
    return cases;
}

// The index in words is the media code, so the loop's limit of 20 has to match the number of
// entries. Codes 13 to 19 all print REGULAR, although the log still tells them apart, with 13 as
// 00000105 and 16 as 0000011B.
std::vector<SettingCase> MediaCases() {
    const char* const words[] = {"REGULAR", "THIN",     "THICK",     "THICK2",  "REGULAR",  "RECYCLED", "BOND",
                                 "ENVELOPES", "ENVTHIN", "ENVTHICK", "POSTCARD", "LABEL",   "GLOSSY",   "REGULAR",
                                 "REGULAR", "REGULAR", "REGULAR", "REGULAR",  "REGULAR", "REGULAR"};
    std::vector<SettingCase> cases;
    for (int nCode = 0; nCode < 20; ++nCode) {
        cases.push_back({&JobSettings::nMediaType, static_cast<int16_t>(nCode), {std::string("@PJL SET MEDIATYPE=") + words[nCode]}, {}});
    }
    cases.push_back({&JobSettings::nMediaType, -1, {"@PJL SET MEDIATYPE=REGULAR"}, {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Paper, PjlSettingTest, ::testing::ValuesIn(PaperCases()));
INSTANTIATE_TEST_SUITE_P(Media, PjlSettingTest, ::testing::ValuesIn(MediaCases()));

// Slot 7 turns manual feed on and leaves out the SOURCETRAY line; the other slots keep manual feed
// off and name a tray. Codes outside the known range, 8 and -1, end up at AUTO like 0.
INSTANTIATE_TEST_SUITE_P(
    Source, PjlSettingTest,
    ::testing::Values(
        SettingCase{&JobSettings::nInputSlot, 0, {"@PJL SET MANUALFEED=OFF", "@PJL SET SOURCETRAY=AUTO"}, {}},
        SettingCase{&JobSettings::nInputSlot, 1, {"@PJL SET SOURCETRAY=TRAY1"}, {}},
        SettingCase{&JobSettings::nInputSlot, 5, {"@PJL SET SOURCETRAY=TRAY5"}, {}},
        SettingCase{&JobSettings::nInputSlot, 6, {"@PJL SET MANUALFEED=OFF", "@PJL SET SOURCETRAY=MPTRAY"}, {}},
        SettingCase{&JobSettings::nInputSlot, 7, {"@PJL SET MANUALFEED=ON"}, {"SOURCETRAY", "MANUALFEED=OFF"}},
        SettingCase{&JobSettings::nInputSlot, 8, {"@PJL SET MANUALFEED=OFF", "@PJL SET SOURCETRAY=AUTO"}, {}},
        SettingCase{&JobSettings::nInputSlot, -1, {"@PJL SET SOURCETRAY=AUTO"}, {}}));

// Toner saving uses a different keyword for each state, ECONOMODE=ON or ECONOPRINT=OFF, so the
// absent lists check that the two never appear together. Colour adaptation is on only for
// nMonoColor 2; 1 also prints in colour but with it off. The binding line appears only with duplex
// on.
INSTANTIATE_TEST_SUITE_P(
    RenderTonerQualityDuplex, PjlSettingTest,
    ::testing::Values(
        SettingCase{&JobSettings::nMonoColor, 0, {"@PJL SET RENDERMODE=GRAYSCALE", "@PJL SET COLORADAPT=OFF"}, {}},
        SettingCase{&JobSettings::nMonoColor, 1, {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=OFF"}, {}},
        SettingCase{&JobSettings::nMonoColor, 2, {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=ON"}, {}},
        SettingCase{&JobSettings::nTonerSaveMode, 1, {"@PJL SET ECONOMODE=ON"}, {"ECONOPRINT"}},
        SettingCase{&JobSettings::nTonerSaveMode, 0, {"@PJL SET ECONOPRINT=OFF"}, {"ECONOMODE"}},
        SettingCase{&JobSettings::nResolution, 2, {"@PJL SET APTMODE=ON"}, {}},
        SettingCase{&JobSettings::nResolution, 0, {"@PJL SET APTMODE=OFF"}, {}},
        SettingCase{&JobSettings::nDuplex, 1, {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE"}, {}},
        SettingCase{&JobSettings::nDuplex, 2, {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE"}, {}},
        SettingCase{&JobSettings::nDuplex, 0, {"@PJL SET DUPLEX=OFF"}, {"BINDING"}},
        SettingCase{&JobSettings::nImproveOutput, 1, {"@PJL SET LESSPAPERCURL=ON", "@PJL SET FIXINTENSITYUP=OFF"}, {}},
        SettingCase{&JobSettings::nImproveOutput, 2, {"@PJL SET LESSPAPERCURL=OFF", "@PJL SET FIXINTENSITYUP=ON"}, {}}));

// The mode decides which adjustment lines follow. AUTO has none of those listed as absent, VIVID
// has the gray line, NORMAL has the UCRGCRFORIMAGE line, and NONE has the full set. An unknown
// code such as 9 is treated as NONE.
INSTANTIATE_TEST_SUITE_P(
    ColourMatching, PjlSettingTest,
    ::testing::Values(
        SettingCase{&JobSettings::nColorMatching, 3, {"@PJL SET COLORMODE=AUTO"}, {"IMPROVEGRAY", "BRIGHTNESS", "DENSITY"}},
        SettingCase{&JobSettings::nColorMatching, 2, {"@PJL SET COLORMODE=VIVID", "@PJL SET IMPROVEGRAY=OFF"}, {}},
        SettingCase{&JobSettings::nColorMatching, 1, {"@PJL SET COLORMODE=NORMAL", "@PJL SET UCRGCRFORIMAGE=OFF"}, {}},
        SettingCase{&JobSettings::nColorMatching, 0,
                    {"@PJL SET COLORMODE=NONE", "@PJL SET IMPROVEGRAY=OFF", "@PJL SET UCRGCRFORIMAGE=OFF",
                     "@PJL SET BRIGHTNESS=0", "@PJL SET CONTRAST=0", "@PJL SET DENSITYRED=0",
                     "@PJL SET DENSITYGREEN=0", "@PJL SET DENSITYBLUE=0"},
                    {}},
        SettingCase{&JobSettings::nColorMatching, 9, {"@PJL SET COLORMODE=NONE"}, {}}));

TEST_F(PjlJobTest, ColourAdjustmentLinesInOrderWithSigns) {
    JobSettings settings = TypicalJob();
    // Mode 0 is needed here, since it is the one that writes all the adjustment lines.
    settings.nColorMatching = 0;
    settings.nGray = 1;
    settings.nEnhanceBlkPrt = 1;
    settings.nBrightness = -3;
    settings.nContrast = 20;
    settings.nRedKey = -32768;
    settings.nGreenKey = 32767;
    settings.nBlueKey = 1;
    const std::string header = Header(settings);
    // Searching for one joined text checks the order and that the log line comes directly after.
    // Values are signed decimals here, unlike in the log: -3 stays -3 rather than FFFD, and both
    // 16-bit limits, -32768 and 32767, are printed in full.
    EXPECT_NE(header.find("@PJL SET COLORMODE=NONE\n"
                          "@PJL SET IMPROVEGRAY=ON\n"
                          "@PJL SET UCRGCRFORIMAGE=ON\n"
                          "@PJL SET BRIGHTNESS=-3\n"
                          "@PJL SET CONTRAST=20\n"
                          "@PJL SET DENSITYRED=-32768\n"
                          "@PJL SET DENSITYGREEN=32767\n"
                          "@PJL SET DENSITYBLUE=1\n"
                          "@PJL JOBSETTINGLOG DRIVER="),
              std::string::npos)
        << header;
}

}  // namespace
