// The filter under cancellation and failures around it: SIGTERM at the points of the page
// lifecycle, a printer connection that fails, a disk that fills up, names already taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/filter_fixture.h"
#include "tests/support/stream_readback.h"
#include "tests/support/pwg_reference_decoder.h"

namespace {

using namespace testing_support;

// Small pages keep the numbers easy to follow: 40 by 30 pixels at 3 bytes each is 3600 bytes of
// pixel data a page, the size the file limits further down are chosen against.
constexpr int kWidth = 40;
constexpr int kHeight = 30;

// GoogleTest builds a new fixture for each test, so a test may rewrite the model's files without
// touching another's. Most tests follow one path: feed PPM pages to the filter, split what it
// wrote into PJL header, raster and trailer, then decode the raster back into pages.
class FilterFaultTest : public ::testing::Test {
protected:
    // Copies=2 makes the filter send a page twice, so page counts in the tests are normally double
    // the input, unless a test rewrites model.rc or the copy file fails.
    void SetUp() override { model = MakeFilterModel(dir, kWidth, kHeight, "Copies=2\n"); }

    std::vector<std::string> Args() const { return {"-pi", model.paperInf, "-rc", model.rc}; }
    // The seed sets the pixels, so a decoded page can be traced back to the input page it came
    // from.
    static std::string Page(int nSeed) { return PpmPage(kWidth, kHeight, TextLikePixels(kWidth, kHeight, nSeed)); }

    // Splits a cancelled job's output: the padding taken out wherever it is, every page whole
    // for libcups and for the reference decoder.
    static PrinterStream SplitCancelled(const std::string& out, std::vector<RasterPage>* pPages,
                                        size_t* pnPaddingAt = nullptr) {
        PrinterStream stream = SplitCancelledStream(out, pnPaddingAt);
        EXPECT_TRUE(stream.bValid) << stream.error;
        std::string error;
        EXPECT_TRUE(ReadPwgPages(stream.raster, pPages, &error)) << error;
        // The second decoder serves only as a check that it accepts the stream; the pages handed
        // back to the caller are those libcups read.
        std::vector<ReferencePage> reference;
        EXPECT_TRUE(ParsePwgStream(stream.raster, &reference));
        return stream;
    }

    TempDir dir;
    FilterModel model;
};

TEST_F(FilterFaultTest, TermWhileWaitingForPixelsEndsTheJobInOrder) {
    TempDir tmp;
    RunningProcess filter(FilterBinary(), Args(), {.env = {{"TMPDIR", tmp.path()}}});
    const std::string page2 = Page(2);
    // One and a half pages leave the filter blocked in the middle of page 2, with page 1 already
    // complete.
    filter.Write(Page(1) + page2.substr(0, page2.size() / 2));
    // The signal must wait until the filter is reading with its handler in place; sent sooner, it
    // could meet the default or ignored state that the tests below cover.
    ASSERT_TRUE(filter.WaitUntilReading("caught", SIGTERM));
    const auto start = std::chrono::steady_clock::now();
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // No terminating signal and status 0 together show that the filter caught SIGTERM and left by
    // its own exit.
    EXPECT_EQ(result.nSignal, 0);
    EXPECT_EQ(result.nExitStatus, 0);
    // Not even the "ready to print" line appears, which a job that runs to its end writes.
    EXPECT_EQ(result.err, "");
    std::vector<RasterPage> pages;
    const PrinterStream stream = SplitCancelled(result.out, &pages);
    // Page 1 went out twice (two copies); page 2 never started.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pixels, TextLikePixels(kWidth, kHeight, 1));
    // The cancelled job closes with the same two PJL exit sequences as an uncancelled one, so the
    // printer is not left inside the job.
    EXPECT_EQ(stream.trailer, "\033%-12345X\033%-12345X\n");
    EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
    EXPECT_EQ(FilesWithPrefix(tmp.path(), "0").size(), 0u);  // no temporary copy file
}

// Pages large enough that their compressed bytes reach the printer before the cancel: the
// padding then sits inside the gzip member, after them, and every complete page is still whole.
TEST_F(FilterFaultTest, TermAfterSeveralPagesKeepsEveryCompletePage) {
    // The fixture's model is for 40 by 30 pages, so this test makes its own; a page here has 300 *
    // 300 * 3 = 270000 bytes of pixels.
    constexpr int nWidth = 300, nHeight = 300;
    TempDir bigDir;
    const FilterModel big = MakeFilterModel(bigDir, nWidth, nHeight, "Copies=2\n");
    // The seed shifts the pattern sideways by 7 columns a step: column 0 of noise(2) equals column
    // 7 of noise(1). Pages therefore differ, yet each can be computed again for the comparison
    // below.
    const auto noise = [](int nSeed) {
        return MakePixels(nWidth, nHeight, [nSeed](int x, int y) { return uint32_t((x + 7 * nSeed) * 2654435761u ^ y * 40503u); });
    };
    RunningProcess filter(FilterBinary(), {"-pi", big.paperInf, "-rc", big.rc});
    const std::string page4 = PpmPage(nWidth, nHeight, noise(4));
    filter.Write(PpmPage(nWidth, nHeight, noise(1)) + PpmPage(nWidth, nHeight, noise(2)) + PpmPage(nWidth, nHeight, noise(3)) +
                 page4.substr(0, page4.size() / 2));
    ASSERT_TRUE(filter.WaitUntilReading("caught", SIGTERM));
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "");
    std::vector<RasterPage> pages;
    size_t nPaddingAt = 0;
    SplitCancelled(result.out, &pages, &nPaddingAt);
    EXPECT_GT(nPaddingAt, 0u) << "compressed bytes went out ahead of the padding";
    ASSERT_EQ(pages.size(), 6u);
    // Copies of a page come out next to each other, so i / 2 + 1 gives the seed: outputs 0 and 1
    // are page 1, 2 and 3 page 2, 4 and 5 page 3. The half-sent page 4 must not appear.
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].pixels, noise(static_cast<int>(i / 2 + 1))) << "page " << i;
    EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
}

TEST_F(FilterFaultTest, TermOnTheFirstPageFinishesAnEmptyStream) {
    RunningProcess filter(FilterBinary(), Args());
    // 100 bytes are far short of the page's 3600 bytes of pixels, so the filter is already inside
    // page 1 but cannot complete it.
    filter.Write(Page(1).substr(0, 100));
    ASSERT_TRUE(filter.WaitUntilReading("caught", SIGTERM));
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0);
    std::vector<RasterPage> pages;
    const PrinterStream stream = SplitCancelled(result.out, &pages);
    // Only the PWG raster sync word is left, which makes a valid stream of no pages.
    EXPECT_EQ(stream.raster, "RaS2");
    EXPECT_TRUE(pages.empty());
    EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
}

TEST_F(FilterFaultTest, TermBetweenPagesIsIgnored) {
    RunningProcess filter(FilterBinary(), Args());
    filter.Write(Page(1));
    // After a whole page the filter waits for the next one with SIGTERM ignored, so the signal is
    // discarded and page 2 can still be written to it.
    ASSERT_TRUE(filter.WaitUntilReading("ignored", SIGTERM));
    filter.Signal(SIGTERM);
    filter.Write(Page(2));
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    // Two pages in two copies each: the signal cost nothing.
    EXPECT_EQ(pages.size(), 4u);
}

TEST_F(FilterFaultTest, TermBeforeTheFirstPageKillsWithNothingWritten) {
    RunningProcess filter(FilterBinary(), Args());
    // No input has been sent, so the filter is still at its first read, where SIGTERM keeps its
    // default action and kills the process.
    ASSERT_TRUE(filter.WaitUntilReading("default", SIGTERM));
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nSignal, SIGTERM);
    EXPECT_EQ(result.out, "");
}

TEST_F(FilterFaultTest, FullPrinterConnectionIsAFailedJob) {
    // The redirection happens in the shell that becomes the filter, so the filter inherits
    // /dev/full as its output, where every write fails with "no space left".
    ProcessOptions options{.stdinData = Page(1) + Page(2), .shellPrefix = "exec >/dev/full;"};
    const ProcessResult result = RunProcess(FilterBinary(), Args(), options);
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.err, "ERROR: Sending the job to the printer failed; it was not printed completely.\n");
    EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
}

TEST_F(FilterFaultTest, ClosedPrinterConnectionIsAFailedJob) {
    // Random pixels make output far larger than a pipe holds.
    const Pixels noise = MakePixels(kWidth, kHeight, [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u); });
    std::string input;
    for (int i = 0; i < 40; ++i) input += PpmPage(kWidth, kHeight, noise);
    WriteFile(dir / "job.ppm", input);
    std::string command = FilterBinary();
    for (const std::string& arg : Args()) command += " '" + arg + "'";
    // The right-hand side closes its end of the pipe and lingers, so the filter writes to a pipe
    // without a reader. PIPESTATUS, a bash feature, gives the filter's own status; a death by
    // SIGPIPE would show there as 141, not 1.
    command += " " + dir / "job.ppm" + " | (exec 0<&-; sleep 0.2); echo \"status ${PIPESTATUS[0]}\" >&2";
    const ProcessResult result = RunProcess("/bin/bash", {"-c", command});
    EXPECT_NE(result.err.find("ERROR: Sending the job to the printer failed"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("status 1"), std::string::npos) << result.err;
}

TEST_F(FilterFaultTest, SpoolFileNameTakenByALinkIsNeverFollowed) {
    WriteFile(dir / "victim", "keep");
    // bash -c keeps its process id through exec, so $$ is the filter's id.
    ProcessOptions options{.stdinData = Page(1),
                           .shellPrefix = "ln -s " + dir / "victim" + " /tmp/ec_tmppage_$$_1; ln -s " + dir / "victim" +
                                          " /tmp/ec_tmppage_$$_2;"};
    const ProcessResult result = RunProcess(FilterBinary(), Args(), options);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    // Writing through either link would have replaced this text.
    EXPECT_EQ(ReadFile(dir / "victim"), "keep");
    const PrinterStream stream = SplitPrinterStream(result.out);
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_EQ(pages.size(), 2u);
    // Only the planted links remain; they are not the filter's to remove.
    EXPECT_EQ(LeftoverSpoolFiles(result).size(), 2u);
    // The links lie in the shared /tmp, outside the test's own folder, so the test has to remove
    // them itself.
    for (const std::string& name : LeftoverSpoolFiles(result)) unlink(("/tmp/" + name).c_str());
}

TEST_F(FilterFaultTest, FullDiskForSpoolFilesDropsPagesWholeAndSaysSo) {
    // Random pixels: the encoded page is far larger than the 2 KiB the process may write to a file.
    const Pixels noise = MakePixels(kWidth, kHeight, [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u); });
    // bash counts ulimit -f in units of 1024 bytes. Going over the limit normally kills the
    // process with SIGXFSZ; an ignored signal stays ignored through exec, so the write fails with
    // an error the filter can report. The limit covers regular files, not a pipe.
    ProcessOptions options{.stdinData = PpmPage(kWidth, kHeight, noise), .shellPrefix = "ulimit -f 2; trap '' XFSZ;"};
    // Without Copies=2 no second copy is asked for, which leaves the spool file as the one under
    // test.
    WriteFile(model.rc, "[kvtest]\nPageSize=A4\n");
    const ProcessResult result = RunProcess(FilterBinary(), Args(), options);
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_NE(result.err.find("ERROR: Writing page 1 to the spool file /tmp/ec_tmppage_"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("ERROR: 1 page(s) could not be printed.\n"), std::string::npos) << result.err;
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    EXPECT_EQ(stream.raster, "RaS2");  // the page is left out whole, the stream still ends properly
    EXPECT_EQ(stream.trailer, "\033%-12345X\033%-12345X\n");
    EXPECT_TRUE(LeftoverSpoolFiles(result).empty());
}

TEST_F(FilterFaultTest, FullDiskForTheCopyFilePrintsOneCopy) {
    // A white page encodes into a few bytes but needs 3600 bytes in the copy file.
    const Pixels white(kWidth * kHeight * 3, 0xFF);
    TempDir tmp;
    // 3 KiB is 3072 bytes, less than the 3600 the copy file needs, while the encoded page stays
    // below it. So only the copy file fails.
    ProcessOptions options{.stdinData = PpmPage(kWidth, kHeight, white) + PpmPage(kWidth, kHeight, white),
                           .env = {{"TMPDIR", tmp.path()}},
                           .shellPrefix = "ulimit -f 3; trap '' XFSZ;"};
    const ProcessResult result = RunProcess(FilterBinary(), Args(), options);
    // Losing the extra copies is reported but does not fail the job, unlike a page that could not
    // be spooled.
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err,
              "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n"
              "INFO: The printer is ready to print.\n");
    const PrinterStream stream = SplitPrinterStream(result.out);
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(FilesWithPrefix(tmp.path(), "0").size(), 0u);
}

TEST_F(FilterFaultTest, HostileEnvironmentValuesStayInsideTheirLines) {
    const std::string longTitle(100000, 'T');
    // The string "\x1b" ends before "c" because a hex escape takes every hex digit that follows,
    // and c is one.
    ProcessOptions options{.stdinData = Page(1),
                           .env = {{"TITLE", longTitle + "\"\n@PJL ENTER LANGUAGE=X\n\xff\xfe"},
                                   {"OWNER", "a\rb\x1b" "c"},
                                   {"PASSWORD", "12\n34\""}}};
    const ProcessResult result = RunProcess(FilterBinary(), Args(), options);
    EXPECT_EQ(result.nExitStatus, 0);
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    // The quote and line breaks are dropped, so the text after them stays inside the quoted name
    // instead of starting a PJL command. The bytes ff and fe pass unchanged, and the 100000
    // letters are not cut short.
    EXPECT_NE(stream.pjlHeader.find("@PJL SET JOBNAME=\"" + longTitle + "@PJL ENTER LANGUAGE=X\xff\xfe\"\n"),
              std::string::npos);
    EXPECT_NE(stream.pjlHeader.find("@PJL SET USERNAME=\"abc\"\n"), std::string::npos);
    // This value stands without quotes round it: the line break is dropped and the quote character
    // is kept.
    EXPECT_NE(stream.pjlHeader.find("@PJL SET HOLDKEY=1234\"\n"), std::string::npos);
    EXPECT_EQ(result.err.find("1234"), std::string::npos);  // the PIN goes nowhere but to the printer
}

}  // namespace
