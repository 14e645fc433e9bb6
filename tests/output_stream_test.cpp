// The gzip stream of spooled pages: what reaches the printer is exactly zlib's compression of
// "RaS2" and the complete pages, however the pages cut the input.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "output_stream.h"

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

TEST(OutputStreamTest, StreamIsZlibsCompressionOfTheCompletePagesInOrder) {
    const std::string pages[] = {Noise(700001, 1), "", Noise(1023, 2), Noise(300000, 3)};
    testing::internal::CaptureStdout();
    InitOutputStream();
    for (size_t i = 0; i < std::size(pages); ++i) {
        ASSERT_TRUE(StartPageSpool(i + 1));
        SendPreviousPageSpool();
        WritePageSpool(pages[i].data(), pages[i].size());
        CommitPageSpool(true, i + 1);
    }
    // A page that never completes is left out whole.
    ASSERT_TRUE(StartPageSpool(5));
    SendPreviousPageSpool();
    WritePageSpool("incomplete", 10);
    testing::internal::CaptureStderr();
    CommitPageSpool(false, 5);
    testing::internal::GetCapturedStderr();
    FinishOutputStream();
    const std::string stream = testing::internal::GetCapturedStdout();

    const std::string content = "RaS2" + pages[0] + pages[1] + pages[2] + pages[3];
    EXPECT_EQ(stream, Deflate(content, content.size()));
    // zlib gives the same bytes for input fed in 1 KiB blocks: the block size changes nothing.
    EXPECT_EQ(stream, Deflate(content, 1024));
    EXPECT_EQ(DroppedPageCount(), 1u);
}

}  // namespace
