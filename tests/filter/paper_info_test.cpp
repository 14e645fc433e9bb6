// The paper files: which entry a paper size selects, the numbers it gives, and the sample models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/job_settings.h"
#include "kvfiletool/settings_text.h"
#include "filter/paper_info.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Checks how a paper size is looked up in text files and turned into pixel and point sizes. The
// fixture tests write small paper files, call Load, and inspect both the settings and the error
// text kept in err. The model tests instead read the files under KV_SOURCE_DIR, load every size on
// offer and compare the files with the output of the generator script. Those need the source tree
// and a runnable generator, while the fixture tests need only their temporary folder.
class PaperInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRcInfo(&info);
        // The extra words after the numbers here and in PaperDimension are there to show that
        // trailing text does not make a load fail.
        WriteFile(dir / "ImagingArea", "A4:\t1\t2\t3\t4 trailing\n");
        WriteFile(dir / "PaperDimension", "A4: 595 842 more\n");
    }
    // One complete load: writes the paper file, selects the size, fills settings and returns the
    // result code, with whatever went to stderr left in err. Since info and settings are members,
    // a second Load in the same test starts from what the first one left.
    uint32_t Load(const std::string& paperInf, const char* pszPageSize = "A4") {
        WriteFile(dir / "paperinfij2", paperInf);
        EXPECT_EQ(SetSelectionParam(kItemPageSize, pszPageSize, &info, false), 0);
        settings.pszPaperInfPath = nullptr;
        const std::string path = dir / "paperinfij2";
        settings.pszPaperInfPath = path.c_str();
        testing::internal::CaptureStderr();
        const uint32_t nResult = FillJobSettings(&info, &settings);
        err = testing::internal::GetCapturedStderr();
        // path ends with this call, so the pointer into it must not stay in settings.
        settings.pszPaperInfPath = nullptr;
        return nResult;
    }

    TempDir dir;
    RcInfo info{};
    JobSettings settings{};
    std::string err;
};

// The size must be followed directly by the colon and match in case; text after the colon is
// ignored. Without the colon rule, A4 would also pick the A4SHORT entry.
TEST_F(PaperInfoTest, KeySelectsOnlyTheExactSizeFollowedByAColon) {
    EXPECT_TRUE(KeySelectsPageSize("A4:", "A4"));
    EXPECT_TRUE(KeySelectsPageSize("A4:600", "A4"));
    EXPECT_FALSE(KeySelectsPageSize("A4SHORT:", "A4"));
    EXPECT_FALSE(KeySelectsPageSize("A4", "A4"));
    EXPECT_FALSE(KeySelectsPageSize("a4:", "A4"));
}

TEST_F(PaperInfoTest, FirstSelectingEntryGivesThePixelSize) {
    // The first four words are the heading and are skipped. A4SHORT does not match, the first A4
    // entry gives 100 by 50, and the later 7 by 7 is not used.
    EXPECT_EQ(Load("H E A D\nA4SHORT: 1 1\nA4: 100 50\nA4: 7 7\n"), 0u);
    EXPECT_EQ(settings.nPixelWidth, 100);
    EXPECT_EQ(settings.nPixelHeight, 50);
    // Three bytes for each pixel: 100 * 3 = 300.
    EXPECT_EQ(settings.nBytesPerLine, 300);
    EXPECT_EQ(settings.nPaperWidth, 595);
    EXPECT_EQ(settings.nPaperHeight, 842);
    EXPECT_EQ(err, "");
}

TEST_F(PaperInfoTest, FieldsMaySpreadOverLines) {
    // Any white space separates fields, so the text reads as four heading words, then A3: 1 2,
    // then A4: 4960 7016. The last number ends at the end of the file, without a newline.
    EXPECT_EQ(Load("H\nE\tA D A3:\n1\n2 A4:\n\n 4960\n7016"), 0u);
    EXPECT_EQ(settings.nPixelWidth, 4960);
    EXPECT_EQ(settings.nPixelHeight, 7016);
}

TEST_F(PaperInfoTest, NumbersKeepTheirLowSixteenBits) {
    // 65637 - 65536 = 101 and 70000 - 65536 = 4464.
    EXPECT_EQ(Load("H E A D\nA4: 65637 70000\n"), 0u);
    EXPECT_EQ(settings.nPixelWidth, 101);
    EXPECT_EQ(settings.nPixelHeight, 4464);
    // 32768 wraps to a negative width, which no page can have; nor can a page without pixels
    // be loaded, so the job loop never meets one.
    for (const char* pszEntry : {"A4: 32768 10\n", "A4: 10 0\n", "A4: 0 10\n", "A4: 65536 10\n"}) {
        EXPECT_EQ(Load(std::string("H E A D\n") + pszEntry), 6u) << pszEntry;
        EXPECT_EQ(err, "Error: A4 :invalid format found in paperinf !!\n");
    }
}

TEST_F(PaperInfoTest, BadEntryBeforeTheSelectedOneFails) {
    // Entries are read in order, so the unreadable 1x of A3 stops the search before A4 is reached.
    // The message names the size asked for, not the entry at fault.
    EXPECT_EQ(Load("H E A D\nA3: 1x 2\nA4: 4 2\n"), 6u);
    EXPECT_EQ(err, "Error: A4 :invalid format found in paperinf !!\n");
}

// Every paper size of the settings table loads from the sample model's files.
TEST(SampleModelTest, EveryPageSizeLoads) {
    const std::string folder = std::string(KV_SOURCE_DIR) + "/model/kc350";
    const std::string paperInf = folder + "/paperinfij2";
    RcInfo info{};
    ResetRcInfo(&info);
    const SettingItem& pageSize = info.pItems[kItemPageSize];
    // A set, so a name that occurs more than once in the settings table is counted and loaded
    // once.
    std::set<std::string> sizes;
    for (int i = 0; i < pageSize.nCount; ++i) sizes.insert(pageSize.ppszValue[i]);
    EXPECT_EQ(sizes.size(), 43u);
    for (const std::string& size : sizes) {
        ASSERT_EQ(SetSelectionParam(kItemPageSize, size.c_str(), &info, false), 0);
        // Fresh for each size, so numbers left by the previous size cannot satisfy the checks.
        JobSettings settings{};
        settings.pszPaperInfPath = paperInf.c_str();
        EXPECT_EQ(FillJobSettings(&info, &settings), 0u) << size;
        EXPECT_GT(settings.nPixelWidth, 0) << size;
        EXPECT_GT(settings.nPixelHeight, 0) << size;
        // 600 dpi pixels against 72 dpi points: the sheet is the same size in both files.
        EXPECT_NEAR(settings.nPixelWidth, settings.nPaperWidth * 600.0 / 72, 8.5) << size;
        EXPECT_NEAR(settings.nPixelHeight, settings.nPaperHeight * 600.0 / 72, 8.5) << size;
    }
}

TEST(SampleModelTest, PaperFilesAreWhatTheGeneratorWrites) {
    TempDir dir;
    const std::string command = std::string(KV_SOURCE_DIR) + "/tools/make-paper-files " + dir.path();
    // A non-zero status means the script did not run or failed, and there would be nothing to
    // compare.
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* pszName : {"paperinfij2", "ImagingArea", "PaperDimension"}) {
        EXPECT_EQ(testing_support::ReadFile(dir / pszName),
                  testing_support::ReadFile(std::string(KV_SOURCE_DIR) + "/model/kc350/" + pszName))
            << pszName;
    }
}

TEST(SampleModelTest, DefaultRcFileReadsWithoutError) {
    RcInfo info{};
    ResetRcInfo(&info);
    const std::string rc = std::string(KV_SOURCE_DIR) + "/model/kc350/kvkc350rc";
    EXPECT_EQ(ReadRcFile(rc.c_str(), &info), 0u);
    EXPECT_STREQ(info.szPrinterName, "kc350");
    EXPECT_STREQ(GetSelectedValueString("PageSize", &info), "A4");
}

// The lines of a file, blank ones left out.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(testing_support::ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The choices of one "Name={a,b,c}" line of a function list.
std::vector<std::string> FunctionListChoices(const std::string& path, const std::string& name) {
    std::vector<std::string> choices;
    for (const std::string& line : Lines(path)) {
        // rfind with position 0 tests only the start of the line. back() needs a non-empty line,
        // which Lines provides.
        if (line.rfind(name + "={", 0) != 0 || line.back() != '}') continue;
        // Cuts off the name, the opening ={ and the closing brace. For PageSize={A4,A5}, 16
        // characters long, this takes 16 - 8 - 3 = 5 characters from offset 10, which is A4,A5.
        std::istringstream list(line.substr(name.size() + 2, line.size() - name.size() - 3));
        for (std::string choice; std::getline(list, choice, ',');) choices.push_back(choice);
    }
    return choices;
}

// Every model under model/: each paper size its function list offers loads from its paper
// files with pixels and points of the same sheet, every entry of its paper files is the one the
// generator writes for that size, and its rc file names the model and one of those sizes.
TEST(SampleModelTest, EveryModelsPaperSizesLoadAndAreTheGeneratorsSizes) {
    TempDir generated;
    const std::string command = std::string(KV_SOURCE_DIR) + "/tools/make-paper-files " + generated.path();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> models;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KV_SOURCE_DIR) + "/model")) {
        if (entry.is_directory()) models.push_back(entry.path().filename());
    }
    ASSERT_FALSE(models.empty());
    for (const std::string& model : models) {
        // Adds the model's name to each failure message inside the loop.
        SCOPED_TRACE(model);
        const std::string folder = std::string(KV_SOURCE_DIR) + "/model/" + model;
        for (const char* pszName : {"paperinfij2", "ImagingArea", "PaperDimension"}) {
            const std::vector<std::string> ours = Lines(folder + "/" + pszName), theirs = Lines(generated / pszName);
            ASSERT_FALSE(ours.empty()) << pszName;
            EXPECT_EQ(ours.front(), theirs.front()) << pszName;
            // Checked in one direction only: a model may leave out sizes that the generator
            // writes, but may not have a line that differs from it.
            for (const std::string& line : ours) {
                EXPECT_NE(std::find(theirs.begin(), theirs.end(), line), theirs.end()) << pszName << ": " << line;
            }
        }
        const std::vector<std::string> sizes = FunctionListChoices(folder + "/kv" + model + "func", "PageSize");
        EXPECT_FALSE(sizes.empty());
        const std::string paperInf = folder + "/paperinfij2";
        for (const std::string& size : sizes) {
            RcInfo info{};
            ResetRcInfo(&info);
            ASSERT_EQ(SetSelectionParam(kItemPageSize, size.c_str(), &info, false), 0) << size;
            JobSettings settings{};
            settings.pszPaperInfPath = paperInf.c_str();
            EXPECT_EQ(FillJobSettings(&info, &settings), 0u) << size;
            EXPECT_NEAR(settings.nPixelWidth, settings.nPaperWidth * 600.0 / 72, 8.5) << size;
            EXPECT_NEAR(settings.nPixelHeight, settings.nPaperHeight * 600.0 / 72, 8.5) << size;
            EXPECT_GT(settings.nPixelWidth, 0) << size;
        }
        RcInfo info{};
        ResetRcInfo(&info);
        const std::string rc = folder + "/kv" + model + "rc";
        EXPECT_EQ(ReadRcFile(rc.c_str(), &info), 0u);
        // The folder name, the name inside the rc file and the file names built from kv and the
        // model have to agree; a new model folder is picked up here without any change to the
        // test.
        EXPECT_EQ(info.szPrinterName, model);
        const std::string defaultSize = GetSelectedValueString("PageSize", &info);
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), defaultSize), sizes.end()) << defaultSize;
    }
}

}  // namespace
