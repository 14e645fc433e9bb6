// Splitting and decoding the printer stream with zlib and libcups.
#include "tests/support/stream_readback.h"

#include <cups/raster.h>
#include <zlib.h>

#include <cstring>

namespace testing_support {

namespace {

constexpr const char* kHeaderEnd = "@PJL ENTER LANGUAGE=PWGRASTER\n";

struct MemoryReader {
    const std::string* pData;
    size_t nPos;
};

ssize_t ReadFromMemory(void* pContext, unsigned char* pBuffer, size_t nLength) {
    auto* pReader = static_cast<MemoryReader*>(pContext);
    const size_t nTake = std::min(nLength, pReader->pData->size() - pReader->nPos);
    std::memcpy(pBuffer, pReader->pData->data() + pReader->nPos, nTake);
    pReader->nPos += nTake;
    return static_cast<ssize_t>(nTake);
}

}  // namespace

PrinterStream SplitPrinterStream(const std::string& output) {
    PrinterStream stream;
    const size_t nHeaderEnd = output.find(kHeaderEnd);
    if (nHeaderEnd == std::string::npos) {
        stream.error = "no PJL header end";
        return stream;
    }
    const size_t nGzipStart = nHeaderEnd + std::strlen(kHeaderEnd);
    stream.pjlHeader = output.substr(0, nGzipStart);

    z_stream zStream{};
    if (inflateInit2(&zStream, 16 + MAX_WBITS) != Z_OK) {
        stream.error = "inflateInit2 failed";
        return stream;
    }
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(output.data() + nGzipStart));
    zStream.avail_in = static_cast<uInt>(output.size() - nGzipStart);
    std::vector<char> buffer(1 << 20);
    int nResult = Z_OK;
    while (nResult == Z_OK) {
        zStream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zStream.avail_out = static_cast<uInt>(buffer.size());
        nResult = inflate(&zStream, Z_NO_FLUSH);
        stream.raster.append(buffer.data(), buffer.size() - zStream.avail_out);
    }
    const size_t nConsumed = output.size() - nGzipStart - zStream.avail_in;
    inflateEnd(&zStream);
    if (nResult != Z_STREAM_END) {
        stream.error = "gzip member incomplete or corrupt (zlib " + std::to_string(nResult) + ")";
        return stream;
    }
    stream.compressed = output.substr(nGzipStart, nConsumed);
    stream.trailer = output.substr(nGzipStart + nConsumed);
    stream.bValid = true;
    return stream;
}

PrinterStream SplitCancelledStream(const std::string& output, size_t* pnPaddingAt) {
    const size_t nHeaderEnd = output.find(kHeaderEnd);
    PrinterStream stream;
    if (nHeaderEnd == std::string::npos) {
        stream.error = "no PJL header end";
        return stream;
    }
    const size_t nGzipStart = nHeaderEnd + std::strlen(kHeaderEnd);
    // Taking kCancelPadding zeros out anywhere in a longer run of zeros gives the same bytes, so
    // trying the start of every long enough run is enough.
    for (size_t nRunStart = output.find('\0', nGzipStart); nRunStart != std::string::npos;) {
        size_t nRunEnd = output.find_first_not_of('\0', nRunStart);
        if (nRunEnd == std::string::npos) nRunEnd = output.size();
        if (nRunEnd - nRunStart >= kCancelPadding) {
            stream = SplitPrinterStream(output.substr(0, nRunStart) + output.substr(nRunStart + kCancelPadding));
            if (stream.bValid) {
                if (pnPaddingAt != nullptr) *pnPaddingAt = nRunStart - nGzipStart;
                return stream;
            }
        }
        nRunStart = output.find('\0', nRunEnd);
    }
    stream = PrinterStream();
    stream.error = "no run of " + std::to_string(kCancelPadding) + " zeros whose removal leaves a whole stream";
    return stream;
}

PrinterStream SplitStreamOfCancelledJob(const std::string& output) {
    PrinterStream stream = SplitPrinterStream(output);
    return stream.bValid ? stream : SplitCancelledStream(output);
}

bool ReadPwgPages(const std::string& raster, std::vector<RasterPage>* pPages, std::string* pError) {
    MemoryReader reader{&raster, 0};
    cups_raster_t* pRaster = cupsRasterOpenIO(ReadFromMemory, &reader, CUPS_RASTER_READ);
    if (pRaster == nullptr) {
        *pError = "cupsRasterOpenIO refused the stream";
        return false;
    }
    pPages->clear();
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(pRaster, &header)) {
        RasterPage page;
        page.nWidth = header.cupsWidth;
        page.nHeight = header.cupsHeight;
        page.nBitsPerPixel = header.cupsBitsPerPixel;
        page.nBytesPerLine = header.cupsBytesPerLine;
        page.nColorSpace = header.cupsColorSpace;
        page.nNumColors = header.cupsNumColors;
        page.nPageWidthPoints = header.PageSize[0];
        page.nPageHeightPoints = header.PageSize[1];
        page.nResolution = header.HWResolution[0];
        page.pixels.resize(static_cast<size_t>(page.nHeight) * page.nBytesPerLine);
        for (unsigned nLine = 0; nLine < page.nHeight; ++nLine) {
            if (cupsRasterReadPixels(pRaster, page.pixels.data() + static_cast<size_t>(nLine) * page.nBytesPerLine,
                                     page.nBytesPerLine) != page.nBytesPerLine) {
                *pError = "page " + std::to_string(pPages->size() + 1) + " line " + std::to_string(nLine) + " unreadable";
                cupsRasterClose(pRaster);
                return false;
            }
        }
        pPages->push_back(std::move(page));
    }
    cupsRasterClose(pRaster);
    if (reader.nPos != raster.size()) {
        *pError = "bytes left after the last page";
        return false;
    }
    return true;
}

}  // namespace testing_support
