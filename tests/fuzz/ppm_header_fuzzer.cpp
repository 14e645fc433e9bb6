// Fuzzes the PPM page header reader with whole input streams of pages.
#include <cstdint>
#include <cstdio>

#include "filter/ppm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) return 0;
    FILE* pFile = fmemopen(const_cast<uint8_t*>(pData), nSize, "rb");
    if (pFile == nullptr) return 0;
    // Headers separated by a few pixel bytes, as the job loop reads them.
    for (int nPage = 0; nPage < 64 && ReadPpmHeader(pFile) == 0; ++nPage) {
        uint8_t pixels[3];
        if (std::fread(pixels, 1, sizeof(pixels), pFile) == 0) break;
    }
    std::fclose(pFile);
    return 0;
}
