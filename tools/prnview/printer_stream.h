// Parsing a printer stream that printfilter wrote: PJL header, gzip member of PWG raster, PJL
// trailer. Independent of the filter's own code, so it can check it. The stream is read and
// inflated piece by piece and pages go to their sink line by line, so memory stays the same
// whatever the stream holds; the limits below refuse what no real job can be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct PwgPage {
    uint32_t nWidth = 0, nHeight = 0, nBitsPerPixel = 0, nBytesPerLine = 0, nColorSpace = 0, nNumColors = 0;
    uint32_t nResolutionX = 0, nResolutionY = 0, nPageWidth = 0, nPageHeight = 0;
    uint64_t nEncodedLines = 0;   // encoded lines (each stands for 1 to 256 lines)
    uint64_t nEncodedBytes = 0;   // bytes of the page in the raster stream, header included
};

struct PrinterJob {
    std::string pjlHeader;
    std::string jobSettingLog;
    uint64_t nCompressedBytes = 0;
    uint64_t nRasterBytes = 0;
    std::vector<PwgPage> pages;
    std::string trailer;
};

// The largest medium the printers take is 11 x 17 inches; at 1200 dpi its long edge is 20400
// pixels, and a page may lie either way.
constexpr uint32_t kMaxPageSide = 17 * 1200;

// What a stream may hold before it is refused as malformed.
struct StreamLimits {
    uint32_t nMaxSide = kMaxPageSide;           // width and height of a page, in pixels
    uint32_t nMaxPages = 100000;                // pages in one stream: 999 copies of 100 pages
    uint64_t nMaxRawBytes = uint64_t{1} << 36;  // 64 GiB: the pixels expanded for a sink, all pages together
                                                // (600 A4 colour pages at 600 dpi)
    size_t nMaxPjlBytes = 65536;                // the PJL header, and the PJL trailer
};

// Where the stream's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to nSize bytes into pBuffer; returns how many, 0 at the end or on a failure.
    virtual size_t Read(uint8_t* pBuffer, size_t nSize) = 0;
    // True when the last Read stopped on a read error rather than the end.
    virtual bool Failed() const = 0;
};

// A stream held in memory.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* pData, size_t nSize) : pData_(pData), nSize_(nSize) {}
    size_t Read(uint8_t* pBuffer, size_t nSize) override;
    bool Failed() const override { return false; }

private:
    const uint8_t* pData_;
    size_t nSize_;
    size_t nPos_ = 0;
};

// A stream read from an open file (not owned).
class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* pFile) : pFile_(pFile) {}
    size_t Read(uint8_t* pBuffer, size_t nSize) override;
    bool Failed() const override { return std::ferror(pFile_) != 0; }

private:
    std::FILE* pFile_;
};

// Receives every page's lines, top to bottom, when the pixels are wanted.
class PageSink {
public:
    virtual ~PageSink() = default;
    // nIndex counts from 0. Each returns false with *pError set when the page cannot be kept.
    virtual bool BeginPage(const PwgPage& page, size_t nIndex, std::string* pError) = 0;
    virtual bool WriteLine(const uint8_t* pLine, std::string* pError) = 0;
    virtual bool EndPage(std::string* pError) = 0;
    // The page in progress will not be finished (the stream is malformed further on).
    virtual void AbandonPage() = 0;
};

enum class ParseOutcome {
    kParsed,
    kMalformed,    // the message names the byte offset of the fault
    kReadFailed,   // the source could not be read
    kSinkFailed,   // the sink could not keep a page
};

// Parses the stream from source into *pJob; with a sink, hands it every page's lines. On any
// outcome but kParsed, *pError says what went wrong.
ParseOutcome ParsePrinterStream(ByteSource& source, const StreamLimits& limits, PageSink* pSink, PrinterJob* pJob,
                                std::string* pError);

// "F230403623" and 68 hexadecimal digits: the log printfilter writes.
constexpr size_t kJobSettingLogSize = 78;
constexpr const char* kJobSettingLogPrefix = "F230403623";
