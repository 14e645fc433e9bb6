// When the printer gets which bytes: standard output read at each moment of a job, byte for
// byte. The PJL header comes when the first page starts; compressed bytes leave one page behind
// the encoder, the gzip header with the first page's; a cancel's zero bytes follow what was
// sent before it, and the whole rest of the stream follows them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/stream_readback.h"

namespace {

using namespace testing_support;

// Pages wider than the filter reads at a time, of noise that encodes to more than its spool
// file buffers: part of a page reaches the spool file and the compression thread long before
// the page is complete.
constexpr int kWidth = 400;
constexpr int kHeight = 700;
constexpr size_t kLineBytes = kWidth * 3;
constexpr size_t kPartialRows = 500;

Pixels Noise(int nSeed) {
    return MakePixels(kWidth, kHeight, [nSeed](int x, int y) {
        return static_cast<uint32_t>((x + 7 * nSeed) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u);
    });
}

std::string Page(int nSeed) { return PpmPage(kWidth, kHeight, Noise(nSeed)); }

// The page's header and its first nRows rows.
std::string PageStart(int nSeed, size_t nRows) {
    const std::string page = Page(nSeed);
    const size_t nHeader = page.size() - static_cast<size_t>(kHeight) * kLineBytes;
    return page.substr(0, nHeader + nRows * kLineBytes);
}

// zlib's gzip compression of data, in one go, at the settings the printer's stream is made with.
std::string Gzip(const std::string& data) {
    z_stream zStream{};
    EXPECT_EQ(deflateInit2(&zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zStream, data.size()), '\0');
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zStream.avail_in = static_cast<uInt>(data.size());
    zStream.next_out = reinterpret_cast<Bytef*>(out.data());
    zStream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zStream, Z_FINISH), Z_STREAM_END);
    out.resize(zStream.total_out);
    deflateEnd(&zStream);
    return out;
}

// "" when the two outputs are equal, otherwise where and how they first differ: a failure shows
// that, not megabytes of bytes.
std::string Difference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    size_t nAt = 0;
    while (nAt < actual.size() && nAt < expected.size() && actual[nAt] == expected[nAt]) ++nAt;
    const auto hex = [nAt](const std::string& bytes) {
        std::string text;
        char szByte[4];
        for (size_t i = nAt; i < bytes.size() && i < nAt + 12; ++i) {
            std::snprintf(szByte, sizeof(szByte), "%02x ", static_cast<unsigned char>(bytes[i]));
            text += szByte;
        }
        return text.empty() ? std::string("(end)") : text;
    };
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) + " (expected), first difference at byte " +
           std::to_string(nAt) + ": " + hex(actual) + "against " + hex(expected);
}

bool StartsWithGzipHeader(const std::string& bytes) { return bytes.size() >= 10 && bytes.compare(0, 3, "\x1f\x8b\x08") == 0; }

class StreamTimingTest : public ::testing::Test {
protected:
    void SetUp() override { model = MakeFilterModel(dir, kWidth, kHeight); }

    std::vector<std::string> Args() const { return {"-pi", model.paperInf, "-rc", model.rc}; }

    // The whole stream of a job of these pages, run to its end.
    PrinterStream CompleteJob(const std::string& pages) {
        const ProcessResult result = RunFilter(Args(), {.stdinData = pages});
        EXPECT_EQ(result.nExitStatus, 0) << result.err;
        PrinterStream stream = SplitPrinterStream(result.out);
        EXPECT_TRUE(stream.bValid) << stream.error;
        return stream;
    }

    // Whether the filter's page-1 spool file has bytes on disk, so the page is being compressed.
    static bool FirstSpoolFileHasBytes(int nPid) {
        struct stat info {};
        const std::string path = "/tmp/ec_tmppage_" + std::to_string(nPid) + "_1";
        return stat(path.c_str(), &info) == 0 && info.st_size > 0;
    }

    TempDir dir;
    FilterModel model;
};

// A finished job is the PJL header, zlib's own compression of "RaS2" and the pages, and the
// trailer: nothing else, nothing split or flushed in between.
TEST_F(StreamTimingTest, AfterTheEndTheStreamIsExactlyZlibsCompression) {
    const ProcessResult result = RunFilter(Args(), {.stdinData = Page(1) + Page(2)});
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].pixels, Noise(2));
    EXPECT_EQ(Difference(result.out, stream.pjlHeader + Gzip(stream.raster) + stream.trailer), "");
}

// The header goes out when the first page starts; while its rows are awaited, and while the
// first page is being compressed, the printer has the header and nothing else. Until the next
// page starts nothing compressed goes out, not even the gzip header; then the first page does.
TEST_F(StreamTimingTest, CompressedBytesLeaveOnePageBehind) {
    const PrinterStream whole = CompleteJob(Page(1) + Page(2));
    RunningProcess filter(FilterBinary(), Args());

    filter.Write(PageStart(1, 0));
    ASSERT_TRUE(filter.WaitUntilIdle("caught", SIGTERM));
    EXPECT_EQ(Difference(filter.Output(), whole.pjlHeader), "") << "after the first page's header";

    filter.Write(PageStart(1, kPartialRows).substr(PageStart(1, 0).size()));
    ASSERT_TRUE(filter.WaitUntilIdle("caught", SIGTERM));
    ASSERT_TRUE(FirstSpoolFileHasBytes(filter.pid()));
    EXPECT_EQ(Difference(filter.Output(), whole.pjlHeader), "") << "while page 1 is being compressed";

    filter.Write(Page(1).substr(PageStart(1, kPartialRows).size()));
    ASSERT_TRUE(filter.WaitUntilIdle("ignored", SIGTERM));
    EXPECT_EQ(Difference(filter.Output(), whole.pjlHeader), "") << "while waiting for page 2";

    filter.Write(PageStart(2, kPartialRows));
    ASSERT_TRUE(filter.WaitUntilIdle("caught", SIGTERM));
    const std::string sent = filter.Output();
    ASSERT_EQ(sent.compare(0, whole.pjlHeader.size(), whole.pjlHeader), 0);
    const std::string compressed = sent.substr(whole.pjlHeader.size());
    EXPECT_TRUE(StartsWithGzipHeader(compressed)) << "once page 2 has started";
    EXPECT_GT(compressed.size(), static_cast<size_t>(kHeight) * kLineBytes / 2) << "page 1 went out";
    EXPECT_EQ(Difference(compressed, whole.compressed.substr(0, compressed.size())), "");

    filter.Write(Page(2).substr(PageStart(2, kPartialRows).size()));
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_EQ(Difference(result.out, whole.pjlHeader + whole.compressed + whole.trailer), "");
}

// A cancel during the first page: the PJL header, the zero bytes, then the whole gzip stream
// (of "RaS2" alone: the page was never complete) and the trailer.
TEST_F(StreamTimingTest, TermDuringPageOnePutsTheZerosRightAfterTheHeader) {
    const PrinterStream whole = CompleteJob(Page(1));
    RunningProcess filter(FilterBinary(), Args());
    filter.Write(PageStart(1, kPartialRows));
    ASSERT_TRUE(filter.WaitUntilIdle("caught", SIGTERM));
    ASSERT_TRUE(FirstSpoolFileHasBytes(filter.pid()));
    EXPECT_EQ(Difference(filter.Output(), whole.pjlHeader), "");

    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Difference(result.out, whole.pjlHeader + std::string(kCancelPadding, '\0') + Gzip("RaS2") + whole.trailer), "");
}

// A cancel during the second page: what page 1 sent when page 2 started, the zero bytes, then
// the rest of the stream, which together with the first part is exactly the one-page job's.
TEST_F(StreamTimingTest, TermDuringPageTwoPutsTheZerosAfterPageOne) {
    const PrinterStream onePage = CompleteJob(Page(1));
    RunningProcess filter(FilterBinary(), Args());
    filter.Write(Page(1) + PageStart(2, kPartialRows));
    ASSERT_TRUE(filter.WaitUntilIdle("caught", SIGTERM));
    const std::string beforeCancel = filter.Output();
    ASSERT_GT(beforeCancel.size(), onePage.pjlHeader.size());
    const std::string sentOfPageOne = beforeCancel.substr(onePage.pjlHeader.size());
    EXPECT_TRUE(StartsWithGzipHeader(sentOfPageOne));

    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_LE(sentOfPageOne.size(), onePage.compressed.size());
    EXPECT_EQ(Difference(result.out, beforeCancel + std::string(kCancelPadding, '\0') +
                                         onePage.compressed.substr(sentOfPageOne.size()) + onePage.trailer),
              "");
}

}  // namespace
