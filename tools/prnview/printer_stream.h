// Parsing a printer stream that printfilter wrote: PJL header, gzip member of PWG raster, PJL
// trailer. Independent of the filter's own code, so it can check it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PwgPage {
    uint32_t nWidth = 0, nHeight = 0, nBitsPerPixel = 0, nBytesPerLine = 0, nColorSpace = 0, nNumColors = 0;
    uint32_t nResolutionX = 0, nResolutionY = 0, nPageWidth = 0, nPageHeight = 0;
    uint64_t nEncodedLines = 0;   // encoded lines (each stands for 1 to 256 lines)
    uint64_t nEncodedBytes = 0;   // bytes of the page in the raster stream, header included
    std::vector<uint8_t> pixels;  // nHeight * nBytesPerLine, when asked for
};

struct PrinterJob {
    std::string pjlHeader;
    std::string jobSettingLog;
    uint64_t nCompressedBytes = 0;
    uint64_t nRasterBytes = 0;
    std::vector<PwgPage> pages;
    std::string trailer;
};

// Parses the stream. Returns false with a message naming the byte offset of the fault.
bool ParsePrinterStream(const std::string& data, bool bKeepPixels, PrinterJob* pJob, std::string* pError);
