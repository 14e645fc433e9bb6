// The band hand-over in-process: what the job loop reads, page by page, with white and grey
// pages, and how the two sides stop each other.
#include "render/band_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "filter/pwg_encoder.h"

namespace {

constexpr unsigned kWidth = 5;
constexpr unsigned kHeight = 7;
constexpr size_t kLine = kWidth * 3;

std::string Header() { return "P6\n5 7\n255\n"; }

// Row y of rendered page nPage: every pixel a colour of its own (no two channels alike), so a
// grey row differs from it and a row converted with the wrong stride shows.
std::string RenderedRow(int nPage, unsigned y) {
    std::string row(kLine, '\0');
    for (size_t i = 0; i < kLine; ++i) {
        const int nChannel = static_cast<int>(i % 3), nX = static_cast<int>(i / 3);
        row[i] = static_cast<char>('a' + nPage * 8 + static_cast<int>(y) + nChannel * 40 + nX * 3);
    }
    return row;
}

std::string RenderedPage(int nPage) {
    std::string page = Header();
    for (unsigned y = 0; y < kHeight; ++y) page += RenderedRow(nPage, y);
    return page;
}

// Rendered page nPage made grey as the Printer Application made a page grey before kvrender
// did: printfilter's RgbToGray of each row, the grey in red, green and blue.
std::string GreyPage(int nPage) {
    std::string page = Header();
    for (unsigned y = 0; y < kHeight; ++y) {
        const std::string row = RenderedRow(nPage, y);
        uint8_t grey[kWidth];
        RgbToGray(grey, reinterpret_cast<const uint8_t*>(row.data()), kWidth);
        for (unsigned x = 0; x < kWidth; ++x) page += std::string(3, static_cast<char>(grey[x]));
    }
    return page;
}

std::string WhitePage() { return Header() + std::string(kLine * kHeight, '\xFF'); }

// Renders nPages pages into the stream on a thread of its own, in bands of nBandRows rows.
void Render(BandStream* pStream, int nPages, unsigned nBandRows, bool bComplete = true) {
    for (int nPage = 0; nPage < nPages; ++nPage) {
        pStream->BeginPage();
        for (unsigned y = 0; y < kHeight; y += nBandRows) {
            const unsigned nRows = std::min(nBandRows, kHeight - y);
            uint8_t* pBand = pStream->WaitForFreeBand(nRows);
            if (pBand == nullptr) return;
            for (unsigned r = 0; r < nRows; ++r) std::memcpy(pBand + r * kLine, RenderedRow(nPage, y + r).data(), kLine);
            pStream->PushBand(nRows);
        }
        pStream->EndPage();
    }
    pStream->Finish(bComplete);
}

std::string ReadAll(FILE* pFile) {
    std::string all;
    char buffer[13];  // odd-sized reads cross every boundary
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0;) all.append(buffer, n);
    return all;
}

constexpr int kWhite = -1;
constexpr int kGrey = 100;  // kGrey + n: rendered page n made grey

struct StreamCase {
    const char* pszName;
    int nRendered;
    unsigned nBandRows;
    std::vector<bool> white;
    std::vector<int> expected;  // output pages: rendered page n, kWhite, or kGrey + n
    std::vector<bool> grey = {};
};

void PrintTo(const StreamCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class BandStreamPages : public testing::TestWithParam<StreamCase> {};

// The job loop reads exactly the PPM pages the relay of the PPM pipeline would have passed on:
// rendered pages whole, white pages where the plan puts them, also before the first page and
// after the last, the grey pages (counted among the output pages, white ones included) made
// grey row by row whatever the bands; and hears of each page once it has read all of it.
TEST_P(BandStreamPages, ReadsThePagesInOrderWithTheWhitePagesInPlace) {
    const StreamCase& c = GetParam();
    std::vector<uint64_t> ended;
    BandStream stream(kWidth, kHeight, c.white, c.grey, [&](uint64_t n) { ended.push_back(n); });
    FILE* pReader = stream.Reader({});
    ASSERT_NE(pReader, nullptr);
    std::thread renderer(Render, &stream, c.nRendered, c.nBandRows, true);
    const std::string got = ReadAll(pReader);
    renderer.join();
    std::string expected;
    std::vector<uint64_t> expectedEnds;
    for (size_t n = 0; n < c.expected.size(); ++n) {
        expected += c.expected[n] == kWhite  ? WhitePage()
                    : c.expected[n] >= kGrey ? GreyPage(c.expected[n] - kGrey)
                                             : RenderedPage(c.expected[n]);
        expectedEnds.push_back(n);
    }
    EXPECT_TRUE(got == expected) << "read " << got.size() << " bytes, expected " << expected.size();
    EXPECT_EQ(ended, expectedEnds);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, BandStreamPages,
    testing::Values(StreamCase{"OnePageOneBand", 1, kHeight, {}, {0}},
                    StreamCase{"BandsThatDoNotDivideThePage", 3, 3, {}, {0, 1, 2}},
                    StreamCase{"RowByRow", 2, 1, {}, {0, 1}},
                    StreamCase{"WhiteBacksBetweenFirstAndAtTheEnd", 2, 4, {true, false, true, false, true}, {-1, 0, -1, 1, -1}},
                    StreamCase{"NoRenderedPagesOnlyWhite", 0, 2, {true, true}, {-1, -1}},
                    StreamCase{"GreyPageBetweenColourOnes", 3, 3, {}, {0, kGrey + 1, 2}, {false, true, false}},
                    StreamCase{"GreyPagesRowByRow", 3, 1, {}, {kGrey + 0, 1, kGrey + 2}, {true, false, true}},
                    StreamCase{"GreyCountsWhitePagesAmongTheOutput", 2, 4, {true, false, false}, {kWhite, kGrey + 0, 1},
                               {false, true, false}},
                    StreamCase{"WhitePageListedGreyStaysWhite", 2, 3, {true, false, true, false}, {kWhite, 0, kWhite, kGrey + 1},
                               {true, false, true, true}},
                    StreamCase{"GreyListPastTheLastPage", 2, kHeight, {}, {0, kGrey + 1}, {false, true, false, true, true}}),
    [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.pszName); });

// A renderer that failed leaves the reader at the point it reached: no white pages are made up
// after it.
TEST(BandStreamTest, AFailedRenderingEndsWithoutTheWhitePagesDueAfterIt) {
    BandStream stream(kWidth, kHeight, {false, true}, {}, nullptr);
    FILE* pReader = stream.Reader({});
    std::thread renderer(Render, &stream, 1, 2, false);
    const std::string got = ReadAll(pReader);
    renderer.join();
    EXPECT_TRUE(got == RenderedPage(0));
}

// A read waiting for a slow renderer fails with EINTR once the job is cancelled, as a read of a
// pipe interrupted by SIGTERM does, and the job loop then ends the page.
TEST(BandStreamTest, AWaitingReadFailsWithEintrOnceCancelled) {
    std::atomic<bool> bCancelled{false};
    BandStream stream(kWidth, kHeight, {}, {}, nullptr);
    FILE* pReader = stream.Reader({.requested = [&] { return bCancelled.load(); }});
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bCancelled = true;
    });
    char byte = 0;
    errno = 0;
    EXPECT_EQ(std::fread(&byte, 1, 1, pReader), 0u);
    EXPECT_TRUE(std::ferror(pReader));
    EXPECT_EQ(errno, EINTR);
    canceller.join();
    stream.CloseReader();
}

// A cancel the job loop ignored (between pages) ends the input before the next page, so the
// pages printed make a whole job; one that finds a page begun ends that page as a cancel.
TEST(BandStreamTest, AnIgnoredCancelEndsTheInputBetweenPagesAndCancelsAPageBegun) {
    BandStream stream(kWidth, kHeight, {}, {}, nullptr);
    std::atomic<bool> bIgnored{false}, bRequested{false};
    FILE* pReader = stream.Reader({.requested = [&] { return bRequested.load(); },
                                   .ignored = [&] { return bIgnored.load(); },
                                   .endPage = [&] { bRequested = true; }});
    std::thread renderer(Render, &stream, 3, kHeight, true);
    std::string first(RenderedPage(0).size(), '\0');
    ASSERT_EQ(std::fread(first.data(), 1, first.size(), pReader), first.size());
    EXPECT_TRUE(first == RenderedPage(0));
    bIgnored = true;
    char byte = 0;
    EXPECT_EQ(std::fread(&byte, 1, 1, pReader), 0u);  // the end, before page 2's header
    EXPECT_FALSE(std::ferror(pReader));
    EXPECT_FALSE(bRequested.load());
    stream.CloseReader();  // the renderer stops at its next band
    renderer.join();

    // Pages larger than stdio's own buffer, one row a band: the reader is inside page 1 when
    // the cancel comes.
    constexpr unsigned kWide = 4000;
    BandStream begun(kWide, kHeight, {}, {}, nullptr);
    bIgnored = false;
    FILE* pBegun = begun.Reader({.requested = [&] { return bRequested.load(); },
                                 .ignored = [&] { return bIgnored.load(); },
                                 .endPage = [&] { bRequested = true; }});
    std::thread second([&] {
        begun.BeginPage();
        for (unsigned y = 0; y < kHeight; ++y) {
            uint8_t* pBand = begun.WaitForFreeBand(1);
            if (pBand == nullptr) return;
            std::memset(pBand, 'x', kWide * 3);
            begun.PushBand(1);
        }
        begun.EndPage();
        begun.Finish(true);
    });
    std::vector<char> row(kWide * 3);
    ASSERT_EQ(std::fread(row.data(), 1, row.size(), pBegun), row.size());
    bIgnored = true;
    size_t nRest = 0;
    errno = 0;
    for (size_t n; (n = std::fread(row.data(), 1, row.size(), pBegun)) > 0;) nRest += n;
    EXPECT_LT(nRest, size_t{kWide} * 3 * kHeight);  // the page was cut
    EXPECT_TRUE(std::ferror(pBegun));
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(bRequested.load());
    begun.CloseReader();
    second.join();
}

// A reader that is done stops the renderer: a renderer waiting for a free band is released
// with no band.
TEST(BandStreamTest, ClosingTheReaderReleasesARendererWaitingForABand) {
    BandStream stream(kWidth, kHeight, {}, {}, nullptr);
    ASSERT_NE(stream.Reader({}), nullptr);
    stream.BeginPage();
    ASSERT_NE(stream.WaitForFreeBand(1), nullptr);
    stream.PushBand(1);
    ASSERT_NE(stream.WaitForFreeBand(1), nullptr);
    stream.PushBand(1);
    std::atomic<bool> bReleased{false};
    std::thread renderer([&] {
        EXPECT_EQ(stream.WaitForFreeBand(1), nullptr);  // both bands are the reader's
        bReleased = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bReleased.load());
    stream.CloseReader();
    renderer.join();
    EXPECT_TRUE(bReleased.load());
}

}  // namespace
