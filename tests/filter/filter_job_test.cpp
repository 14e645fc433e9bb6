// Whole jobs through the built filter, read back with zlib and libcups's raster reader.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/stream_readback.h"
#include "tests/support/pwg_reference_decoder.h"

namespace {

using namespace testing_support;

constexpr int kWidth = 37;   // odd sizes catch unit and run edge cases
constexpr int kHeight = 23;

// When the filter writes nothing, stream, pages and reference keep their empty defaults.
struct PrintedJob {
    ProcessResult result;
    PrinterStream stream;
    std::vector<RasterPage> pages;          // as libcups reads them
    std::vector<ReferencePage> reference;   // as the line format spells them
};

class FilterJobTest : public ::testing::Test {
protected:
    // Builds the model files in dir, runs the filter on input and decodes the raster twice, into
    // pages with libcups and into reference with the test's own decoder. The two must agree on the
    // page count. Failures here are not fatal and the job is still returned, so a caller must
    // assert pages.size() before it indexes a page.
    PrintedJob Print(const std::string& input, const std::string& rcEntries = "", ProcessOptions options = {},
                     int nWidth = kWidth, int nHeight = kHeight) {
        const FilterModel model = MakeFilterModel(dir, nWidth, nHeight, rcEntries);
        options.stdinData = input;
        PrintedJob job;
        job.result = RunFilter({"-pi", model.paperInf, "-rc", model.rc}, options);
        // Stands before the early return so that jobs without output are checked for leftovers
        // too.
        EXPECT_TRUE(LeftoverSpoolFiles(job.result).empty());
        // No output is a legal result, as in NoPagesMeansNoOutput, and the stream checks below
        // would fail on it.
        if (job.result.out.empty()) return job;
        job.stream = SplitPrinterStream(job.result.out);
        EXPECT_TRUE(job.stream.bValid) << job.stream.error;
        std::string error;
        EXPECT_TRUE(ReadPwgPages(job.stream.raster, &job.pages, &error)) << error;
        EXPECT_TRUE(ParsePwgStream(job.stream.raster, &job.reference));
        EXPECT_EQ(job.pages.size(), job.reference.size());
        return job;
    }

    TempDir dir;
};

// The same seed gives the same page, so a test can call this again to get the expected pixels.
Pixels PagePixels(int nSeed, int nWidth = kWidth, int nHeight = kHeight) {
    return MakePixels(nWidth, nHeight, [nSeed](int x, int y) -> uint32_t {
        // Seed 1 makes rows 3, 7, 11, 15 and 19 white, seed 2 makes rows 2, 6 and so on up to 22
        // white, so the pages differ in layout as well as in colour.
        if ((y + nSeed) % 4 == 0) return 0xFFFFFFu;               // white lines repeat
        // This colour is not masked, so the seed must stay at 13 or below: 0x112233 * 14 =
        // 0xEFDECA still fits in 24 bits, times 15 does not.
        if (x < 9) return 0x112233u * static_cast<uint32_t>(nSeed + 1);  // a run
        // Adjacent pixels differ by 7919, so no run forms in this part of the row.
        return static_cast<uint32_t>((x * 7919 + y * 104729 + nSeed * 31) & 0xFFFFFF);
    });
}

TEST_F(FilterJobTest, ColourPagesArriveExactlyWithTheirGeometry) {
    const Pixels page1 = PagePixels(1), page2 = PagePixels(2);
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, page1) + PpmPage(kWidth, kHeight, page2));
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.result.err, "INFO: The printer is ready to print.\n");
    ASSERT_EQ(job.pages.size(), 2u);
    for (const RasterPage& page : job.pages) {
        EXPECT_EQ(page.nWidth, unsigned(kWidth));
        EXPECT_EQ(page.nHeight, unsigned(kHeight));
        EXPECT_EQ(page.nBitsPerPixel, 24u);
        EXPECT_EQ(page.nBytesPerLine, unsigned(kWidth * 3));
        EXPECT_EQ(page.nColorSpace, 19u /* sRGB */);
        EXPECT_EQ(page.nPageWidthPoints, 595u);
        EXPECT_EQ(page.nPageHeightPoints, 842u);
        EXPECT_EQ(page.nResolution, 600u);
    }
    EXPECT_EQ(job.pages[0].pixels, page1);
    EXPECT_EQ(job.pages[1].pixels, page2);
    EXPECT_EQ(job.stream.trailer, "\033%-12345X\033%-12345X\n");
}

TEST_F(FilterJobTest, MonoPagesArriveAsEightBitGrey) {
    const Pixels page = PagePixels(3);
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, page), "KVMonoColor=Mono\n");
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].nBitsPerPixel, 8u);
    EXPECT_EQ(job.pages[0].nBytesPerLine, unsigned(kWidth));
    EXPECT_EQ(job.pages[0].nColorSpace, 18u /* sGray */);
    EXPECT_EQ(job.pages[0].nNumColors, 1u);
    EXPECT_EQ(job.pages[0].pixels, ExpectedGrey(page));
    EXPECT_NE(job.stream.pjlHeader.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos);
}

struct CopiesCase {
    const char* pszName;
    std::string rc;
    std::vector<int> order;  // page numbers as the printer receives them
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CopiesCase.
void PrintTo(const CopiesCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class FilterCopiesTest : public FilterJobTest, public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(FilterCopiesTest, PageOrder) {
    const Pixels page1 = PagePixels(1), page2 = PagePixels(2);
    // TMPDIR gets a folder of its own, apart from the model files in dir, so that the entry count
    // at the end sees just what the filter leaves.
    TempDir tmp;
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, page1) + PpmPage(kWidth, kHeight, page2), GetParam().rc,
                                 {.env = {{"TMPDIR", tmp.path()}}});
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.result.err, "INFO: The printer is ready to print.\n");
    ASSERT_EQ(job.pages.size(), GetParam().order.size());
    for (size_t i = 0; i < job.pages.size(); ++i) {
        EXPECT_EQ(job.pages[i].pixels, GetParam().order[i] == 1 ? page1 : page2) << "sheet " << i;
    }
    EXPECT_TRUE(FilesWithPrefix(tmp.path(), "").size() == 2) << "temporary copy file left in TMPDIR";  // . and ..
}

// Uncollated copies are repeated sheet by sheet in the raster, so 3 copies of 2 pages give 6
// sheets. With Collate=ON the raster holds each page once even at Copies=3. Zero and negative
// counts print like one copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterCopiesTest,
    ::testing::Values(CopiesCase{"ThreeUncollated", "Copies=3\n", {1, 1, 1, 2, 2, 2}},
                      CopiesCase{"ThreeCollated", "Copies=3\nCollate=ON\n", {1, 2}},
                      CopiesCase{"One", "Copies=1\n", {1, 2}},
                      CopiesCase{"Zero", "Copies=0\n", {1, 2}},
                      CopiesCase{"Negative", "Copies=-4\n", {1, 2}}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(FilterJobTest, SingleCopiesNeedNoTemporaryFile) {
    // An unusable TMPDIR does not matter when no copy file is needed.
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, PagePixels(1)), "Copies=1\n",
                                 {.env = {{"TMPDIR", dir / "missing"}}});
    EXPECT_EQ(job.result.err, "INFO: The printer is ready to print.\n");
    EXPECT_EQ(job.pages.size(), 1u);
}

// The second copy of page 1 needs the copy file, so the job stops there and pages 2 and 3 must not
// appear. The exit status is still 0, which leaves the message as the sign that pages are missing.
TEST_F(FilterJobTest, UnusableTmpdirPrintsTheFirstPageOnceThenEnds) {
    std::string input;
    for (int nPage = 1; nPage <= 3; ++nPage) input += PpmPage(kWidth, kHeight, PagePixels(nPage));
    const PrintedJob job = Print(input, "Copies=2\n", {.env = {{"TMPDIR", dir / "missing"}}});
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.result.err, "ERROR: Unable to create a temporay file\nINFO: The printer is ready to print.\n");
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, PagePixels(1));
}

TEST_F(FilterJobTest, BlankPagesAreSkippedOnlyWhenAsked) {
    const Pixels white(kWidth * kHeight * 3, 0xFF);
    Pixels almostWhite = white;
    // This is the smallest possible departure from white: a blank check that samples the page or
    // stops one byte early would drop it.
    almostWhite.back() = 0xFE;  // the very last byte
    const std::string input = PpmPage(kWidth, kHeight, white) + PpmPage(kWidth, kHeight, almostWhite) +
                              PpmPage(kWidth, kHeight, white);

    const PrintedJob skipping = Print(input, "KVSkipBlank=ON\n");
    ASSERT_EQ(skipping.pages.size(), 1u);
    EXPECT_EQ(skipping.pages[0].pixels, almostWhite);
    EXPECT_NE(skipping.stream.pjlHeader.find("DRIVER="), std::string::npos);

    const PrintedJob keeping = Print(input, "KVSkipBlank=OFF\n");
    ASSERT_EQ(keeping.pages.size(), 3u);
    EXPECT_EQ(keeping.pages[0].pixels, white);
}

// Unlike empty input, which ends with status 1 and no output, a job whose pages are all skipped
// still yields a stream: the four-byte sync word with no page after it.
TEST_F(FilterJobTest, AllBlankJobWithSkippingIsAStreamWithoutPages) {
    const Pixels white(kWidth * kHeight * 3, 0xFF);
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, white), "KVSkipBlank=ON\n");
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.stream.raster, "RaS2");
    EXPECT_TRUE(job.pages.empty());
}

struct RepeatCase {
    int nHeight;
    // One number for each group of equal lines, holding the group's size minus one. For 300 lines,
    // {255, 43} means 256 + 44.
    std::vector<int> repeats;
};

void PrintTo(const RepeatCase& c, std::ostream* pOut) {
    *pOut << c.nHeight << " lines";
}

class FilterLineRepeatTest : public FilterJobTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(FilterLineRepeatTest, EqualLinesJoinUpTo256) {
    const int nHeight = GetParam().nHeight;
    const Pixels white(static_cast<size_t>(5) * nHeight * 3, 0xFF);
    const PrintedJob job = Print(PpmPage(5, nHeight, white), "", {}, 5, nHeight);
    ASSERT_EQ(job.reference.size(), 1u);
    EXPECT_EQ(job.reference[0].repeats, GetParam().repeats);
    EXPECT_EQ(job.pages[0].pixels, white);
}

INSTANTIATE_TEST_SUITE_P(Heights, FilterLineRepeatTest,
                         ::testing::Values(RepeatCase{1, {0}}, RepeatCase{255, {254}}, RepeatCase{256, {255}},
                                           RepeatCase{257, {255, 0}}, RepeatCase{300, {255, 43}},
                                           RepeatCase{513, {255, 255, 0}}));

// The rows are white, white, black, white, white, white: the pair gives 1, the single row 0 and
// the last three 2. The count must not carry over across the black row.
TEST_F(FilterJobTest, RepeatsRestartAfterADifferentLine) {
    Pixels pixels = MakePixels(5, 6, [](int, int y) { return y == 2 ? 0x000000u : 0xFFFFFFu; });
    const PrintedJob job = Print(PpmPage(5, 6, pixels), "", {}, 5, 6);
    ASSERT_EQ(job.reference.size(), 1u);
    EXPECT_EQ(job.reference[0].repeats, (std::vector<int>{1, 0, 2}));
}

TEST_F(FilterJobTest, ShortLastPageIsPrintedWithBlackRows) {
    const Pixels page = PagePixels(1);
    std::string input = PpmPage(kWidth, kHeight, page);
    // Cuts 37 * 3 * 5 + 7 = 562 of the 2553 pixel bytes. The 1991 left are 17 full rows and 104
    // bytes of the next, so the padding has to begin inside a row.
    input.resize(input.size() - kWidth * 3 * 5 - 7);
    const PrintedJob job = Print(input);
    ASSERT_EQ(job.pages.size(), 1u);
    Pixels expected(page.begin(), page.end() - (kWidth * 3 * 5 + 7));
    expected.resize(page.size(), 0);
    EXPECT_EQ(job.pages[0].pixels, expected);
}

TEST_F(FilterJobTest, TrailingLineFeedReportsPrintPhaseButPrintsEverything) {
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, PagePixels(1)) + PpmPage(kWidth, kHeight, PagePixels(2)) + "\n");
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.result.err, "Error: error occurred at print phase !!\nINFO: The printer is ready to print.\n");
    EXPECT_EQ(job.pages.size(), 2u);
}

TEST_F(FilterJobTest, NoPagesMeansNoOutput) {
    struct Case { std::string input; std::string err; };
    for (const Case& c : {Case{"", "ERROR: No pages found!\n"},
                          Case{"P3 1 1 255\n", "Error: error occurred at print phase !!\nERROR: No pages found!\n"}}) {
        const PrintedJob job = Print(c.input);
        EXPECT_EQ(job.result.nExitStatus, 1);
        EXPECT_EQ(job.result.err, c.err);
        EXPECT_EQ(job.result.out, "");
    }
}

// A page header counts as a page found even without pixels, so unlike in NoPagesMeansNoOutput the
// status is 0 and a stream is written.
TEST_F(FilterJobTest, HeaderWithoutPixelDataSkipsThePage) {
    const Pixels page = PagePixels(2);
    // The page header is the last thing in the input: no pixel data at all.
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, page) + "P6 1 1 255\n");
    EXPECT_EQ(job.result.nExitStatus, 0);
    EXPECT_EQ(job.result.err, "ERROR:   Reading pixels failed\nINFO: The printer is ready to print.\n");
    ASSERT_EQ(job.pages.size(), 1u);

    const PrintedJob empty = Print("P6 1 1 255\n");
    EXPECT_EQ(empty.result.nExitStatus, 0);
    EXPECT_EQ(empty.stream.raster, "RaS2");  // the stream is still complete
}

TEST_F(FilterJobTest, GzipToolReadsTheCompressedStream) {
    const PrintedJob job = Print(PpmPage(kWidth, kHeight, PagePixels(1)));
    WriteFile(dir / "member.gz", job.stream.compressed);
    // The / operator binds tighter than +, so each path is joined first. gzip -t checks the
    // member's checksum and length, and && keeps the second gzip from running when that fails.
    const ProcessResult gunzip = RunProcess("/bin/sh", {"-c", "gzip -t " + dir / "member.gz" + " && gzip -dc " + dir / "member.gz"});
    EXPECT_EQ(gunzip.nExitStatus, 0) << gunzip.err;
    EXPECT_EQ(gunzip.out, job.stream.raster);
}

TEST_F(FilterJobTest, GhostscriptRenderedPageAtTheModelsSize) {
    const char* pszPdf = "/usr/share/cups/data/default-testpage.pdf";
    struct stat info {};
    if (stat(pszPdf, &info) != 0) GTEST_SKIP() << pszPdf << " is not installed";
    // US Letter at 75 dpi keeps the test quick: 638 x 825 pixels.
    const int nWidth = 638, nHeight = 825;
    const ProcessResult gs = RunProcess("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                                                        "-r75", "-g638x825", "-dPDFFitPage", "-sOutputFile=-", pszPdf});
    ASSERT_EQ(gs.nExitStatus, 0) << gs.err;
    ASSERT_EQ(gs.out.compare(0, 3, "P6\n"), 0);
    const PrintedJob job = Print(gs.out, "Copies=2\n", {}, nWidth, nHeight);
    EXPECT_EQ(job.result.nExitStatus, 0) << job.result.err;
    ASSERT_EQ(job.pages.size(), 2u);
    // Takes the last 638 * 825 * 3 = 1579050 bytes, which drops the PPM header whatever its
    // length.
    const std::string pixels = gs.out.substr(gs.out.size() - static_cast<size_t>(nWidth) * nHeight * 3);
    EXPECT_EQ(std::string(job.pages[0].pixels.begin(), job.pages[0].pixels.end()), pixels);
    EXPECT_EQ(job.pages[1].pixels, job.pages[0].pixels);
}

}  // namespace
