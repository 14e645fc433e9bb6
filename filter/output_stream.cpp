// Spool files and the gzip stream to the printer.
//
// A page is encoded into a spool file of its own; the spool file goes into the gzip stream when
// the next page starts, or at the end of the job, so compressed bytes leave one page behind the
// encoder. Input reaches deflate only in whole blocks, a partial block being carried over to the
// next spool file; deflate's output does not depend on how its input is cut, so the block size
// is a matter of speed only.
#include "output_stream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kvfiletool/write_all.h"

namespace {

constexpr size_t kStreamBlockSize = 256 * 1024;
constexpr size_t kSpoolWriteBufferSize = 1024 * 1024;
constexpr unsigned char kSyncWord[] = {'R', 'a', 'S', '2'};

bool g_bPrinterOutputFailed = false;
uint64_t g_nDroppedPages = 0;  // pages that could not be completed and were left out

// One page's spool file. The descriptor stays open from creation until the file was sent, so
// the file is never opened again by name; only committed bytes are ever sent.
struct SpoolFile {
    int nFd = -1;
    char szPath[kSpoolNameSize] = {};
    uint64_t nWrittenBytes = 0;    // bytes handed to the file, buffered ones included
    uint64_t nCommittedBytes = 0;  // bytes that form complete pages
    bool bWriteFailed = false;

    bool IsOpen() const { return nFd >= 0; }
    void CloseAndRemove() {
        if (nFd < 0) return;
        close(nFd);
        unlink(szPath);
        *this = SpoolFile();
    }
};

struct OutputStream {
    z_stream zStream{};
    bool bInitialised = false;
    bool bBroken = false;          // deflate failed or the printer stopped taking data
    std::unique_ptr<unsigned char[]> pInput;   // kStreamBlockSize
    size_t nHeldInput = 0;         // bytes waiting in pInput for a whole block
    std::unique_ptr<unsigned char[]> pOutput;  // kStreamBlockSize
    std::unique_ptr<unsigned char[]> pSpoolBuffer;  // kSpoolWriteBufferSize
    size_t nSpoolBuffered = 0;
    SpoolFile current;   // the page being written
    SpoolFile previous;  // the page waiting to be sent
};

OutputStream g_Stream;

bool FlushSpoolBuffer(SpoolFile& spool) {
    const size_t nBuffered = g_Stream.nSpoolBuffered;
    g_Stream.nSpoolBuffered = 0;
    if (nBuffered == 0 || spool.bWriteFailed) return !spool.bWriteFailed;
    if (!WriteAll(spool.nFd, g_Stream.pSpoolBuffer.get(), nBuffered)) spool.bWriteFailed = true;
    return !spool.bWriteFailed;
}

// Runs deflate over the whole input block, writing every full output block to the printer.
void DeflateInput(int nFlush) {
    OutputStream& s = g_Stream;
    s.zStream.next_in = s.pInput.get();
    s.zStream.avail_in = static_cast<uInt>(s.nHeldInput);
    s.nHeldInput = 0;
    for (;;) {
        const int nResult = deflate(&s.zStream, nFlush);
        const size_t nReady = kStreamBlockSize - s.zStream.avail_out;
        if (nResult == Z_STREAM_END || (nReady == kStreamBlockSize)) {
            if (nReady > 0 && WriteToPrinter(s.pOutput.get(), nReady) != 1) {
                s.bBroken = true;
                return;
            }
            s.zStream.next_out = s.pOutput.get();
            s.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
            if (nResult == Z_STREAM_END) return;
            continue;
        }
        if (nResult != Z_OK && nResult != Z_BUF_ERROR) {
            std::fprintf(stderr, "ERROR: Compressing the raster data failed (zlib error %d)\n", nResult);
            s.bBroken = true;
            return;
        }
        if (s.zStream.avail_in == 0) return;
    }
}

// Adds bytes to the stream's input, deflating every whole block.
void FeedStream(const unsigned char* pData, size_t nLength) {
    OutputStream& s = g_Stream;
    while (nLength > 0 && !s.bBroken) {
        const size_t nTake = std::min(nLength, kStreamBlockSize - s.nHeldInput);
        std::memcpy(s.pInput.get() + s.nHeldInput, pData, nTake);
        s.nHeldInput += nTake;
        pData += nTake;
        nLength -= nTake;
        if (s.nHeldInput == kStreamBlockSize) DeflateInput(Z_NO_FLUSH);
    }
}

// Feeds the committed part of a spool file into the stream, reading it block by block
// straight into the input block.
void CompressSpoolFile(const SpoolFile& spool) {
    OutputStream& s = g_Stream;
    uint64_t nOffset = 0;
    while (nOffset < spool.nCommittedBytes && !s.bBroken) {
        const size_t nWant = static_cast<size_t>(
            std::min<uint64_t>(kStreamBlockSize - s.nHeldInput, spool.nCommittedBytes - nOffset));
        const ssize_t nRead = pread(spool.nFd, s.pInput.get() + s.nHeldInput, nWant, static_cast<off_t>(nOffset));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            // The file lost bytes it held a moment ago; what is missing cannot be made up, so
            // the stream cannot be trusted any more.
            std::fprintf(stderr, "ERROR: Reading the spool file %s failed\n", spool.szPath);
            s.bBroken = true;
            return;
        }
        s.nHeldInput += static_cast<size_t>(nRead);
        nOffset += static_cast<uint64_t>(nRead);
        if (s.nHeldInput == kStreamBlockSize) DeflateInput(Z_NO_FLUSH);
    }
}

bool CreateSpoolFile(uint64_t nPageNumber, SpoolFile* pSpool) {
    std::snprintf(pSpool->szPath, sizeof(pSpool->szPath), kSpoolNameFormat, static_cast<int>(getpid()),
                  static_cast<int>(nPageNumber));
    pSpool->nFd = open(pSpool->szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (pSpool->nFd < 0 && errno == EEXIST) {
        // Somebody else holds the name (a left-over file or a planted link). It is never
        // followed or written through: the page goes to a fresh unique name instead.
        constexpr char kUniqueSuffix[] = "_XXXXXX";
        const size_t nLength = std::strlen(pSpool->szPath);
        if (nLength + sizeof(kUniqueSuffix) <= sizeof(pSpool->szPath)) {
            std::memcpy(pSpool->szPath + nLength, kUniqueSuffix, sizeof(kUniqueSuffix));
            pSpool->nFd = mkostemp(pSpool->szPath, O_CLOEXEC);
        }
    }
    if (pSpool->nFd < 0) {
        std::fprintf(stderr, "ERROR: Unable to create the spool file %s for page %llu: %s\n", pSpool->szPath,
                     static_cast<unsigned long long>(nPageNumber), std::strerror(errno));
        *pSpool = SpoolFile();
        return false;
    }
    return true;
}

}  // namespace

int WriteToPrinter(const void* pData, size_t nLength) {
    if (nLength == 0) return 0;
    if (std::fwrite(pData, nLength, 1, stdout) != 1) {
        g_bPrinterOutputFailed = true;
        return 0;
    }
    return 1;
}

bool PrinterOutputFailed() {
    return g_bPrinterOutputFailed;
}

void FlushPrinterOutput() {
    if (std::fflush(stdout) != 0) g_bPrinterOutputFailed = true;
}

void InitOutputStream() {
    OutputStream& s = g_Stream;
    if (!s.pInput) {
        s.pInput.reset(new (std::nothrow) unsigned char[kStreamBlockSize]);
        s.pOutput.reset(new (std::nothrow) unsigned char[kStreamBlockSize]);
    }
    s.zStream = z_stream{};  // zlib's default allocation functions
    const bool bBuffers = s.pInput && s.pOutput;
    if (!bBuffers || deflateInit2(&s.zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fputs("ERROR: Setting up the compressed output stream failed\n", stderr);
        s.bBroken = true;
        g_bPrinterOutputFailed = true;
        return;
    }
    s.bInitialised = true;
    s.zStream.next_out = s.pOutput.get();
    s.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
    FeedStream(kSyncWord, sizeof(kSyncWord));
}

bool StartPageSpool(uint64_t nPageNumber) {
    OutputStream& s = g_Stream;
    s.previous.CloseAndRemove();  // normally sent and gone already
    s.previous = s.current;
    s.current = SpoolFile();
    s.nSpoolBuffered = 0;
    if (!s.pSpoolBuffer) s.pSpoolBuffer.reset(new (std::nothrow) unsigned char[kSpoolWriteBufferSize]);
    if (!s.pSpoolBuffer) {
        std::fprintf(stderr, "ERROR: Insufficient memory for the spool file of page %llu\n",
                     static_cast<unsigned long long>(nPageNumber));
        return false;
    }
    return CreateSpoolFile(nPageNumber, &s.current);
}

void SendPreviousPageSpool() {
    OutputStream& s = g_Stream;
    if (s.previous.IsOpen() && s.bInitialised) CompressSpoolFile(s.previous);
    s.previous.CloseAndRemove();
}

bool WritePageSpool(const void* pData, size_t nLength) {
    OutputStream& s = g_Stream;
    SpoolFile& spool = s.current;
    if (!spool.IsOpen() || spool.bWriteFailed || !s.pSpoolBuffer) return false;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    spool.nWrittenBytes += nLength;
    if (nLength >= kSpoolWriteBufferSize) {
        if (!FlushSpoolBuffer(spool)) return false;
        if (!WriteAll(spool.nFd, pBytes, nLength)) spool.bWriteFailed = true;
        return !spool.bWriteFailed;
    }
    if (s.nSpoolBuffered + nLength > kSpoolWriteBufferSize && !FlushSpoolBuffer(spool)) return false;
    std::memcpy(s.pSpoolBuffer.get() + s.nSpoolBuffered, pBytes, nLength);
    s.nSpoolBuffered += nLength;
    return true;
}

void CommitPageSpool(bool bComplete, uint64_t nPageNumber) {
    SpoolFile& spool = g_Stream.current;
    if (spool.IsOpen() && FlushSpoolBuffer(spool) && bComplete) {
        spool.nCommittedBytes = spool.nWrittenBytes;
        return;
    }
    ++g_nDroppedPages;
    if (spool.bWriteFailed) {
        std::fprintf(stderr, "ERROR: Writing page %llu to the spool file %s failed; the page is not printed\n",
                     static_cast<unsigned long long>(nPageNumber), spool.szPath);
    }
}

uint64_t DroppedPageCount() {
    return g_nDroppedPages;
}

void FinishOutputStream() {
    OutputStream& s = g_Stream;
    if (s.bInitialised) {
        if (s.current.IsOpen()) CompressSpoolFile(s.current);
        if (!s.bBroken) DeflateInput(Z_FINISH);
        deflateEnd(&s.zStream);
        s.bInitialised = false;
    }
    s.previous.CloseAndRemove();
    s.current.CloseAndRemove();
    s.nHeldInput = 0;
    s.nSpoolBuffered = 0;
}
