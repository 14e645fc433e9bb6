// The gzip stream of spooled pages: what reaches the printer is exactly zlib's compression of
// "RaS2" and the complete pages, however the pages cut the input; the spool files; writes to
// the printer that signals interrupt.
#include <gtest/gtest.h>

#include <zlib.h>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filter/output_stream.h"
#include "filter/printer_output.h"
#include "filter/spool_file.h"

namespace {

// zlib at the filter's settings, fed in pieces of nPiece bytes.
std::string Deflate(const std::string& data, size_t nPiece) {
    z_stream zStream{};
    deflateInit2(&zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[1024];
    for (size_t nPos = 0;;) {
        const size_t nTake = std::min(nPiece, data.size() - nPos);
        const bool bLast = nPos + nTake == data.size();
        zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + nPos));
        zStream.avail_in = static_cast<uInt>(nTake);
        nPos += nTake;
        do {
            zStream.next_out = reinterpret_cast<Bytef*>(buffer);
            zStream.avail_out = sizeof(buffer);
            deflate(&zStream, bLast ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, sizeof(buffer) - zStream.avail_out);
        } while (zStream.avail_out == 0);
        if (bLast) break;
    }
    deflateEnd(&zStream);
    return out;
}

std::string Noise(size_t nSize, unsigned nSeed) {
    std::mt19937 random(nSeed);
    std::string text(nSize, '\0');
    for (char& c : text) c = static_cast<char>(random() % 16);  // compressible, not trivially
    return text;
}

// Hands pages to the stream as the page operations do; nPadAfter > 0 queues the cancel padding
// after that many pages.
std::string StreamPages(const std::vector<std::string>& pages, size_t nPadAfter = 0, size_t nPadBytes = 0) {
    testing::internal::CaptureStdout();
    InitOutputStream();
    for (size_t i = 0; i < pages.size(); ++i) {
        SpoolFile spool;
        EXPECT_TRUE(spool.Create(i + 1));
        spool.Write(pages[i].data(), pages[i].size());
        EXPECT_TRUE(spool.Commit());
        SendSpoolFile(std::move(spool));
        if (i + 1 == nPadAfter) PadOutputStream(nPadBytes);
    }
    // A page that never completes is left out whole.
    SpoolFile incomplete;
    EXPECT_TRUE(incomplete.Create(pages.size() + 1));
    incomplete.Write("incomplete", 10);
    SendSpoolFile(std::move(incomplete));
    FinishOutputStream();
    return testing::internal::GetCapturedStdout();
}

TEST(OutputStreamTest, StreamIsZlibsCompressionOfTheCompletePagesInOrder) {
    const std::vector<std::string> pages = {Noise(700001, 1), "", Noise(1023, 2), Noise(300000, 3), Noise(2000000, 4)};
    const std::string stream = StreamPages(pages);
    std::string content = "RaS2";
    for (const std::string& page : pages) content += page;
    EXPECT_EQ(stream, Deflate(content, content.size()));
    // zlib gives the same bytes for input fed in 1 KiB blocks: the block size changes nothing.
    EXPECT_EQ(stream, Deflate(content, 1024));
}

// The cancel padding goes out raw after what the stream had written when it was queued;
// nothing of the pages is lost or moved around it.
TEST(OutputStreamTest, PaddingSitsBetweenCompressedBytesInOrder) {
    const std::vector<std::string> pages = {Noise(3000000, 5), Noise(1000, 6)};
    constexpr size_t kPad = 5768;
    const std::string stream = StreamPages(pages, 1, kPad);
    const std::string expected = Deflate("RaS2" + pages[0] + pages[1], 1 << 20);
    ASSERT_EQ(stream.size(), expected.size() + kPad);
    size_t nSame = 0;
    while (nSame < expected.size() && stream[nSame] == expected[nSame]) ++nSame;
    // Some compressed bytes of the first page were written ahead of the padding.
    EXPECT_GT(nSame, 0u);
    ASSERT_LE(nSame, expected.size());
    // Removing kPad zeros at the first difference (or a little before it, when compressed
    // zeros touch the padding) gives zlib's stream.
    bool bFound = false;
    for (size_t nAt = nSame - std::min<size_t>(nSame, 8); nAt <= nSame && !bFound; ++nAt) {
        bFound = stream.compare(nAt, kPad, std::string(kPad, '\0')) == 0 &&
                 stream.substr(0, nAt) + stream.substr(nAt + kPad) == expected;
    }
    EXPECT_TRUE(bFound);
}

// Pages handed over piece by piece while they are written, as the page operations do, with
// pages taken back out between them: one found blank (discarded), one never completed, one
// cancelled at the job's end. What reaches the printer is still zlib's compression of the pages
// that were sent, and only those.
TEST(OutputStreamTest, PagesCompressedAheadAndTakenBackLeaveZlibsStream) {
    struct Page {
        std::string bytes;
        enum { kSent, kDiscarded, kIncomplete } fate;
    };
    const std::vector<Page> pages = {{Noise(3000000, 11), Page::kSent},       {Noise(2500000, 12), Page::kDiscarded},
                                     {Noise(1500000, 13), Page::kSent},       {Noise(2000000, 14), Page::kIncomplete},
                                     {Noise(5000, 15), Page::kSent},          {Noise(1200000, 16), Page::kIncomplete}};
    testing::internal::CaptureStdout();
    InitOutputStream();
    std::string sent = "RaS2";
    for (size_t i = 0; i < pages.size(); ++i) {
        SpoolFile spool;
        ASSERT_TRUE(spool.Create(100 + i));
        for (size_t nPos = 0; nPos < pages[i].bytes.size(); nPos += 100000) {
            const std::string piece = pages[i].bytes.substr(nPos, 100000);
            ASSERT_TRUE(spool.Write(piece.data(), piece.size()));
            StreamSpoolProgress(spool);
        }
        if (pages[i].fate == Page::kDiscarded) spool.Discard();
        if (pages[i].fate == Page::kSent) {
            ASSERT_TRUE(spool.Commit());
            StreamSpoolProgress(spool);
            sent += pages[i].bytes;
        }
        SendSpoolFile(std::move(spool));
    }
    FinishOutputStream();
    const std::string stream = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stream == Deflate(sent, 1 << 20)) << stream.size() << " bytes";
}

// Spool files are removed once sent, and an uncommitted one never reaches the stream.
TEST(SpoolFileTest, CommitDecidesWhatIsSentAndTheFileGoesAway) {
    SpoolFile spool;
    ASSERT_TRUE(spool.Create(77));
    const std::string path = spool.Path();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(spool.Write("0123456789", 10));
    EXPECT_EQ(spool.CommittedBytes(), 0u);
    ASSERT_TRUE(spool.Commit());
    EXPECT_EQ(spool.CommittedBytes(), 10u);
    char buffer[16] = {};
    EXPECT_EQ(spool.ReadCommitted(4, buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    spool.Discard();
    EXPECT_EQ(spool.CommittedBytes(), 0u);
    SpoolFile moved = std::move(spool);
    EXPECT_FALSE(spool.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.CloseAndRemove();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A SIGALRM every millisecond while a reader takes the data slowly: every interrupted write
// goes on, and every byte arrives in order.
TEST(PrinterOutputTest, InterruptedWritesToASlowReaderLoseNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int nSavedStdout = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    const std::string data = Noise(3 << 20, 9);
    std::string received;
    std::thread reader([&] {
        // The alarms are meant for the writer; one that lands here anyway only repeats the read.
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        char buffer[16384];
        for (;;) {
            const ssize_t nRead = read(fds[0], buffer, sizeof(buffer));
            if (nRead < 0 && errno == EINTR) continue;
            if (nRead <= 0) break;
            received.append(buffer, static_cast<size_t>(nRead));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked write returns early
    sigaction(SIGALRM, &action, &previous);
    itimerval timer{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    const int nWritten = WriteToPrinter(data.data(), data.size());
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    dup2(nSavedStdout, STDOUT_FILENO);
    close(nSavedStdout);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(nWritten, 1);
    EXPECT_FALSE(PrinterOutputFailed());
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

}  // namespace
