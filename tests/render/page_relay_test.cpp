// Relaying PPM pages from the renderer to printfilter: whole pages pass unchanged and are
// counted; a wrong or cut page, or an output that went away, stops the relay with a reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/page_relay.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::TempDir;

std::string Page(unsigned nWidth, unsigned nHeight, char fill, const std::string& header = "") {
    const std::string head = header.empty() ? "P6\n# made by a test\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n" : header;
    return head + std::string(size_t{nWidth} * nHeight * 3, fill);
}

struct Relayed {
    RelayResult result;
    std::string output;
    std::vector<uint64_t> pages;
};

// Relays input through two pipes (or from a file when bFromFile), collecting the output.
Relayed Relay(const std::string& input, unsigned nWidth, unsigned nHeight, bool bFromFile = false,
              const std::vector<bool>& white = {}, const std::vector<bool>& grey = {}) {
    signal(SIGPIPE, SIG_IGN);  // the writer meets a closed pipe when the relay stops early
    Relayed relayed;
    int in[2], out[2];
    EXPECT_EQ(pipe(out), 0);
    TempDir dir;
    std::thread writer;
    int nInFd = -1;
    if (bFromFile) {
        testing_support::WriteFile(dir / "in", input);
        nInFd = open((dir / "in").c_str(), O_RDONLY);
    } else {
        EXPECT_EQ(pipe(in), 0);
        nInFd = in[0];
        writer = std::thread([&input, fd = in[1]] {
            size_t nDone = 0;
            while (nDone < input.size()) {
                const ssize_t n = write(fd, input.data() + nDone, input.size() - nDone);
                if (n <= 0) break;
                nDone += static_cast<size_t>(n);
            }
            close(fd);
        });
    }
    std::thread reader([&relayed, fd = out[0]] {
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) relayed.output.append(buffer, static_cast<size_t>(n));
    });
    volatile sig_atomic_t cancelled = 0;
    relayed.result =
        RelayPages(nInFd, out[1], nWidth, nHeight, [&](uint64_t n) { relayed.pages.push_back(n); }, &cancelled, white, grey);
    close(out[1]);
    close(nInFd);
    reader.join();
    if (writer.joinable()) writer.join();
    return relayed;
}

TEST(PageRelayTest, WholePagesPassUnchangedFromPipesAndFiles) {
    const std::string input = Page(300, 200, 'a') + Page(300, 200, 'b') + Page(300, 200, 'c', "P6 300 200 255\n");
    for (bool bFromFile : {false, true}) {
        const Relayed relayed = Relay(input, 300, 200, bFromFile);
        EXPECT_EQ(relayed.result.end, RelayEnd::kInputEnded) << relayed.result.error;
        EXPECT_EQ(relayed.result.nPages, 3u);
        EXPECT_EQ(relayed.pages, (std::vector<uint64_t>{0, 1, 2}));
        EXPECT_TRUE(relayed.output == input);
    }
    EXPECT_EQ(Relay("", 300, 200).result.nPages, 0u);
}

// The plan's blank backs are white pages the relay writes itself between the input's pages.
TEST(PageRelayTest, WhitePagesGoWhereThePlanPutsThem) {
    const std::string input = Page(30, 20, 'a') + Page(30, 20, 'b');
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::string output;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, static_cast<size_t>(n));
        close(out[0]);
    });
    std::thread writer([&] {
        (void)!write(in[1], input.data(), input.size());
        close(in[1]);
    });
    const volatile sig_atomic_t cancelled = 0;
    std::vector<uint64_t> pages;
    const RelayResult result = RelayPages(in[0], out[1], 30, 20, [&](uint64_t n) { pages.push_back(n); }, &cancelled,
                                          {false, true, false});
    close(out[1]);
    close(in[0]);
    writer.join();
    reader.join();
    EXPECT_EQ(result.end, RelayEnd::kInputEnded) << result.error;
    EXPECT_EQ(pages, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_TRUE(output == Page(30, 20, 'a') + "P6\n30 20\n255\n" + std::string(30 * 20 * 3, '\xFF') + Page(30, 20, 'b'));
}

// Pages listed grey are made grey as the Printer Application made them: each pixel's
// (B * 0.11 + G * 0.59) + R * 0.3 truncated, in red, green and blue. A white page listed grey
// stays white; the list counts output pages, white ones included.
TEST(PageRelayTest, GreyPagesAreMadeGreyPixelByPixel) {
    struct Pixel { uint8_t r, g, b, grey; };
    constexpr Pixel kPixels[] = {{255, 0, 0, 76}, {0, 255, 0, 150}, {0, 0, 255, 28}, {10, 200, 30, 124}, {23, 23, 23, 22}};
    constexpr unsigned kWidth = 30, kHeight = 20;  // six times the pixels above a row
    const auto page = [&](bool bGrey, int nShift) {
        std::string bytes = "P6\n30 20\n255\n";
        for (unsigned n = 0; n < kWidth * kHeight; ++n) {
            const Pixel& p = kPixels[(n + static_cast<unsigned>(nShift)) % std::size(kPixels)];
            bytes += bGrey ? std::string(3, static_cast<char>(p.grey)) : std::string{char(p.r), char(p.g), char(p.b)};
        }
        return bytes;
    };
    const std::string input = page(false, 0) + page(false, 1) + page(false, 2);
    for (bool bFromFile : {false, true}) {
        const Relayed relayed = Relay(input, kWidth, kHeight, bFromFile, {false, true, false, false}, {true, true, false, true});
        EXPECT_EQ(relayed.result.end, RelayEnd::kInputEnded) << relayed.result.error;
        EXPECT_EQ(relayed.pages, (std::vector<uint64_t>{0, 1, 2, 3}));
        EXPECT_TRUE(relayed.output == page(true, 0) + "P6\n30 20\n255\n" + std::string(kWidth * kHeight * 3, '\xFF') +
                                          page(false, 1) + page(true, 2));
    }
    const Relayed cut = Relay(input.substr(0, input.size() - 100), kWidth, kHeight, false, {}, {false, false, true});
    EXPECT_EQ(cut.result.end, RelayEnd::kBadInput);
    EXPECT_NE(cut.result.error.find("page 3 was cut short"), std::string::npos) << cut.result.error;
}

TEST(PageRelayTest, WrongOrCutPagesStopWithAReason) {
    struct Case {
        std::string input;
        uint64_t nPagesBefore;
        const char* pszReason;
    };
    const Case cases[] = {
        {Page(300, 200, 'a') + Page(301, 200, 'b'), 1, "not a 300 x 200 PPM page"},
        {Page(300, 200, 'a', "P5\n300 200\n255\n"), 0, "not a PPM page header"},
        // printfilter's own reader: what it would refuse is refused here, before it gets it
        {Page(300, 200, 'a', "P6  300 200\n255\n"), 0, "not a PPM page header"},
        {Page(300, 200, 'a', "P6\n300 200\n65535\n"), 0, "not a 300 x 200 PPM page"},
        {Page(300, 200, 'a') + Page(300, 200, 'b').substr(0, 5000), 1, "page 2 was cut short"},
        {"P6\n300 2", 0, "ended inside a page header"},
        {"P6\n#" + std::string(5000, 'x'), 0, "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        const Relayed relayed = Relay(c.input, 300, 200);
        EXPECT_EQ(relayed.result.end, RelayEnd::kBadInput);
        EXPECT_EQ(relayed.result.nPages, c.nPagesBefore);
        EXPECT_NE(relayed.result.error.find(c.pszReason), std::string::npos) << relayed.result.error;
    }
}

TEST(PageRelayTest, AnOutputThatWentAwayStopsTheRelay) {
    signal(SIGPIPE, SIG_IGN);  // as pdftokelvane has it
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);  // printfilter has ended
    const std::string input = Page(300, 200, 'a');
    std::thread writer([&] {
        (void)!write(in[1], input.data(), input.size());
        close(in[1]);
    });
    volatile sig_atomic_t cancelled = 0;
    const RelayResult result = RelayPages(in[0], out[1], 300, 200, [](uint64_t) {}, &cancelled);
    close(in[0]);  // lets a writer blocked on a full pipe go
    writer.join();
    close(out[1]);
    EXPECT_EQ(result.end, RelayEnd::kOutputClosed);
    EXPECT_EQ(result.nPages, 0u);
}

}  // namespace
