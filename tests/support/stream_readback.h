// Reading back what the filter sent to the printer: the PJL header, the gzip member (inflated
// with zlib) and the trailer, and the PWG pages read with libcups's own raster reader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct PrinterStream {
    bool bValid = false;     // header, one complete gzip member and trailer found
    std::string error;       // why not
    std::string pjlHeader;   // up to and including "@PJL ENTER LANGUAGE=PWGRASTER\n"
    std::string compressed;  // the gzip member
    std::string raster;      // its content
    std::string trailer;     // everything after the member
};

// Splits the filter's standard output. Without bKeepRaster the member is checked but its
// content is not kept (raster stays empty): a long colour job inflates to gigabytes.
PrinterStream SplitPrinterStream(const std::string& output, bool bKeepRaster = true);

// The zero bytes a cancelled job sends ahead of the stream's end.
constexpr size_t kCancelPadding = 5768;

// Splits a cancelled job's output. The padding goes out raw wherever the compressed stream had
// got to, so it may sit anywhere after the PJL header, inside the gzip member: the run of zeros
// whose removal leaves a whole stream is taken out. *pnPaddingAt (when given) receives where it
// was, counted from the end of the PJL header.
PrinterStream SplitCancelledStream(const std::string& output, size_t* pnPaddingAt = nullptr);

// Splits the output of a job that was cancelled at some moment the test does not control. The
// filter pads the stream only when the cancel finds it within a page; between pages it ignores
// the signal and, once its input ends, ends the job as a whole stream of the pages it printed.
PrinterStream SplitStreamOfCancelledJob(const std::string& output);

struct RasterPage {
    unsigned nWidth = 0, nHeight = 0, nBitsPerPixel = 0, nBytesPerLine = 0, nColorSpace = 0, nNumColors = 0;
    unsigned nPageWidthPoints = 0, nPageHeightPoints = 0, nResolution = 0;
    std::vector<uint8_t> pixels;  // nHeight * nBytesPerLine
};

// Reads the pages of a PWG raster stream with libcups one at a time, holding one page's pixels:
// the raster itself or, with bGzip, the gzip member holding it, inflated as it is read. onPage
// returns false to stop early. Returns false, with a reason, when libcups refuses the stream or
// bytes are left after its last page.
bool ForEachPwgPage(const std::string& data, bool bGzip, const std::function<bool(const RasterPage&)>& onPage,
                    std::string* pError);

// Reads every page of a PWG raster stream ("RaS2" and pages) with libcups. Returns false, with
// a reason, when libcups refuses the stream.
bool ReadPwgPages(const std::string& raster, std::vector<RasterPage>* pPages, std::string* pError);

}  // namespace testing_support
