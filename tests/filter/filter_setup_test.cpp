// The built filter's command line and settings load: every failure ends with its message and
// exit status before a byte reaches standard output.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "tests/support/filter_fixture.h"

namespace {

using namespace testing_support;

class FilterSetupTest : public ::testing::Test {
protected:
    // Runs before each test, because the failure cases delete or overwrite these files. The model
    // is 4 x 2 pixels, so a colour page is 4 * 2 * 3 = 24 bytes.
    void SetUp() override { model = MakeFilterModel(dir, 4, 2); }

    // Runs the filter with -pi and -rc of the model and one empty page on standard input.
    ProcessResult RunWithModel(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-pi", model.paperInf, "-rc", model.rc};
        // The extra arguments go after the model's own, so an option repeated in them is the last
        // one on the command line.
        args.insert(args.end(), extra.begin(), extra.end());
        return RunFilter(args, {.stdinData = PpmPage(4, 2, Pixels(24, 0x80))});
    }

    TempDir dir;
    FilterModel model;
};

struct FailureCase {
    const char* pszName;
    // Called when the model files are in place and the arguments are -pi, the paperinf path, -rc
    // and the rc path, in that order. Index 1 is therefore the paperinf path.
    std::function<void(const TempDir&, std::vector<std::string>*)> setUp;  // changes files and arguments
    int nStatus;
    // This is the whole expected text of standard error; when empty, the filter must end silently,
    // as with statuses 13 and 14.
    std::string err;  // "$DIR" stands for the fixture folder
};

void PrintTo(const FailureCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class FilterFailureTest : public FilterSetupTest, public ::testing::WithParamInterface<FailureCase> {};

// The cases are built before the test's folder exists, so their messages carry a placeholder that
// is filled in here.
std::string Expand(std::string text, const std::string& dir) {
    // Each search starts again at the front, so dir itself must not contain $DIR, or the loop
    // would not end.
    for (size_t nPos = text.find("$DIR"); nPos != std::string::npos; nPos = text.find("$DIR"))
        text.replace(nPos, 4, dir);
    return text;
}

TEST_P(FilterFailureTest, MessageStatusAndNoOutput) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args = {"-pi", model.paperInf, "-rc", model.rc};
    c.setUp(dir, &args);
    // The page on standard input is well formed, so the failure has to come from what setUp
    // changed.
    const ProcessResult result = RunFilter(args, {.stdinData = PpmPage(4, 2, Pixels(24, 0x80))});
    EXPECT_EQ(result.nExitStatus, c.nStatus);
    EXPECT_EQ(result.err, Expand(c.err, dir.path()));
    EXPECT_EQ(result.out, "");
}

void Write(const TempDir& dir, const char* pszName, const std::string& content) {
    WriteFile(dir / pszName, content);
}

// Option mistakes and a second input file end with status 2, a file that cannot be opened with
// status 1. A lone dash and -RC are taken as input file names, so they end with the open error.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, FilterFailureTest,
    ::testing::Values(
        FailureCase{"NoArguments", [](const TempDir&, auto* args) { args->clear(); }, 2, "Error: invalid option !!\n"},
        FailureCase{"RcWithoutValue", [](const TempDir&, auto* args) { args->pop_back(); }, 2,
                    "Error: invalid option !!\n"},
        FailureCase{"NoPaperInf", [](const TempDir&, auto* args) { args->erase(args->begin(), args->begin() + 2); },
                    2, "Error: invalid option !!\n"},
        FailureCase{"NoRcAfterInputFile",
                    [](const TempDir& d, auto* args) {
                        // The input file exists, so the missing -rc is the one mistake left.
                        Write(d, "job.ppm", "");
                        *args = {"-pi", d / "paperinfij2", d / "job.ppm"};
                    },
                    2, "Error: invalid option !!\n"},
        FailureCase{"TwoInputFiles",
                    [](const TempDir& d, auto* args) {
                        // a.ppm exists and b.ppm does not, yet the expected error is about a
                        // second name being given, not about opening it.
                        Write(d, "a.ppm", "");
                        args->push_back(d / "a.ppm");
                        args->push_back(d / "b.ppm");
                    },
                    2, "Error: $DIR/b.ppm :invalid option !!\n"},
        FailureCase{"MissingInputFile", [](const TempDir& d, auto* args) { args->push_back(d / "none.ppm"); }, 1,
                    "Error: $DIR/none.ppm :cannot open file !!\n"},
        FailureCase{"LoneDashIsAFileName", [](const TempDir&, auto* args) { args->push_back("-"); }, 1,
                    "Error: - :cannot open file !!\n"},
        FailureCase{"OptionNamesAreExact", [](const TempDir&, auto* args) { args->push_back("-RC"); }, 1,
                    "Error: -RC :cannot open file !!\n"}),
    [](const auto& param) { return std::string(param.param.pszName); });

// Status 1 covers files that cannot be opened and refused paths, 5 the rc section, 6 a malformed
// paperinf and 7 a paper without an entry. A bad row counts even ahead of the wanted one: "A3: x
// 1" fails the load although "A4: 4 2" follows. Entry names must match in full and end in a colon,
// so "A4SHORT:" and "A4 4 2" do not count, nor does " A4:" with a leading space in ImagingArea.
INSTANTIATE_TEST_SUITE_P(
    SettingsLoad, FilterFailureTest,
    ::testing::Values(
        FailureCase{"RcMissing", [](const TempDir& d, auto*) { std::remove((d / "rc").c_str()); }, 1,
                    "Error: $DIR/rc :cannot open file !!\n"},
        FailureCase{"RcSectionBad", [](const TempDir& d, auto*) { Write(d, "rc", "Copies=1\n[x]\n"); }, 5,
                    "Error: invalid printer name at rc-file !!\n"},
        FailureCase{"PaperInfMissing", [](const TempDir& d, auto*) { std::remove((d / "paperinfij2").c_str()); }, 1,
                    "Error: $DIR/paperinfij2 :cannot open file !!\n"},
        FailureCase{"PaperInfEmpty", [](const TempDir& d, auto*) { Write(d, "paperinfij2", ""); }, 6,
                    "Error: A4 :invalid format found in paperinf !!\n"},
        FailureCase{"PaperInfShortHeader",
                    [](const TempDir& d, auto*) { Write(d, "paperinfij2", "ONE TWO THREE\nA4: 4 2\nA3: 1 1\n"); }, 6,
                    "Error: A4 :invalid format found in paperinf !!\n"},
        FailureCase{"PaperInfNotAnInteger",
                    [](const TempDir& d, auto*) { Write(d, "paperinfij2", "H E A D\nA3: x 1\nA4: 4 2\n"); }, 6,
                    "Error: A4 :invalid format found in paperinf !!\n"},
        FailureCase{"PaperInfNoEntry",
                    [](const TempDir& d, auto*) { Write(d, "paperinfij2", "H E A D\nA3: 1 1\nA4SHORT: 4 2\nA4 4 2\n"); },
                    7, "Error: A4: paper info not found in paperinf !!\n"},
        FailureCase{"PaperInfZeroWidth",
                    [](const TempDir& d, auto*) { Write(d, "paperinfij2", "H E A D\nA4: 0 2\n"); }, 6,
                    "Error: A4 :invalid format found in paperinf !!\n"},
        FailureCase{"PaperInfNegativeHeight",
                    [](const TempDir& d, auto*) { Write(d, "paperinfij2", "H E A D\nA4: 4 -2\n"); }, 6,
                    "Error: A4 :invalid format found in paperinf !!\n"},
        FailureCase{"ImagingAreaMissing", [](const TempDir& d, auto*) { std::remove((d / "ImagingArea").c_str()); },
                    1, "Error: $DIR/ImagingArea :cannot open file !!\n"},
        FailureCase{"ImagingAreaThreeNumbers", [](const TempDir& d, auto*) { Write(d, "ImagingArea", "A4:\t1\t2\t3\n"); },
                    13, ""},
        FailureCase{"ImagingAreaNoEntry", [](const TempDir& d, auto*) { Write(d, "ImagingArea", " A4:\t1\t2\t3\t4\n"); },
                    7, "Error: A4: paper info not found in paperinf !!\n"},
        FailureCase{"PaperDimensionMissing",
                    [](const TempDir& d, auto*) { std::remove((d / "PaperDimension").c_str()); }, 1,
                    "Error: $DIR/PaperDimension :cannot open file !!\n"},
        FailureCase{"PaperDimensionOneNumber", [](const TempDir& d, auto*) { Write(d, "PaperDimension", "A4: 595\n"); },
                    14, ""},
        FailureCase{"PaperDimensionNoEntry", [](const TempDir& d, auto*) { Write(d, "PaperDimension", "A3: 1 2\n"); },
                    7, "Error: A4: paper info not found in paperinf !!\n"},
        FailureCase{"PathWithoutMarker",
                    [](const TempDir& d, auto* args) {
                        // The content is that of a valid paperinf, so the refusal rests on the
                        // file name alone.
                        Write(d, "paperinf", "H E A D\nA4: 4 2\n");
                        (*args)[1] = d / "paperinf";
                    },
                    1, "ERROR: The paper information file path $DIR/paperinf does not contain \"paperinfij2\"\n"},
        FailureCase{"PathTooLong",
                    [](const TempDir& d, auto* args) {
                        // 240 characters keep the folder within the usual 255 limit for a single
                        // name, so mkdir works, while the whole path passes 255: this name and
                        // "/paperinfij2" already take 252, before the fixture path in front.
                        const std::string folder = d / std::string(240, 'f');
                        mkdir(folder.c_str(), 0700);
                        // The file is really created, so the error cannot be put down to a missing
                        // file.
                        Write(d, (std::string(240, 'f') + "/paperinfij2").c_str(), "H E A D\nA4: 4 2\n");
                        (*args)[1] = folder + "/paperinfij2";
                    },
                    1,
                    "ERROR: The paper information file path $DIR/" + std::string(240, 'f') +
                        "/paperinfij2 is too long (at most 255 characters)\n"}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(FilterSetupTest, OptionValuesAreNeverOptionsAndTheLastOneWins) {
    // -rc -pi -pi <paperinf>: the rc path is the text "-pi"; a file of that name makes it work.
    TempDir work;
    WriteFile(work / "-pi", "[p]\nPageSize=A4\n");
    // The cd makes the relative name "-pi" resolve to the file just written, and exec makes the
    // exit status the filter's own. The other paths have to hold from that folder too.
    const std::string command = "cd " + work.path() + " && exec " + FilterBinary() + " -rc -pi -pi " + model.paperInf;
    const ProcessResult result = RunProcess("/bin/sh", {"-c", command}, {.stdinData = PpmPage(4, 2, Pixels(24, 1))});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("@PJL SET PAPER=A4"), std::string::npos);

    // The second -rc counts.
    WriteFile(dir / "rc2", "[p]\nPageSize=A4\nMediaType=Thin\n");
    // The model's rc comes first and rc2 last, so THIN in the output shows that the later value
    // was used.
    const ProcessResult repeated = RunWithModel({"-rc", dir / "rc2"});
    EXPECT_EQ(repeated.nExitStatus, 0);
    EXPECT_NE(repeated.out.find("@PJL SET MEDIATYPE=THIN"), std::string::npos);
}

// Standard input holds text that is no PPM page; status 0 and the bare ready message show that it
// was not read as pages.
TEST_F(FilterSetupTest, PagesComeFromTheNamedFileInsteadOfStandardInput) {
    WriteFile(dir / "job.ppm", PpmPage(4, 2, Pixels(24, 0x11)));
    const ProcessResult result =
        RunFilter({"-pi", model.paperInf, "-rc", model.rc, dir / "job.ppm"}, {.stdinData = "garbage"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
}

}  // namespace
