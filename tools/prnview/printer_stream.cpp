// Printer stream parser: PJL framing, gzip (zlib) and the PWG raster line format.
#include "printer_stream.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr const char* kHeaderEnd = "@PJL ENTER LANGUAGE=PWGRASTER\n";
constexpr const char* kLogKey = "@PJL JOBSETTINGLOG DRIVER=";
constexpr size_t kPwgHeaderSize = 1796;

uint32_t BigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool Fail(std::string* pError, const std::string& where, uint64_t nOffset, const std::string& what) {
    *pError = "malformed " + where + " at byte " + std::to_string(nOffset) + ": " + what;
    return false;
}

bool Inflate(const std::string& data, size_t nStart, std::string* pRaster, size_t* pConsumed, std::string* pError) {
    z_stream zStream{};
    if (inflateInit2(&zStream, 16 + MAX_WBITS) != Z_OK) return Fail(pError, "stream", nStart, "zlib cannot start");
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + nStart));
    zStream.avail_in = static_cast<uInt>(data.size() - nStart);
    std::string buffer(1 << 20, '\0');
    int nResult = Z_OK;
    while (nResult == Z_OK) {
        zStream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zStream.avail_out = static_cast<uInt>(buffer.size());
        nResult = inflate(&zStream, Z_NO_FLUSH);
        pRaster->append(buffer.data(), buffer.size() - zStream.avail_out);
    }
    const size_t nFaultAt = data.size() - zStream.avail_in;
    const std::string message = zStream.msg != nullptr ? zStream.msg : "stream ends early";
    inflateEnd(&zStream);
    if (nResult != Z_STREAM_END) return Fail(pError, "gzip stream", nFaultAt, message);
    *pConsumed = nFaultAt - nStart;
    return true;
}

// Decodes one page's lines starting at *pPos of the raster stream.
bool DecodeLines(const std::string& raster, size_t* pPos, PwgPage* pPage, bool bKeepPixels, std::string* pError) {
    const auto* pData = reinterpret_cast<const uint8_t*>(raster.data());
    const unsigned nUnit = pPage->nBitsPerPixel / 8;
    if (nUnit == 0 || pPage->nBytesPerLine % nUnit != 0 || pPage->nBytesPerLine == 0) {
        return Fail(pError, "raster", *pPos, "unsupported bits per pixel or bytes per line");
    }
    std::vector<uint8_t> line(pPage->nBytesPerLine);
    uint64_t nLines = 0;
    size_t nPos = *pPos;
    while (nLines < pPage->nHeight) {
        if (nPos >= raster.size()) return Fail(pError, "raster", nPos, "page ends after " + std::to_string(nLines) + " lines");
        const unsigned nRepeat = pData[nPos++] + 1u;
        size_t nFilled = 0;
        while (nFilled < line.size()) {
            if (nPos >= raster.size()) return Fail(pError, "raster", nPos, "line ends early");
            const size_t nCountAt = nPos;
            const uint8_t nCount = pData[nPos++];
            if (nCount == 128) return Fail(pError, "raster", nCountAt, "run count 128");
            const bool bRepeat = nCount < 128;
            const size_t nUnits = bRepeat ? nCount + 1u : 257u - nCount;
            const size_t nSource = bRepeat ? nUnit : nUnits * nUnit;
            if (nFilled + nUnits * nUnit > line.size()) return Fail(pError, "raster", nCountAt, "run past the line's end");
            if (nPos + nSource > raster.size()) return Fail(pError, "raster", nPos, "run cut short");
            for (size_t i = 0; i < (bRepeat ? nUnits : 1); ++i) {
                std::memcpy(line.data() + nFilled, pData + nPos, nSource);
                nFilled += nSource;
            }
            nPos += nSource;
        }
        if (nLines + nRepeat > pPage->nHeight) return Fail(pError, "raster", nPos, "more lines than the page height");
        if (bKeepPixels) {
            for (unsigned i = 0; i < nRepeat; ++i) pPage->pixels.insert(pPage->pixels.end(), line.begin(), line.end());
        }
        nLines += nRepeat;
        ++pPage->nEncodedLines;
    }
    *pPos = nPos;
    return true;
}

bool ParseRaster(const std::string& raster, bool bKeepPixels, PrinterJob* pJob, std::string* pError) {
    if (raster.compare(0, 4, "RaS2") != 0) return Fail(pError, "raster", 0, "no \"RaS2\" sync word");
    const auto* pData = reinterpret_cast<const uint8_t*>(raster.data());
    size_t nPos = 4;
    while (nPos < raster.size()) {
        const size_t nStart = nPos;
        if (raster.size() - nPos < kPwgHeaderSize) return Fail(pError, "raster", nPos, "page header cut short");
        if (raster.compare(nPos, 10, std::string("PwgRaster\0", 10)) != 0) {
            return Fail(pError, "raster", nPos, "page header does not start with \"PwgRaster\"");
        }
        const uint8_t* pHeader = pData + nPos;
        PwgPage page;
        page.nResolutionX = BigEndian(pHeader + 276);
        page.nResolutionY = BigEndian(pHeader + 280);
        page.nPageWidth = BigEndian(pHeader + 352);
        page.nPageHeight = BigEndian(pHeader + 356);
        page.nWidth = BigEndian(pHeader + 372);
        page.nHeight = BigEndian(pHeader + 376);
        page.nBitsPerPixel = BigEndian(pHeader + 388);
        page.nBytesPerLine = BigEndian(pHeader + 392);
        page.nColorSpace = BigEndian(pHeader + 400);
        page.nNumColors = BigEndian(pHeader + 420);
        if (static_cast<uint64_t>(page.nWidth) * page.nBitsPerPixel / 8 != page.nBytesPerLine) {
            return Fail(pError, "raster", nPos + 392, "bytes per line do not match width and bits per pixel");
        }
        nPos += kPwgHeaderSize;
        if (!DecodeLines(raster, &nPos, &page, bKeepPixels, pError)) return false;
        page.nEncodedBytes = nPos - nStart;
        pJob->pages.push_back(std::move(page));
    }
    return true;
}

}  // namespace

bool ParsePrinterStream(const std::string& data, bool bKeepPixels, PrinterJob* pJob, std::string* pError) {
    if (data.compare(0, 9, "\033%-12345X") != 0) return Fail(pError, "PJL header", 0, "no Universal Exit Language");
    const size_t nHeaderEnd = data.find(kHeaderEnd);
    if (nHeaderEnd == std::string::npos) return Fail(pError, "PJL header", data.size(), "no \"ENTER LANGUAGE=PWGRASTER\"");
    const size_t nGzipStart = nHeaderEnd + std::strlen(kHeaderEnd);
    pJob->pjlHeader = data.substr(0, nGzipStart);
    const size_t nLog = pJob->pjlHeader.find(kLogKey);
    if (nLog != std::string::npos) {
        const size_t nLogStart = nLog + std::strlen(kLogKey);
        pJob->jobSettingLog = pJob->pjlHeader.substr(nLogStart, pJob->pjlHeader.find('\n', nLogStart) - nLogStart);
    }
    std::string raster;
    size_t nConsumed = 0;
    if (!Inflate(data, nGzipStart, &raster, &nConsumed, pError)) return false;
    pJob->nCompressedBytes = nConsumed;
    pJob->nRasterBytes = raster.size();
    pJob->trailer = data.substr(nGzipStart + nConsumed);
    if (pJob->trailer.compare(0, 9, "\033%-12345X") != 0 || pJob->trailer.size() < 19 ||
        pJob->trailer.compare(pJob->trailer.size() - 10, 10, "\033%-12345X\n") != 0) {
        return Fail(pError, "PJL trailer", nGzipStart + nConsumed, "not UEL ... UEL and a line feed");
    }
    std::string rasterError;
    if (!ParseRaster(raster, bKeepPixels, pJob, &rasterError)) {
        *pError = rasterError + " of the decompressed raster (gzip member at byte " + std::to_string(nGzipStart) + ")";
        return false;
    }
    return true;
}
