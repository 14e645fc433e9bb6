// Relaying PPM pages between two descriptors, page by page.
#include "page_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// kEnd says only that read() returned 0. Whether that is a proper end of the job or a page cut
// short is decided in ReadHeader, which knows how many bytes came before it.
enum class ReadResult { kByte, kEnd, kError, kCancelled };

ReadResult ReadByte(int nFd, char* pByte, const volatile sig_atomic_t* pCancelled) {
    while (true) {
        const ssize_t nRead = read(nFd, pByte, 1);
        if (nRead == 1) return ReadResult::kByte;
        if (nRead == 0) return ReadResult::kEnd;
        // An interrupted read is repeated unless the cancel flag is set, so an unrelated signal
        // does not end the job. The flag is looked at only after EINTR, which is why RelayPages
        // checks it again before each page.
        if (errno != EINTR) return ReadResult::kError;
        if (*pCancelled) return ReadResult::kCancelled;
    }
}

// read stays kByte only for a complete, accepted header. A malformed one is turned into kError
// with a text in error, while a failing read() leaves error empty, so that the caller falls back
// on errno.
struct HeaderResult {
    ReadResult read = ReadResult::kByte;
    bool bEmpty = false;  // the input ended before the first byte of a page
    std::string header;
    std::string error;
};

// Reads one PPM header byte by byte (so no pixel byte is taken from the pipe) and checks it.
HeaderResult ReadHeader(int nFd, unsigned nWidth, unsigned nHeight, const volatile sig_atomic_t* pCancelled) {
    HeaderResult result;
    // Tokens: magic, width, height, maximum value; '#' comments run to the end of their line.
    std::string tokens[4];
    int nToken = 0;
    bool bInComment = false;
    while (true) {
        char c = 0;
        result.read = ReadByte(nFd, &c, pCancelled);
        if (result.read != ReadResult::kByte) {
            // No bytes at all is the normal end after the last page; an end after, say, "P6\n60"
            // is an error.
            result.bEmpty = result.read == ReadResult::kEnd && result.header.empty();
            if (result.read == ReadResult::kEnd && !result.bEmpty) result.error = "the input ended inside a page header";
            return result;
        }
        result.header.push_back(c);
        // Comment bytes count too, so a comment without a line end cannot make the header grow
        // without bound.
        if (result.header.size() > kMaxPpmHeaderBytes) {
            result.error = "a page header longer than " + std::to_string(kMaxPpmHeaderBytes) + " bytes";
            result.read = ReadResult::kError;
            return result;
        }
        const bool bSpace = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (bInComment) {
            // The line end that closes a comment is skipped with it. No token can be open at that
            // point, because a comment starts only where a token would.
            bInComment = c != '\n' && c != '\r';
            continue;
        }
        // Inside a token '#' is an ordinary character: "60#0" stays one token and fails the
        // comparison below.
        if (c == '#' && tokens[nToken].empty()) {
            bInComment = true;
            continue;
        }
        if (!bSpace) {
            // Leaving early is enough to refuse the page, since the token collected so far cannot
            // equal any expected text.
            if (tokens[nToken].size() >= 16) break;  // no valid token is this long
            tokens[nToken].push_back(c);
            continue;
        }
        // Further blanks in a row do not count as empty tokens.
        if (tokens[nToken].empty()) continue;
        // In "P6\n600 800\n255\n" the last line end raises nToken to 4, and the next byte in the
        // pipe is the first pixel byte. Reading on to skip more blanks would swallow pixels that
        // happen to have a blank's value.
        if (++nToken == 4) break;  // the single blank after the maximum value ends the header
    }
    // The comparison is by text, so a width written "0600" is refused where "600" is expected.
    const std::string expected[4] = {"P6", std::to_string(nWidth), std::to_string(nHeight), "255"};
    for (int i = 0; i < 4; ++i) {
        if (tokens[i] != expected[i]) {
            result.error = "a page that is not a " + expected[1] + " x " + expected[2] + " PPM page (\"" +
                           tokens[0] + " " + tokens[1] + " " + tokens[2] + " " + tokens[3] + "\")";
            result.read = ReadResult::kError;
            return result;
        }
    }
    return result;
}

enum class MoveResult { kDone, kInputEnded, kInputError, kOutputClosed, kCancelled };

// Repeats partial writes until all bytes are out. *pResult is set only on failure, so callers
// start it at kDone. Any write error but EINTR counts as a closed output; EPIPE gets this far only
// if SIGPIPE does not end the process first.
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
        // The minimum is taken in 64 bits before the cast, and it keeps a request from reaching
        // into the next page's header. 3,000,000 bytes are asked for as 1,048,576, 1,048,576 and
        // 902,848 if each call moves its full chunk.
        const size_t nChunk = nBytes < (1u << 20) ? static_cast<size_t>(nBytes) : (1u << 20);
        if (bSplice) {
            const ssize_t nMoved = splice(nIn, nullptr, nOut, nullptr, nChunk, SPLICE_F_MOVE | SPLICE_F_MORE);
            if (nMoved > 0) {
                nBytes -= static_cast<uint64_t>(nMoved);
                continue;
            }
            // Bytes of the page are still due here, so an ended input means a cut page.
            if (nMoved == 0) return MoveResult::kInputEnded;
            if (errno == EINTR) {
                if (*pCancelled) return MoveResult::kCancelled;
                continue;
            }
            if (errno == EPIPE) return MoveResult::kOutputClosed;
            // The refused call moved nothing, so the copy below goes on at the same byte. The
            // choice holds for the rest of this call; the next page tries splice() again.
            if (errno != EINVAL && errno != ESPIPE) return MoveResult::kInputError;
            bSplice = false;  // not two pipes: copy instead
        }
        // nBytes only falls, so after the first round this does not need to allocate again.
        buffer.resize(nChunk);
        const ssize_t nRead = read(nIn, buffer.data(), nChunk);
        if (nRead == 0) return MoveResult::kInputEnded;
        if (nRead < 0) {
            if (errno != EINTR) return MoveResult::kInputError;
            if (*pCancelled) return MoveResult::kCancelled;
            continue;
        }
        MoveResult result = MoveResult::kDone;
        // The bytes just read are gone from the input, so they must all be written before the next
        // read.
        if (!WriteWhole(nOut, buffer.data(), static_cast<size_t>(nRead), pCancelled, &result)) return result;
        nBytes -= static_cast<uint64_t>(nRead);
    }
    return MoveResult::kDone;
}

}  // namespace

RelayResult RelayPages(int nInFd, int nOutFd, unsigned nWidth, unsigned nHeight,
                       const std::function<void(uint64_t)>& onPage, const volatile sig_atomic_t* pCancelled) {
    RelayResult result;
    // Widening the first factor makes the whole product 64-bit: 40,000 x 40,000 x 3 is
    // 4,800,000,000, too much for 32 bits.
    const uint64_t nPageBytes = uint64_t{nWidth} * nHeight * 3;
    while (true) {
        if (*pCancelled) {
            result.end = RelayEnd::kCancelled;
            return result;
        }
        const HeaderResult header = ReadHeader(nInFd, nWidth, nHeight, pCancelled);
        if (header.bEmpty) return result;  // kInputEnded
        if (header.read == ReadResult::kCancelled) {
            result.end = RelayEnd::kCancelled;
            return result;
        }
        // A header cut short arrives here as kEnd with its text set; errno is used only when
        // read() itself failed.
        if (header.read != ReadResult::kByte) {
            result.end = RelayEnd::kBadInput;
            result.error = header.error.empty() ? std::string("reading the pages failed: ") + std::strerror(errno) : header.error;
            return result;
        }
        MoveResult moved = MoveResult::kDone;
        // The header goes out only after it was checked, and the pixels only after the whole
        // header. If the header cannot be written, moved already holds the reason.
        if (WriteWhole(nOutFd, header.header.data(), header.header.size(), pCancelled, &moved)) {
            moved = MoveBytes(nInFd, nOutFd, nPageBytes, pCancelled);
        }
        switch (moved) {
            case MoveResult::kDone:
                // The callback gets a zero-based index, 0 for the first page, and runs once all
                // bytes of the page have been written.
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
                result.end = RelayEnd::kBadInput;
                // nPages counts finished pages, so after two whole pages the message names page 3.
                result.error = "page " + std::to_string(result.nPages + 1) + " was cut short";
                return result;
        }
    }
}
