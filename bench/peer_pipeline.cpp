// The peer for the whole-process benchmark: reads the same PPM pages as printfilter and writes
// them as PWG raster with libcups's writer into a gzip stream with zlib at the filter's settings.
// Usage: peer_pipeline WIDTH HEIGHT [grey] < job.ppm > out.gz
#include <cups/raster.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/cups_pwg_header.h"

namespace {

z_stream g_zStream;
std::vector<unsigned char> g_output(1 << 18);

void Drain(int nFlush) {
    do {
        g_zStream.next_out = g_output.data();
        g_zStream.avail_out = static_cast<uInt>(g_output.size());
        deflate(&g_zStream, nFlush);
        std::fwrite(g_output.data(), 1, g_output.size() - g_zStream.avail_out, stdout);
    } while (g_zStream.avail_out == 0);
}

ssize_t CompressWrite(void*, unsigned char* pBuffer, size_t nLength) {
    g_zStream.next_in = pBuffer;
    g_zStream.avail_in = static_cast<uInt>(nLength);
    Drain(Z_NO_FLUSH);
    return static_cast<ssize_t>(nLength);
}

bool SkipPpmHeader(FILE* pInput) {
    int nTokens = 0;
    for (int c = std::getc(pInput); c != EOF; c = std::getc(pInput)) {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = std::getc(pInput);
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            if (++nTokens == 4) return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const unsigned nWidth = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned nHeight = static_cast<unsigned>(std::atoi(argv[2]));
    const bool bGrey = argc > 3 && std::strcmp(argv[3], "grey") == 0;
    deflateInit2(&g_zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);

    cups_page_header2_t header = CupsPwgHeader(nWidth, nHeight, bGrey);

    cups_raster_t* pRaster = cupsRasterOpenIO(CompressWrite, nullptr, CUPS_RASTER_WRITE_PWG);
    // One line at a time, as a streaming filter built on libcups would read it.
    std::vector<unsigned char> line(static_cast<size_t>(nWidth) * 3);
    std::vector<unsigned char> grey(nWidth);
    while (SkipPpmHeader(stdin)) {
        cupsRasterWriteHeader2(pRaster, &header);
        bool bEnded = false;
        for (unsigned y = 0; y < nHeight; ++y) {
            const size_t nRead = bEnded ? 0 : std::fread(line.data(), 1, line.size(), stdin);
            if (nRead < line.size()) bEnded = true;
            std::memset(line.data() + nRead, 0, line.size() - nRead);
            unsigned char* pLine = line.data();
            if (bGrey) {
                for (unsigned x = 0; x < nWidth; ++x) {
                    grey[x] = static_cast<unsigned char>((pLine[3 * x + 2] * 0.11 + pLine[3 * x + 1] * 0.59) + pLine[3 * x] * 0.3);
                }
                pLine = grey.data();
            }
            cupsRasterWritePixels(pRaster, pLine, header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(pRaster);
    g_zStream.avail_in = 0;
    Drain(Z_FINISH);
    deflateEnd(&g_zStream);
    return 0;
}
