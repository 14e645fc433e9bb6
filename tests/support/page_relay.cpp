// Relaying PPM pages between two descriptors, page by page, their headers read with printfilter's
// own reader.
#include "tests/support/page_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "filter/pwg_encoder.h"

namespace {

// The header's bytes as they may stand in a message: printable ASCII, line ends as spaces.
std::string Printable(const std::string& bytes) {
    // Looks at no more than the first 64 bytes, so a message stays short even when a header ran to
    // its limit. Bytes from 0x80 up turn into spaces whether char is signed or not: as negative
    // values they fail the first test, as positive ones the second.
    std::string text;
    for (char c : bytes.substr(0, 64)) text.push_back(c >= 0x20 && c < 0x7F ? c : ' ');
    return text;
}

}  // namespace

// ParsePpmHeader pulls its bytes through nextByte and sees only -1 when there are no more. The
// closure therefore notes the cause in the flags above it, and the code after the call combines
// them with the parser's return value to choose the result and the message.
PageHeader ReadPageHeader(int nFd, const volatile sig_atomic_t* pCancelled) {
    PageHeader header;
    bool bCancelled = false;
    bool bTooLong = false;
    bool bEnded = false;
    int nReadError = 0;
    const auto nextByte = [&]() -> int {
        // Tested before the read, so the byte past the limit stays in the descriptor: 4096 bytes
        // are kept and the next request fails.
        if (header.bytes.size() >= kMaxPpmHeaderBytes) {
            bTooLong = true;
            return -1;
        }
        for (;;) {
            char c = 0;
            const ssize_t nRead = read(nFd, &c, 1);
            if (nRead == 1) {
                header.bytes.push_back(c);
                // Without the cast a byte 0xFF would come out as -1 where char is signed, and look
                // like the end of the input.
                return static_cast<unsigned char>(c);
            }
            if (nRead == 0) {
                bEnded = true;
                return -1;
            }
            if (errno != EINTR) {
                nReadError = errno;
                return -1;
            }
            if (pCancelled != nullptr && *pCancelled) {
                bCancelled = true;
                return -1;
            }
        }
    };
    const int nResult = ParsePpmHeader(nextByte, &header.size);
    // Comes first because a cancelled read also ends in -1 for the parser, whose return value
    // alone cannot tell it from an ended input.
    if (bCancelled) {
        header.result = PageHeader::Result::kCancelled;
    } else if (nResult == 0) {
        header.result = PageHeader::Result::kHeader;
    } else if (nResult == 1 && nReadError == 0) {
        // The nReadError test above keeps a read that failed before a page from passing as a
        // regular end of the input.
        header.result = PageHeader::Result::kEnd;
    } else {
        header.result = PageHeader::Result::kBad;
        if (bTooLong) {
            header.error = "a page header longer than " + std::to_string(kMaxPpmHeaderBytes) + " bytes";
        } else if (nReadError != 0) {
            header.error = std::string("reading the pages failed: ") + std::strerror(nReadError);
        } else if (bEnded) {
            header.error = "the input ended inside a page header";
        } else {
            header.error = "a page header that is not a PPM page header (\"" + Printable(header.bytes) + "\")";
        }
    }
    return header;
}

std::string PageSizeMismatch(const PageHeader& header, unsigned nWidth, unsigned nHeight) {
    // The maximum value matters as much as the size: 255 means one byte a sample, and RelayPages
    // counts on three bytes a pixel to find where the next header starts.
    if (header.size.nWidth == static_cast<long>(nWidth) && header.size.nHeight == static_cast<long>(nHeight) &&
        header.size.nMaxValue == 255) {
        return "";
    }
    return "a page that is not a " + std::to_string(nWidth) + " x " + std::to_string(nHeight) + " PPM page (\"" +
           Printable(header.bytes) + "\")";
}

namespace {

// How a helper below ended. RelayPages turns these into a RelayEnd, with kInputEnded and
// kInputError both becoming kBadInput, since either one leaves a page unfinished.
enum class MoveResult { kDone, kInputEnded, kInputError, kOutputClosed, kCancelled };

// Repeats write() until all nSize bytes are out, as a pipe may take only part of them. *pResult is
// set only when false is returned, so callers start it at kDone. Unlike in ReadPageHeader,
// pCancelled must not be null.
bool WriteWhole(int nFd, const char* pData, size_t nSize, const volatile sig_atomic_t* pCancelled, MoveResult* pResult) {
    while (nSize > 0) {
        const ssize_t nWritten = write(nFd, pData, nSize);
        if (nWritten > 0) {
            pData += nWritten;
            nSize -= static_cast<size_t>(nWritten);
            continue;
        }
        if (nWritten < 0 && errno == EINTR) {
            if (*pCancelled) {
                *pResult = MoveResult::kCancelled;
                return false;
            }
            continue;
        }
        *pResult = MoveResult::kOutputClosed;
        return false;
    }
    return true;
}

// Moves exactly nBytes from nIn to nOut: splice() between pipes, a copy otherwise.
MoveResult MoveBytes(int nIn, int nOut, uint64_t nBytes, const volatile sig_atomic_t* pCancelled) {
    bool bSplice = true;
    std::vector<char> buffer;
    while (nBytes > 0) {
        // Never asks for more than the page has left, or the next page's header would be moved
        // along with the pixels. The 1 MiB cap also bounds the copy buffer.
        const size_t nChunk = nBytes < (1u << 20) ? static_cast<size_t>(nBytes) : (1u << 20);
        if (bSplice) {
            const ssize_t nMoved = splice(nIn, nullptr, nOut, nullptr, nChunk, SPLICE_F_MOVE | SPLICE_F_MORE);
            if (nMoved > 0) {
                nBytes -= static_cast<uint64_t>(nMoved);
                continue;
            }
            if (nMoved == 0) return MoveResult::kInputEnded;
            if (errno == EINTR) {
                if (*pCancelled) return MoveResult::kCancelled;
                continue;
            }
            if (errno == EPIPE) return MoveResult::kOutputClosed;
            // These two errors mean splice() does not suit the descriptors. Nothing was moved by
            // the refused call, so copying takes over with nBytes as it stands, and splice() is
            // not tried again until the next call of MoveBytes.
            if (errno != EINVAL && errno != ESPIPE) return MoveResult::kInputError;
            bSplice = false;  // not two pipes: copy instead
        }
        buffer.resize(nChunk);
        const ssize_t nRead = read(nIn, buffer.data(), nChunk);
        if (nRead == 0) return MoveResult::kInputEnded;
        if (nRead < 0) {
            if (errno != EINTR) return MoveResult::kInputError;
            if (*pCancelled) return MoveResult::kCancelled;
            continue;
        }
        MoveResult result = MoveResult::kDone;
        // All that was read has to be written before the next read refills the buffer; a short
        // read just means another round.
        if (!WriteWhole(nOut, buffer.data(), static_cast<size_t>(nRead), pCancelled, &result)) return result;
        nBytes -= static_cast<uint64_t>(nRead);
    }
    return MoveResult::kDone;
}

// Reads exactly nSize bytes.
MoveResult ReadWhole(int nFd, uint8_t* pData, size_t nSize, const volatile sig_atomic_t* pCancelled) {
    while (nSize > 0) {
        const ssize_t nRead = read(nFd, pData, nSize);
        if (nRead > 0) {
            pData += nRead;
            nSize -= static_cast<size_t>(nRead);
            continue;
        }
        if (nRead == 0) return MoveResult::kInputEnded;
        if (errno != EINTR) return MoveResult::kInputError;
        if (*pCancelled) return MoveResult::kCancelled;
    }
    return MoveResult::kDone;
}

// Moves a page's nHeight rows of nWidth pixels made grey as the Printer Application made a page
// grey: printfilter's RgbToGray of each row, the grey in red, green and blue.
MoveResult MoveGreyRows(int nIn, int nOut, unsigned nWidth, unsigned nHeight, const volatile sig_atomic_t* pCancelled) {
    std::vector<uint8_t> row(size_t{nWidth} * 3);
    std::vector<uint8_t> grey(nWidth);
    for (unsigned y = 0; y < nHeight; ++y) {
        const MoveResult read = ReadWhole(nIn, row.data(), row.size(), pCancelled);
        if (read != MoveResult::kDone) return read;
        RgbToGray(grey.data(), row.data(), nWidth);
        // The row is overwritten in place, which works because the grey values sit in their own
        // buffer. Pixel 2 with grey 40 sets bytes 6, 7 and 8 to 40.
        for (size_t x = 0; x < nWidth; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey[x];
        MoveResult written = MoveResult::kDone;
        if (!WriteWhole(nOut, reinterpret_cast<const char*>(row.data()), row.size(), pCancelled, &written)) return written;
    }
    return MoveResult::kDone;
}

// Writes a white page of nWidth x nHeight pixels: its header, then white rows.
bool WriteWhitePage(int nOutFd, unsigned nWidth, unsigned nHeight, const volatile sig_atomic_t* pCancelled, MoveResult* pResult) {
    const std::string header = "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n";
    if (!WriteWhole(nOutFd, header.data(), header.size(), pCancelled, pResult)) return false;
    // One buffer of at most 1 MiB serves the whole page. For 595 x 842 pixels, 1502970 bytes, it
    // is written once in full and then for the remaining 454394 bytes. Widening nWidth first keeps
    // the product from overflowing unsigned.
    const std::vector<char> white(std::min<uint64_t>(uint64_t{nWidth} * nHeight * 3, 1u << 20), static_cast<char>(0xFF));
    for (uint64_t nLeft = uint64_t{nWidth} * nHeight * 3; nLeft > 0;) {
        const size_t nChunk = static_cast<size_t>(std::min<uint64_t>(nLeft, white.size()));
        if (!WriteWhole(nOutFd, white.data(), nChunk, pCancelled, pResult)) return false;
        nLeft -= nChunk;
    }
    return true;
}

}  // namespace

// Each turn of the loop puts out one page, and result.nPages is both the count so far and the
// index into whitePages and greyPages. The indexes thus count output pages: with whitePages
// {false, true} and two input pages, the output is input page 1, a white page, input page 2.
RelayResult RelayPages(int nInFd, int nOutFd, unsigned nWidth, unsigned nHeight,
                       const std::function<void(uint64_t)>& onPage, const volatile sig_atomic_t* pCancelled,
                       const std::vector<bool>& whitePages, const std::vector<bool>& greyPages) {
    RelayResult result;
    const uint64_t nPageBytes = uint64_t{nWidth} * nHeight * 3;
    while (true) {
        // Needed on every turn, because the helpers look at the flag only after a call was
        // interrupted.
        if (*pCancelled) {
            result.end = RelayEnd::kCancelled;
            return result;
        }
        // Decided before a header is read, so the input's next page waits for the following
        // number. A white page directly after the last input page is still written. Pages past the
        // end of the vector count as not white.
        if (result.nPages < whitePages.size() && whitePages[result.nPages]) {
            MoveResult written = MoveResult::kDone;
            if (!WriteWhitePage(nOutFd, nWidth, nHeight, pCancelled, &written)) {
                result.end = written == MoveResult::kCancelled ? RelayEnd::kCancelled : RelayEnd::kOutputClosed;
                return result;
            }
            onPage(result.nPages++);
            continue;
        }
        const PageHeader header = ReadPageHeader(nInFd, pCancelled);
        if (header.result == PageHeader::Result::kEnd) return result;  // kInputEnded
        if (header.result == PageHeader::Result::kCancelled) {
            result.end = RelayEnd::kCancelled;
            return result;
        }
        // Only kHeader and kBad get this far, and kBad always carries an error text, so an empty
        // string means the page can be relayed.
        const std::string mismatch =
            header.result == PageHeader::Result::kHeader ? PageSizeMismatch(header, nWidth, nHeight) : header.error;
        if (!mismatch.empty()) {
            result.end = RelayEnd::kBadInput;
            result.error = mismatch;
            return result;
        }
        MoveResult moved = MoveResult::kDone;
        // The header goes out byte for byte as read, and only once its size has been checked. If
        // this write fails, moved already holds the reason and the switch below deals with it.
        if (WriteWhole(nOutFd, header.bytes.data(), header.bytes.size(), pCancelled, &moved)) {
            const bool bGrey = result.nPages < greyPages.size() && greyPages[result.nPages];
            moved = bGrey ? MoveGreyRows(nInFd, nOutFd, nWidth, nHeight, pCancelled)
                          : MoveBytes(nInFd, nOutFd, nPageBytes, pCancelled);
        }
        switch (moved) {
            case MoveResult::kDone:
                onPage(result.nPages++);
                continue;
            case MoveResult::kCancelled:
                result.end = RelayEnd::kCancelled;
                return result;
            case MoveResult::kOutputClosed:
                result.end = RelayEnd::kOutputClosed;
                return result;
            case MoveResult::kInputEnded:
            case MoveResult::kInputError:
                // The output may already hold the header and part of the pixels, but nPages leaves
                // this page out. The message counts from 1.
                result.end = RelayEnd::kBadInput;
                result.error = "page " + std::to_string(result.nPages + 1) + " was cut short";
                return result;
        }
    }
}
