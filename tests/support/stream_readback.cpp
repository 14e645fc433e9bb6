// Splitting and decoding the printer stream with zlib and libcups.
#include "tests/support/stream_readback.h"

#include <cups/raster.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace testing_support {

namespace {

// Cuts captured printer output into PJL header, gzip member and trailer, and hands raster pages to
// a callback one at a time. The split functions find the header's last line, inflate from the byte
// after it and take what zlib left unread as the trailer; the cancelled-job variant repeats that
// split on copies with one stretch of zeros removed. For pages, libcups pulls bytes through a read
// callback from a source that copies from memory or inflates, and the same source is asked
// afterwards whether anything is left. Failures come back as a reason string.
constexpr const char* kHeaderEnd = "@PJL ENTER LANGUAGE=PWGRASTER\n";

// The raster for libcups's reader: from memory, or inflated from a gzip member as it is read,
// so that a long job's pages never sit in memory all at once.
struct RasterSource {
    const std::string* pData;
    // Advances only for a raw source; with gzip the position lives in zStream's next_in and
    // avail_in.
    size_t nPos = 0;
    bool bGzip = false;
    z_stream zStream{};
    // The last inflate result, kept between reads: anything but Z_OK makes later reads return 0
    // without calling zlib again.
    int nInflate = Z_OK;
};

// libcups takes 0 as the end of input. A corrupt member also gives 0 here, so the caller has to
// look at nInflate to tell the two apart.
ssize_t ReadRaster(void* pContext, unsigned char* pBuffer, size_t nLength) {
    auto* pSource = static_cast<RasterSource*>(pContext);
    if (!pSource->bGzip) {
        const size_t nTake = std::min(nLength, pSource->pData->size() - pSource->nPos);
        std::memcpy(pBuffer, pSource->pData->data() + pSource->nPos, nTake);
        pSource->nPos += nTake;
        return static_cast<ssize_t>(nTake);
    }
    if (pSource->nInflate != Z_OK) return 0;
    z_stream& zStream = pSource->zStream;
    zStream.next_out = pBuffer;
    zStream.avail_out = static_cast<uInt>(std::min<size_t>(nLength, 1 << 30));
    // inflate can use up input, such as the gzip header, without producing a byte. Returning 0
    // then would look like the end, so the loop goes on until at least one byte comes out or the
    // result changes. A short count is fine: asked for 100 with 40 produced, it returns 40.
    const uInt nAsked = zStream.avail_out;
    while (zStream.avail_out == nAsked && pSource->nInflate == Z_OK) pSource->nInflate = inflate(&zStream, Z_NO_FLUSH);
    return static_cast<ssize_t>(nAsked - zStream.avail_out);
}

// Whether the source holds nothing after what libcups read.
bool SourceAtEnd(RasterSource* pSource) {
    if (!pSource->bGzip) return pSource->nPos == pSource->pData->size();
    unsigned char byte;
    // The last pixel can arrive while zlib still reports Z_OK, with the member's checksum unread.
    // Asking for one more byte drives zlib through to Z_STREAM_END, or shows that there is more
    // content.
    return ReadRaster(pSource, &byte, 1) == 0 && pSource->nInflate == Z_STREAM_END;
}

}  // namespace

PrinterStream SplitPrinterStream(const std::string& output, bool bKeepRaster) {
    PrinterStream stream;
    const size_t nHeaderEnd = output.find(kHeaderEnd);
    if (nHeaderEnd == std::string::npos) {
        stream.error = "no PJL header end";
        return stream;
    }
    const size_t nGzipStart = nHeaderEnd + std::strlen(kHeaderEnd);
    stream.pjlHeader = output.substr(0, nGzipStart);

    z_stream zStream{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its CRC and length.
    if (inflateInit2(&zStream, 16 + MAX_WBITS) != Z_OK) {
        stream.error = "inflateInit2 failed";
        return stream;
    }
    zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(output.data() + nGzipStart));
    zStream.avail_in = static_cast<uInt>(output.size() - nGzipStart);
    std::vector<char> buffer(1 << 20);
    int nResult = Z_OK;
    // A truncated member ends the loop too: once the input runs out, inflate makes no progress and
    // returns Z_BUF_ERROR.
    while (nResult == Z_OK) {
        zStream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        zStream.avail_out = static_cast<uInt>(buffer.size());
        nResult = inflate(&zStream, Z_NO_FLUSH);
        if (bKeepRaster) stream.raster.append(buffer.data(), buffer.size() - zStream.avail_out);
    }
    // With 1000 bytes of output, a header of 100 and 50 left in avail_in, the member is 850 bytes
    // long and the trailer starts at 950.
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
        // A run of 6000 zeros qualifies and keeps 232 of them after the cut; a shorter run than
        // the padding cannot contain it and is skipped without inflating anything.
        if (nRunEnd - nRunStart >= kCancelPadding) {
            stream = SplitPrinterStream(output.substr(0, nRunStart) + output.substr(nRunStart + kCancelPadding));
            if (stream.bValid) {
                if (pnPaddingAt != nullptr) *pnPaddingAt = nRunStart - nGzipStart;
                return stream;
            }
        }
        nRunStart = output.find('\0', nRunEnd);
    }
    // Drops whatever the last failed attempt left in the result.
    stream = PrinterStream();
    stream.error = "no run of " + std::to_string(kCancelPadding) + " zeros whose removal leaves a whole stream";
    return stream;
}

// The plain split goes first, so a stream that is already whole keeps its long runs of zeros. If
// both fail, the error is the one from the search for padding.
PrinterStream SplitStreamOfCancelledJob(const std::string& output) {
    PrinterStream stream = SplitPrinterStream(output);
    return stream.bValid ? stream : SplitCancelledStream(output);
}

bool ForEachPwgPage(const std::string& data, bool bGzip, const std::function<bool(const RasterPage&)>& onPage,
                    std::string* pError) {
    RasterSource source{&data};
    source.bGzip = bGzip;
    if (bGzip) {
        if (inflateInit2(&source.zStream, 16 + MAX_WBITS) != Z_OK) {
            *pError = "inflateInit2 failed";
            return false;
        }
        source.zStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        source.zStream.avail_in = static_cast<uInt>(data.size());
    }
    // Every return after the inflate setup goes through here, so zlib's state is freed exactly
    // once, and not at all for a raw source.
    const auto finish = [&](bool bOk) {
        if (bGzip) inflateEnd(&source.zStream);
        return bOk;
    };
    cups_raster_t* pRaster = cupsRasterOpenIO(ReadRaster, &source, CUPS_RASTER_READ);
    if (pRaster == nullptr) {
        *pError = "cupsRasterOpenIO refused the stream";
        return finish(false);
    }
    cups_page_header2_t header;
    // One page object serves the whole stream; a callback that wants to keep a page must copy it.
    RasterPage page;
    size_t nPages = 0;
    // The loop ends at the end of the stream and also at a header libcups cannot read, hence the
    // check for leftover bytes below.
    while (cupsRasterReadHeader2(pRaster, &header)) {
        page.nWidth = header.cupsWidth;
        page.nHeight = header.cupsHeight;
        page.nBitsPerPixel = header.cupsBitsPerPixel;
        page.nBytesPerLine = header.cupsBytesPerLine;
        page.nColorSpace = header.cupsColorSpace;
        page.nNumColors = header.cupsNumColors;
        page.nPageWidthPoints = header.PageSize[0];
        page.nPageHeightPoints = header.PageSize[1];
        page.nResolution = header.HWResolution[0];
        // Widened before multiplying, so a large page does not overflow 32 bits.
        page.pixels.resize(static_cast<size_t>(page.nHeight) * page.nBytesPerLine);
        ++nPages;
        for (unsigned nLine = 0; nLine < page.nHeight; ++nLine) {
            if (cupsRasterReadPixels(pRaster, page.pixels.data() + static_cast<size_t>(nLine) * page.nBytesPerLine,
                                     page.nBytesPerLine) != page.nBytesPerLine) {
                *pError = "page " + std::to_string(nPages) + " line " + std::to_string(nLine) + " unreadable";
                cupsRasterClose(pRaster);
                return finish(false);
            }
        }
        // Stopping early counts as success and skips the leftover check, since unread pages are
        // expected then.
        if (!onPage(page)) {
            cupsRasterClose(pRaster);
            return finish(true);
        }
    }
    cupsRasterClose(pRaster);
    if (!SourceAtEnd(&source)) {
        *pError = bGzip && source.nInflate != Z_OK && source.nInflate != Z_STREAM_END
                      ? "gzip member incomplete or corrupt (zlib " + std::to_string(source.nInflate) + ")"
                      : "bytes left after the last page";
        return finish(false);
    }
    return finish(true);
}

// Copies each page, so all pixels are in memory together. After a failure the pages read before it
// stay in the vector.
bool ReadPwgPages(const std::string& raster, std::vector<RasterPage>* pPages, std::string* pError) {
    pPages->clear();
    return ForEachPwgPage(raster, false, [pPages](const RasterPage& page) {
        pPages->push_back(page);
        return true;
    }, pError);
}

}  // namespace testing_support
