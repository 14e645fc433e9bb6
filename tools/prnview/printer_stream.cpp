// Printer stream parser: PJL framing, gzip (zlib) and the PWG raster line format, read piece by
// piece with a fixed amount of memory.
#include "tools/prnview/printer_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "filter/pwg_header_layout.h"

namespace {

// Nine bytes: the escape character and eight more. kUelSize has to follow any change here.
constexpr const char* kUel = "\033%-12345X";
constexpr size_t kUelSize = 9;
constexpr const char* kHeaderEnd = "@PJL ENTER LANGUAGE=PWGRASTER\n";
constexpr const char* kLogKey = "@PJL JOBSETTINGLOG DRIVER=";
constexpr size_t kBufferSize = 65536;

// The bytes are widened before shifting, since a top byte of 0x80 or more would overflow a signed
// int. Bytes 00 00 02 58 give 600.
uint32_t BigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

std::string Malformed(const std::string& where, uint64_t nOffset, const std::string& what) {
    return "malformed " + where + " at byte " + std::to_string(nOffset) + ": " + what;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The file's bytes through a fixed buffer, with the offset of the next unread byte.
class InputBuffer {
public:
    explicit InputBuffer(ByteSource& source) : source_(source), buffer_(kBufferSize) {}

    // Makes at least one unread byte available; false at the end of the file or on a read error.
    bool Fill() {
        // Nothing is read while unread bytes remain, so the buffer's contents stay put until they
        // are consumed. RasterReader depends on this, as zlib keeps a pointer into the buffer
        // between calls.
        if (nBegin_ < nEnd_) return true;
        nBegin_ = 0;
        nEnd_ = source_.Read(buffer_.data(), buffer_.size());
        return nEnd_ > 0;
    }
    const uint8_t* data() const { return buffer_.data() + nBegin_; }
    size_t available() const { return nEnd_ - nBegin_; }
    // nCount must not exceed available(); it is not checked. nOffset_ keeps growing across
    // refills, so it is a position in the whole stream, while nBegin_ is one in the buffer.
    void Consume(size_t nCount) {
        nBegin_ += nCount;
        nOffset_ += nCount;
    }
    uint64_t offset() const { return nOffset_; }
    bool ReadFailed() const { return source_.Failed(); }

private:
    ByteSource& source_;
    std::vector<uint8_t> buffer_;
    size_t nBegin_ = 0, nEnd_ = 0;
    uint64_t nOffset_ = 0;
};

// The decompressed raster, inflated from the input as it is read. When it cannot deliver a byte,
// fault() tells whether the gzip member is broken (a message), or the raster simply ended ("").
class RasterReader {
public:
    // Holds references, so the input and the z_stream must outlive the reader.
    RasterReader(InputBuffer& input, z_stream& zStream) : input_(input), zStream_(zStream), buffer_(kBufferSize) {}

    bool Byte(uint8_t* pByte) {
        if (nBegin_ == nEnd_ && !Refill()) return false;
        *pByte = buffer_[nBegin_++];
        return true;
    }
    // Copies nCount bytes to pTarget, or skips them when pTarget is null.
    bool Bytes(uint8_t* pTarget, size_t nCount) {
        // A request may span several refills: for 300 bytes with 100 buffered, it takes 100,
        // refills and goes on with the other 200. When it returns false, part of the data may
        // already have been copied and used up.
        while (nCount > 0) {
            if (nBegin_ == nEnd_ && !Refill()) return false;
            const size_t nTake = std::min(nCount, nEnd_ - nBegin_);
            if (pTarget != nullptr) {
                std::memcpy(pTarget, buffer_.data() + nBegin_, nTake);
                pTarget += nTake;
            }
            nBegin_ += nTake;
            nCount -= nTake;
        }
        return true;
    }
    // True when the raster has no further byte (a fault leaves it false, see fault()).
    bool AtEnd() { return nBegin_ == nEnd_ && !Refill() && fault_.empty(); }
    // Raster bytes read so far.
    uint64_t offset() const { return zStream_.total_out - (nEnd_ - nBegin_); }
    const std::string& fault() const { return fault_; }
    bool ended() const { return bEnded_; }

private:
    // Called when the buffer is used up, since it overwrites it. The end of the member and a fault
    // are both final: later calls return false without touching inflate again.
    bool Refill() {
        if (bEnded_ || !fault_.empty()) return false;
        nBegin_ = nEnd_ = 0;
        // One inflate call can take input and yield nothing, for instance while it is still in the
        // gzip header, so this repeats until there is output, an end or a fault.
        while (nEnd_ == 0) {
            // avail_in reaches 0 exactly when the input buffer has been consumed, because both
            // shrink by the same amount after each inflate. Fill may therefore overwrite the
            // buffer. On the first pass it finds the bytes left over from reading the PJL header.
            if (zStream_.avail_in == 0) {
                if (!input_.Fill()) {
                    fault_ = input_.ReadFailed() ? "cannot be read" : "stream ends early";
                    return false;
                }
                // zlib declares next_in without const by default, but inflate does not write to
                // its input.
                zStream_.next_in = const_cast<Bytef*>(input_.data());
                zStream_.avail_in = static_cast<uInt>(input_.available());
            }
            zStream_.next_out = buffer_.data();
            zStream_.avail_out = static_cast<uInt>(buffer_.size());
            const uInt nAvailableBefore = zStream_.avail_in;
            const int nResult = inflate(&zStream_, Z_NO_FLUSH);
            // Consumes what inflate took and no more: with 1000 bytes before and 40 after, 960 are
            // consumed. This keeps input.offset() at the compressed position and leaves what
            // follows the member for ReadTrailer.
            input_.Consume(nAvailableBefore - zStream_.avail_in);
            nEnd_ = buffer_.size() - zStream_.avail_out;
            // zlib reports this after checking the member's CRC and length. The same call may also
            // have delivered the last bytes, so they are handed out first and the next Refill
            // reports the end.
            if (nResult == Z_STREAM_END) {
                bEnded_ = true;
                return nEnd_ > 0;
            }
            // Z_BUF_ERROR only means "no progress"; with input and room left that cannot recur.
            const bool bStuck = nResult == Z_BUF_ERROR && nEnd_ == 0 && zStream_.avail_in > 0;
            if ((nResult != Z_OK && nResult != Z_BUF_ERROR) || bStuck) {
                // zlib leaves msg null for some errors, hence the fallback text, which also keeps
                // fault_ from being empty after a failure.
                fault_ = zStream_.msg != nullptr ? zStream_.msg : "cannot be inflated";
                return false;
            }
        }
        return true;
    }

    InputBuffer& input_;
    z_stream& zStream_;
    std::vector<uint8_t> buffer_;
    size_t nBegin_ = 0, nEnd_ = 0;
    bool bEnded_ = false;
    std::string fault_;
};

// What the raster functions share. ParsePrinterStream fills it by position, so the order of the
// fields matters. A null pSink means the stream is checked without expanding pixels.
struct ParseState {
    const StreamLimits& limits;
    PageSink* pSink;
    PrinterJob* pJob;
    std::string* pError;
    uint64_t nGzipStart = 0;
    uint64_t nRawBytes = 0;  // expanded so far
};

// A raster-level fault, or the gzip member's when that is why the raster stopped.
ParseOutcome RasterFault(ParseState& state, const RasterReader& reader, const InputBuffer& input, uint64_t nOffset,
                         const std::string& what) {
    // The reader's fault goes first because a raster that stops short is then just its
    // consequence. The offsets differ in kind: gzip faults are placed in the stream's own bytes,
    // raster faults in the decompressed bytes.
    if (!reader.fault().empty()) {
        if (input.ReadFailed()) {
            *state.pError = "cannot read the stream at byte " + std::to_string(input.offset());
            return ParseOutcome::kReadFailed;
        }
        *state.pError = Malformed("gzip stream", input.offset(), reader.fault());
        return ParseOutcome::kMalformed;
    }
    *state.pError = Malformed("raster", nOffset, what) + " of the decompressed raster (gzip member at byte " +
                    std::to_string(state.nGzipStart) + ")";
    return ParseOutcome::kMalformed;
}

// The page header's fields, refused unless they describe a page printfilter could have written.
// Returns an empty text, or what is wrong with the field at *pFieldOffset.
std::string ReadPageHeader(const uint8_t* pHeader, const StreamLimits& limits, PwgPage* pPage, size_t* pFieldOffset) {
    // Ten bytes: the nine letters and the terminating zero, so a longer word starting the same way
    // is refused.
    if (std::memcmp(pHeader, "PwgRaster\0", 10) != 0) {
        *pFieldOffset = 0;
        return "page header does not start with \"PwgRaster\"";
    }
    pPage->nResolutionX = BigEndian(pHeader + kOffsetResolutionX);
    pPage->nResolutionY = BigEndian(pHeader + kOffsetResolutionY);
    pPage->nPageWidth = BigEndian(pHeader + kOffsetPageWidth);
    pPage->nPageHeight = BigEndian(pHeader + kOffsetPageHeight);
    pPage->nWidth = BigEndian(pHeader + kOffsetWidth);
    pPage->nHeight = BigEndian(pHeader + kOffsetHeight);
    pPage->nBitsPerPixel = BigEndian(pHeader + kOffsetBitsPerPixel);
    pPage->nBytesPerLine = BigEndian(pHeader + kOffsetBytesPerLine);
    pPage->nColorSpace = BigEndian(pHeader + kOffsetColorSpace);
    pPage->nNumColors = BigEndian(pHeader + kOffsetNumColors);
    const uint32_t nBitsPerColor = BigEndian(pHeader + kOffsetBitsPerColor);
    const std::string side = " pixels (1 to " + std::to_string(limits.nMaxSide) + ")";
    struct Check {
        bool bOk;
        size_t nOffset;
        std::string what;
    };
    // Chooses the expected colour space and number of colours below. A depth that is neither 8 nor
    // 24 counts as colour here, but its own check stands earlier in the table and is reported
    // first.
    const bool bGrey = pPage->nBitsPerPixel == 8;
    // All entries are evaluated before any is tested, so the line size is computed in 64 bits: a
    // width still to be refused must not overflow. A width of 4961 at 24 bits needs 4961 * 24 / 8
    // = 14883 bytes. DecodeLines sizes its buffer by this field, and the PNG sink has its rows
    // read by width, so the two must agree.
    const Check checks[] = {
        {pPage->nWidth >= 1 && pPage->nWidth <= limits.nMaxSide, kOffsetWidth,
         "width " + std::to_string(pPage->nWidth) + side},
        {pPage->nHeight >= 1 && pPage->nHeight <= limits.nMaxSide, kOffsetHeight,
         "height " + std::to_string(pPage->nHeight) + side},
        {bGrey || pPage->nBitsPerPixel == 24, kOffsetBitsPerPixel,
         "bits per pixel " + std::to_string(pPage->nBitsPerPixel) + " (8 for sGray or 24 for sRGB)"},
        {nBitsPerColor == 8, kOffsetBitsPerColor, "bits per colour " + std::to_string(nBitsPerColor) + " (8)"},
        {pPage->nColorSpace == (bGrey ? kPwgColorSpaceSgray : kPwgColorSpaceSrgb), kOffsetColorSpace,
         "colour space " + std::to_string(pPage->nColorSpace) + " with " + std::to_string(pPage->nBitsPerPixel) +
             " bits per pixel"},
        {pPage->nNumColors == (bGrey ? 1u : 3u), kOffsetNumColors,
         "number of colours " + std::to_string(pPage->nNumColors) + " with " + std::to_string(pPage->nBitsPerPixel) +
             " bits per pixel"},
        {uint64_t{pPage->nWidth} * pPage->nBitsPerPixel / 8 == pPage->nBytesPerLine, kOffsetBytesPerLine,
         "bytes per line do not match width and bits per pixel"},
    };
    for (const Check& check : checks) {
        if (!check.bOk) {
            *pFieldOffset = check.nOffset;
            return check.what;
        }
    }
    return "";
}

// Decodes one page's lines; with a sink, expands every line and hands it over.
ParseOutcome DecodeLines(ParseState& state, RasterReader& reader, const InputBuffer& input, PwgPage* pPage) {
    // Bytes per pixel, 1 or 3. Runs count pixels, not bytes.
    const size_t nUnit = pPage->nBitsPerPixel / 8;
    const bool bExpand = state.pSink != nullptr;
    // Without a sink the line stays empty and Bytes skips the data, while the run and line checks
    // still apply.
    std::vector<uint8_t> line(bExpand ? pPage->nBytesPerLine : 0);
    uint64_t nLines = 0;
    while (nLines < pPage->nHeight) {
        uint8_t nRepeatByte = 0;
        if (!reader.Byte(&nRepeatByte)) {
            return RasterFault(state, reader, input, reader.offset(), "page ends after " + std::to_string(nLines) + " lines");
        }
        // The byte holds the repeats beyond the first: 0 means one line, 255 means 256. Each
        // encoded line thus advances nLines by at least one.
        const unsigned nRepeat = nRepeatByte + 1u;
        size_t nFilled = 0;
        while (nFilled < pPage->nBytesPerLine) {
            // Taken before the read so that a message points at the count byte itself.
            const uint64_t nCountAt = reader.offset();
            uint8_t nCount = 0;
            if (!reader.Byte(&nCount)) return RasterFault(state, reader, input, nCountAt, "line ends early");
            if (nCount == 128) return RasterFault(state, reader, input, nCountAt, "run count 128");
            const bool bRepeat = nCount < 128;
            // Below 128 the count is a repeat: 4 means one stored pixel used five times. Above 128
            // it is a literal run: 254 means 257 - 254 = 3 pixels stored one after another.
            const size_t nUnits = bRepeat ? nCount + 1u : 257u - nCount;
            // Must come before the copy, as it is what keeps writes inside the line buffer. With 6
            // bytes per line, 3 filled and a run of two 3-byte pixels, 3 + 6 = 9 is refused.
            if (nFilled + nUnits * nUnit > pPage->nBytesPerLine) {
                return RasterFault(state, reader, input, nCountAt, "run past the line's end");
            }
            const size_t nSource = bRepeat ? nUnit : nUnits * nUnit;
            if (!reader.Bytes(bExpand ? line.data() + nFilled : nullptr, nSource)) {
                return RasterFault(state, reader, input, reader.offset(), "run cut short");
            }
            if (bExpand && bRepeat) {
                // Starts at 1 because the first pixel was already read into its place.
                for (size_t i = 1; i < nUnits; ++i) std::memcpy(line.data() + nFilled + i * nUnit, line.data() + nFilled, nUnit);
            }
            nFilled += nUnits * nUnit;
        }
        // Checked before any line is handed over, so the sink gets no more than nHeight lines. At
        // height 100 with 98 done, a repeat of 3 gives 101 and is refused.
        if (nLines + nRepeat > pPage->nHeight) {
            return RasterFault(state, reader, input, reader.offset(), "more lines than the page height");
        }
        for (unsigned i = 0; bExpand && i < nRepeat; ++i) {
            if (!state.pSink->WriteLine(line.data(), state.pError)) return ParseOutcome::kSinkFailed;
        }
        nLines += nRepeat;
        ++pPage->nEncodedLines;
    }
    return ParseOutcome::kParsed;
}

// One page: header, limits, lines. The page goes to the sink whole or not at all.
ParseOutcome ParsePage(ParseState& state, RasterReader& reader, const InputBuffer& input) {
    // Counts bytes handed out, not those inflated but still buffered, so it is the page's true
    // start. Header faults add the field's offset to it.
    const uint64_t nStart = reader.offset();
    uint8_t header[kPwgHeaderSize];
    if (!reader.Bytes(header, sizeof(header))) return RasterFault(state, reader, input, nStart, "page header cut short");
    PwgPage page;
    size_t nField = 0;
    const std::string fault = ReadPageHeader(header, state.limits, &page, &nField);
    if (!fault.empty()) return RasterFault(state, reader, input, nStart + nField, fault);
    // A page is appended once it is complete, so the size is both the number of finished pages and
    // the zero-based index of this one.
    if (state.pJob->pages.size() >= state.limits.nMaxPages) {
        return RasterFault(state, reader, input, nStart, "more than " + std::to_string(state.limits.nMaxPages) + " pages");
    }
    // Only a sink makes line repeats and runs into pixels; without one a page costs its encoded size.
    const uint64_t nRaw = state.pSink != nullptr ? uint64_t{page.nHeight} * page.nBytesPerLine : 0;
    // Compared by subtraction, which cannot wrap because nRawBytes grows only after passing this
    // test. With a limit of 100 and 70 used, a page of 40 exceeds the remaining 30 and is refused
    // before the sink hears of it.
    if (nRaw > state.limits.nMaxRawBytes - state.nRawBytes) {
        return RasterFault(state, reader, input, nStart,
                           "the pages would expand to more than " + std::to_string(state.limits.nMaxRawBytes) + " bytes");
    }
    state.nRawBytes += nRaw;
    const size_t nIndex = state.pJob->pages.size();
    // A failed BeginPage is not followed by AbandonPage; the sink must cope with that itself.
    if (state.pSink != nullptr && !state.pSink->BeginPage(page, nIndex, state.pError)) return ParseOutcome::kSinkFailed;
    ParseOutcome outcome = DecodeLines(state, reader, input, &page);
    if (outcome == ParseOutcome::kParsed && state.pSink != nullptr && !state.pSink->EndPage(state.pError)) {
        outcome = ParseOutcome::kSinkFailed;
    }
    // Covers a failed EndPage as well as a decoding fault or a refused line. The page is not added
    // to the job.
    if (outcome != ParseOutcome::kParsed) {
        if (state.pSink != nullptr) state.pSink->AbandonPage();
        return outcome;
    }
    page.nEncodedBytes = reader.offset() - nStart;
    state.pJob->pages.push_back(page);
    return ParseOutcome::kParsed;
}

// Expects the four-byte sync word, then pages back to back until the member ends. A raster with
// nothing after the sync word is accepted with no pages.
ParseOutcome ParseRaster(ParseState& state, RasterReader& reader, const InputBuffer& input) {
    char syncWord[4];
    if (!reader.Bytes(reinterpret_cast<uint8_t*>(syncWord), sizeof(syncWord)) || std::memcmp(syncWord, "RaS2", 4) != 0) {
        return RasterFault(state, reader, input, 0, "no \"RaS2\" sync word");
    }
    while (!reader.AtEnd()) {
        // AtEnd is false for a fault as well as for more data, so the two are told apart before a
        // page is started. The text may be empty because RasterFault then uses the reader's own
        // message.
        if (!reader.fault().empty()) return RasterFault(state, reader, input, reader.offset(), "");
        const ParseOutcome outcome = ParsePage(state, reader, input);
        if (outcome != ParseOutcome::kParsed) return outcome;
    }
    return ParseOutcome::kParsed;
}

// The PJL header up to and including "@PJL ENTER LANGUAGE=PWGRASTER\n".
ParseOutcome ReadPjlHeader(InputBuffer& input, const StreamLimits& limits, std::string* pHeader, std::string* pError) {
    const size_t nEndSize = std::strlen(kHeaderEnd);
    // Taken byte by byte so that reading stops right after the header's last line feed and the
    // next unread byte is the first of the gzip member.
    while (pHeader->size() < limits.nMaxPjlBytes) {
        if (!input.Fill()) break;
        const char c = static_cast<char>(*input.data());
        input.Consume(1);
        pHeader->push_back(c);
        // Tested once, at nine bytes, so a foreign file is refused at once instead of after
        // nMaxPjlBytes.
        if (pHeader->size() == kUelSize && pHeader->compare(0, kUelSize, kUel) != 0) break;
        if (c == '\n' && pHeader->size() >= nEndSize && pHeader->compare(pHeader->size() - nEndSize, nEndSize, kHeaderEnd) == 0) {
            return ParseOutcome::kParsed;
        }
    }
    // Reached at the end of input, on a wrong start or at the size limit. A read error is reported
    // first, since it would otherwise look like a malformed header.
    if (input.ReadFailed()) {
        *pError = "cannot read the stream at byte " + std::to_string(input.offset());
        return ParseOutcome::kReadFailed;
    }
    if (pHeader->compare(0, kUelSize, kUel) != 0 || pHeader->size() < kUelSize) {
        *pError = Malformed("PJL header", 0, "no Universal Exit Language");
    } else if (pHeader->size() >= limits.nMaxPjlBytes) {
        *pError = Malformed("PJL header", input.offset(),
                            "no \"ENTER LANGUAGE=PWGRASTER\" in the first " + std::to_string(limits.nMaxPjlBytes) + " bytes");
    } else {
        *pError = Malformed("PJL header", input.offset(), "no \"ENTER LANGUAGE=PWGRASTER\"");
    }
    return ParseOutcome::kMalformed;
}

// The job setting log, when the header has one: "F230403623" and hexadecimal digits, 78 in all.
bool ReadJobSettingLog(const std::string& header, std::string* pLog, std::string* pError) {
    const size_t nKey = header.find(kLogKey);
    // The log is optional: without the key this succeeds and leaves *pLog as it was.
    if (nKey == std::string::npos) return true;
    const size_t nStart = nKey + std::strlen(kLogKey);
    *pLog = header.substr(nStart, header.find('\n', nStart) - nStart);
    const size_t nPrefix = std::strlen(kJobSettingLogPrefix);
    if (pLog->compare(0, nPrefix, kJobSettingLogPrefix) != 0) {
        *pError = Malformed("job setting log", nStart, "does not start with \"" + std::string(kJobSettingLogPrefix) + "\"");
        return false;
    }
    // Stops at the expected size so that excess characters are reported as a wrong length. A
    // carriage return after 78 good characters gives "79 characters, not 78".
    for (size_t i = nPrefix; i < pLog->size() && i < kJobSettingLogSize; ++i) {
        if (!IsHexDigit((*pLog)[i])) {
            *pError = Malformed("job setting log", nStart + i, "not a hexadecimal digit");
            return false;
        }
    }
    if (pLog->size() != kJobSettingLogSize) {
        *pError = Malformed("job setting log", nStart, std::to_string(pLog->size()) + " characters, not " +
                                                           std::to_string(kJobSettingLogSize));
        return false;
    }
    return true;
}

// Whatever follows the gzip member: UEL ... UEL and a line feed.
ParseOutcome ReadTrailer(InputBuffer& input, const StreamLimits& limits, std::string* pTrailer, std::string* pError) {
    const uint64_t nStart = input.offset();
    while (input.Fill()) {
        // Takes at most one byte beyond the limit, enough to prove the trailer too long while
        // keeping memory bounded. The subtraction stays positive because the function returns once
        // the limit is passed.
        const size_t nTake = std::min(input.available(), limits.nMaxPjlBytes + 1 - pTrailer->size());
        pTrailer->append(reinterpret_cast<const char*>(input.data()), nTake);
        input.Consume(nTake);
        if (pTrailer->size() > limits.nMaxPjlBytes) {
            *pError = Malformed("PJL trailer", nStart, "longer than " + std::to_string(limits.nMaxPjlBytes) + " bytes");
            return ParseOutcome::kMalformed;
        }
    }
    if (input.ReadFailed()) {
        *pError = "cannot read the stream at byte " + std::to_string(input.offset());
        return ParseOutcome::kReadFailed;
    }
    const std::string end = std::string(kUel) + "\n";
    // 19 is two UELs of nine bytes and a line feed, so one UEL cannot serve as both start and end.
    // The size is tested before the last comparison, whose start position would wrap on a shorter
    // text.
    if (pTrailer->compare(0, kUelSize, kUel) != 0 || pTrailer->size() < 19 ||
        pTrailer->compare(pTrailer->size() - end.size(), end.size(), end) != 0) {
        *pError = Malformed("PJL trailer", nStart, "not UEL ... UEL and a line feed");
        return ParseOutcome::kMalformed;
    }
    return ParseOutcome::kParsed;
}

// z_stream that ends itself.
struct Inflater {
    // Declared before bReady because members are initialised in this order and inflateInit2 needs
    // a zeroed stream. Adding 16 to the window bits makes zlib accept the gzip wrapper and no
    // other.
    z_stream zStream{};
    bool bReady = inflateInit2(&zStream, 16 + MAX_WBITS) == Z_OK;
    ~Inflater() {
        // Ended only if it was started.
        if (bReady) inflateEnd(&zStream);
    }
};

}  // namespace

size_t MemorySource::Read(uint8_t* pBuffer, size_t nSize) {
    // nPos_ never passes nSize_, so the difference cannot wrap; at the end it is 0, which callers
    // take as the end of the stream.
    const size_t nTake = std::min(nSize, nSize_ - nPos_);
    // The test avoids memcpy with a null pData_, undefined even for zero bytes.
    if (nTake > 0) std::memcpy(pBuffer, pData_ + nPos_, nTake);
    nPos_ += nTake;
    return nTake;
}

size_t FileSource::Read(uint8_t* pBuffer, size_t nSize) {
    // A short count may be the end or an error; Failed() tells which through ferror.
    return std::fread(pBuffer, 1, nSize, pFile_);
}

ParseOutcome ParsePrinterStream(ByteSource& source, const StreamLimits& limits, PageSink* pSink, PrinterJob* pJob,
                                std::string* pError) {
    // Header, gzip member and trailer are read through this one buffer, each starting where the
    // one before stopped. *pJob should come in empty: the header and trailer are appended to, and
    // its page count numbers the pages. On failure it keeps what was parsed so far.
    InputBuffer input(source);
    ParseOutcome outcome = ReadPjlHeader(input, limits, &pJob->pjlHeader, pError);
    if (outcome != ParseOutcome::kParsed) return outcome;
    if (!ReadJobSettingLog(pJob->pjlHeader, &pJob->jobSettingLog, pError)) return ParseOutcome::kMalformed;

    // Declared before the reader that refers to it, and ended by its destructor on every return
    // below.
    Inflater inflater;
    if (!inflater.bReady) {
        *pError = "zlib cannot start";
        return ParseOutcome::kReadFailed;
    }
    ParseState state{limits, pSink, pJob, pError, input.offset()};
    RasterReader reader(input, inflater.zStream);
    outcome = ParseRaster(state, reader, input);
    if (outcome != ParseOutcome::kParsed) return outcome;
    // Read after the raster has ended, when the totals cover the whole member, its gzip header and
    // checksum included in total_in.
    pJob->nCompressedBytes = inflater.zStream.total_in;
    pJob->nRasterBytes = inflater.zStream.total_out;
    // What inflate took from the buffer beyond the member stays there for the trailer.
    return ReadTrailer(input, limits, &pJob->trailer, pError);
}
