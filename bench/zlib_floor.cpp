// The compression floor: zlib alone deflating a file at the filter's settings (level -1,
// method 8, window bits 31, memory level 8, default strategy), output discarded.
// Usage: zlib_floor FILE
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* pFile = std::fopen(argv[1], "rb");
    if (pFile == nullptr) return 1;
    z_stream zStream{};
    deflateInit2(&zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> input(1 << 18), output(1 << 18);
    unsigned long long nCompressed = 0;
    for (;;) {
        const size_t nRead = std::fread(input.data(), 1, input.size(), pFile);
        const int nFlush = nRead < input.size() ? Z_FINISH : Z_NO_FLUSH;
        zStream.next_in = input.data();
        zStream.avail_in = static_cast<uInt>(nRead);
        do {
            zStream.next_out = output.data();
            zStream.avail_out = static_cast<uInt>(output.size());
            deflate(&zStream, nFlush);
            nCompressed += output.size() - zStream.avail_out;
        } while (zStream.avail_out == 0);
        if (nFlush == Z_FINISH) break;
    }
    deflateEnd(&zStream);
    std::fclose(pFile);
    std::printf("%llu\n", nCompressed);
    return 0;
}
