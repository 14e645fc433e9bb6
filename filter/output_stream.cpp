// The gzip stream to the printer and its compression thread.
//
// A page's encoded bytes reach the compression thread while the page is still being encoded, in
// pieces of its spool file as they are written to disk. The thread compresses them at once, but
// holds the compressed bytes back in a file of its own until the page is final: the printer gets
// a page's bytes when the next page starts (or at the job's end), one page behind the encoder.
// What deflate made before the page (the gzip header, ahead of page 1) is held with it, so
// nothing compressed reaches the printer before the first page is final, and a cancel's padding
// follows the PJL header directly when it comes during page 1. A page that is dropped instead (blank, incomplete, cancelled) is taken back out:
// deflate's state is copied when a page's first bytes arrive, and restored, with the held bytes
// thrown away. So the stream is exactly zlib's compression of the pages that were sent, and
// compressing a page overlaps reading and encoding it. A bounded queue carries the work; the
// compression thread is the only writer of standard output while it runs. Deflate's output does
// not depend on how its input is cut, so the piece sizes are a matter of speed only.
#include "filter/output_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "kvfiletool/write_all.h"
#include "filter/printer_output.h"

namespace {

constexpr size_t kStreamBlockSize = 256 * 1024;
// Tasks waiting for the compression thread. Their data is on disk, not in memory; the bound
// keeps the distance between encoder and printer, and so disk use, small.
constexpr size_t kQueueDepth = 8;
constexpr unsigned char kSyncWord[] = {'R', 'a', 'S', '2'};

struct StreamTask {
    enum class Kind { kData, kPageEnd, kPad, kFinish };
    Kind kind = Kind::kFinish;
    int nDataFd = -1;        // kData: a descriptor of the spool file, closed by the thread
    uint64_t nOffset = 0;    // kData: the piece of the file
    uint64_t nLength = 0;
    SpoolFile spool;         // kPageEnd: the page's file, removed by the thread
    size_t nPadBytes = 0;    // kPad
};

// deflate's state and the page held back. Set up by the job's thread, then used by the
// compression thread only, until FinishOutputStream has joined it.
struct Compressor {
    z_stream zStream{};
    bool bInitialised = false;
    bool bBroken = false;           // deflate failed or the printer stopped taking data
    std::unique_ptr<unsigned char[]> pInput;   // kStreamBlockSize
    std::unique_ptr<unsigned char[]> pOutput;  // kStreamBlockSize
    // Compressing ahead: the state before the current page's first byte, and the file that
    // holds the page's compressed bytes. Without a hold file pages are compressed when final.
    bool bCompressAhead = false;
    z_stream checkpoint{};
    bool bCheckpoint = false;       // the current page has bytes in the stream, not yet final
    int nHoldFd = -1;
    uint64_t nHeldBytes = 0;
    // The first bytes of the hold file: output made before the current page, final, but sent
    // with the page. Less than one output block.
    size_t nLeadBytes = 0;
};

struct TaskQueue {
    std::mutex mutex;
    std::condition_variable taskAdded;
    std::condition_variable taskTaken;
    std::deque<StreamTask> tasks;
};

Compressor g_Compressor;
TaskQueue g_Queue;
pthread_t g_Thread{};
bool g_bThreadRunning = false;
uint64_t g_nPageBytesStreamed = 0;  // job's thread: bytes of the current page handed over

// A file for held compressed bytes that has no name: nothing to remove, whatever happens.
int CreateHoldFile() {
    const char* pszDirectory = std::getenv("TMPDIR");
    int nFd = open(pszDirectory != nullptr ? pszDirectory : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (nFd < 0 && pszDirectory != nullptr) nFd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    return nFd;
}

// Gives up compressing ahead for the rest of the job: pages are then compressed when final.
void StopCompressingAhead() {
    Compressor& c = g_Compressor;
    if (c.nHoldFd >= 0) close(c.nHoldFd);
    c.nHoldFd = -1;
    c.bCompressAhead = false;
}

// The stream cannot go on (deflate failed, a spool file lost bytes, no memory): the printer
// does not get the job whole, and the job must not be reported as printed.
void BreakStream() {
    g_Compressor.bBroken = true;
    MarkPrinterOutputFailed();
}

bool WriteOut(const unsigned char* pData, size_t nLength) {
    if (nLength == 0) return true;
    if (WriteToPrinter(pData, nLength) == 1) return true;
    g_Compressor.bBroken = true;
    return false;
}

// Compressed bytes: held back while the current page is not final, otherwise to the printer.
// Returns false when they could be neither.
bool EmitOutput(const unsigned char* pData, size_t nLength) {
    Compressor& c = g_Compressor;
    if (!c.bCheckpoint) return WriteOut(pData, nLength);
    if (!WriteAll(c.nHoldFd, pData, nLength)) return false;
    c.nHeldBytes += nLength;
    return true;
}

// Runs deflate over nLength bytes of pInput, emitting every full output block.
// Returns false when the output could not be emitted or deflate failed.
bool DeflateInput(size_t nLength, int nFlush) {
    Compressor& c = g_Compressor;
    c.zStream.next_in = c.pInput.get();
    c.zStream.avail_in = static_cast<uInt>(nLength);
    for (;;) {
        const int nResult = deflate(&c.zStream, nFlush);
        const size_t nReady = kStreamBlockSize - c.zStream.avail_out;
        if (nResult == Z_STREAM_END || nReady == kStreamBlockSize) {
            if (!EmitOutput(c.pOutput.get(), nReady)) return false;
            c.zStream.next_out = c.pOutput.get();
            c.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
            if (nResult == Z_STREAM_END) return true;
            continue;
        }
        if (nResult != Z_OK && nResult != Z_BUF_ERROR) {
            std::fprintf(stderr, "ERROR: Compressing the raster data failed (zlib error %d)\n", nResult);
            BreakStream();
            return false;
        }
        if (c.zStream.avail_in == 0) return true;
    }
}

// Sends what deflate has made so far and is not held back, so the output block is empty.
bool FlushOutputBlock() {
    Compressor& c = g_Compressor;
    const size_t nReady = kStreamBlockSize - c.zStream.avail_out;
    if (!WriteOut(c.pOutput.get(), nReady)) return false;
    c.zStream.next_out = c.pOutput.get();
    c.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
    return true;
}

// Points deflate's output at the block from its nUsed-th byte on.
void SetOutputBlock(size_t nUsed) {
    Compressor& c = g_Compressor;
    c.zStream.next_out = c.pOutput.get() + nUsed;
    c.zStream.avail_out = static_cast<uInt>(kStreamBlockSize - nUsed);
}

// The current page's first bytes arrive. What deflate made before them is final but waits for
// the page (a stream's gzip header goes out with page 1, never alone): it moves to the start of
// the hold file, and deflate's state is kept to go back to, with an empty output block. On
// failure nothing has changed.
bool TakeCheckpoint() {
    Compressor& c = g_Compressor;
    const size_t nReady = kStreamBlockSize - c.zStream.avail_out;
    SetOutputBlock(0);
    if (deflateCopy(&c.checkpoint, &c.zStream) != Z_OK) {
        SetOutputBlock(nReady);
        return false;
    }
    if (!WriteAll(c.nHoldFd, c.pOutput.get(), nReady)) {
        deflateEnd(&c.checkpoint);
        c.checkpoint = z_stream{};
        SetOutputBlock(nReady);
        if (ftruncate(c.nHoldFd, 0) != 0 || lseek(c.nHoldFd, 0, SEEK_SET) != 0) StopCompressingAhead();
        return false;
    }
    c.bCheckpoint = true;
    c.nHeldBytes = nReady;
    c.nLeadBytes = nReady;
    return true;
}

// Empties the hold file for the next page.
void ClearHoldFile() {
    Compressor& c = g_Compressor;
    c.nHeldBytes = 0;
    c.nLeadBytes = 0;
    if (c.nHoldFd >= 0 && (ftruncate(c.nHoldFd, 0) != 0 || lseek(c.nHoldFd, 0, SEEK_SET) != 0)) StopCompressingAhead();
}

// Takes the current page back out of the stream: deflate's state as before its first byte, its
// held bytes thrown away, and the output made before it back in the output block.
void RollBack() {
    Compressor& c = g_Compressor;
    if (!c.bCheckpoint) return;
    // zlib's state knows the z_stream it belongs to, so the copy is copied back rather than
    // moved. It points at the output block as it was then: empty.
    deflateEnd(&c.zStream);
    c.zStream = z_stream{};
    if (deflateCopy(&c.zStream, &c.checkpoint) != Z_OK) {
        std::fputs("ERROR: Insufficient memory to compress the raster data\n", stderr);
        BreakStream();
    }
    deflateEnd(&c.checkpoint);
    c.checkpoint = z_stream{};
    c.bCheckpoint = false;
    size_t nRestored = 0;
    while (nRestored < c.nLeadBytes && !c.bBroken) {
        const ssize_t nRead = pread(c.nHoldFd, c.pOutput.get() + nRestored, c.nLeadBytes - nRestored, static_cast<off_t>(nRestored));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            std::fputs("ERROR: Reading back the compressed stream failed\n", stderr);
            BreakStream();
        } else {
            nRestored += static_cast<size_t>(nRead);
        }
    }
    if (!c.bBroken) SetOutputBlock(c.nLeadBytes);
    ClearHoldFile();
}

// The current page is final: its held bytes, then what deflate has made since, go out.
void Release() {
    Compressor& c = g_Compressor;
    if (!c.bCheckpoint) return;
    deflateEnd(&c.checkpoint);
    c.checkpoint = z_stream{};
    c.bCheckpoint = false;
    uint64_t nOffset = 0;
    while (nOffset < c.nHeldBytes && !c.bBroken) {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(kStreamBlockSize, c.nHeldBytes - nOffset));
        const ssize_t nRead = pread(c.nHoldFd, c.pInput.get(), nWant, static_cast<off_t>(nOffset));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            std::fputs("ERROR: Reading back the compressed page failed\n", stderr);
            BreakStream();
            return;
        }
        WriteOut(c.pInput.get(), static_cast<size_t>(nRead));
        nOffset += static_cast<uint64_t>(nRead);
    }
    ClearHoldFile();
    FlushOutputBlock();
}

// Feeds nLength bytes of a spool file from nOffset into deflate. Returns false when the file
// could not be read (an "ERROR: " message names it) or the output could not be emitted.
bool CompressFromFile(int nFd, uint64_t nOffset, uint64_t nLength, const char* pszPath) {
    Compressor& c = g_Compressor;
    const uint64_t nEnd = nOffset + nLength;
    while (nOffset < nEnd) {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(kStreamBlockSize, nEnd - nOffset));
        const ssize_t nRead = pread(nFd, c.pInput.get(), nWant, static_cast<off_t>(nOffset));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            // The file lost bytes it held a moment ago; what is missing cannot be made up, so
            // the stream cannot be trusted any more.
            std::fprintf(stderr, "ERROR: Reading the spool file %s failed\n", pszPath);
            BreakStream();
            return false;
        }
        if (!DeflateInput(static_cast<size_t>(nRead), Z_NO_FLUSH)) return false;
        nOffset += static_cast<uint64_t>(nRead);
    }
    return true;
}

// A piece of the current page, compressed ahead when that works.
void CompressAhead(const StreamTask& task) {
    Compressor& c = g_Compressor;
    if (!c.bCompressAhead || c.bBroken) return;
    if (!c.bCheckpoint && !TakeCheckpoint()) {
        if (!c.bBroken) StopCompressingAhead();  // nothing of the page went in yet
        return;
    }
    if (CompressFromFile(task.nDataFd, task.nOffset, task.nLength, "of the current page") || c.bBroken) return;
    // The hold file failed: back to the page's start; it is compressed whole when final.
    RollBack();
    StopCompressingAhead();
}

// The page is final. Committed pages go out; the others are taken back out of the stream.
void EndStreamPage(const SpoolFile& spool) {
    Compressor& c = g_Compressor;
    if (spool.CommittedBytes() == 0) {
        RollBack();
        return;
    }
    if (c.bBroken) return;
    if (c.bCheckpoint) {
        Release();
        return;
    }
    // Not compressed ahead: the whole page now, all of it that deflate gives out sent at once.
    if (CompressFromFile(spool.Fd(), 0, spool.CommittedBytes(), spool.Path())) FlushOutputBlock();
}

void WritePadding(size_t nBytes) {
    static const unsigned char kZeros[4096] = {};
    while (nBytes > 0 && !g_Compressor.bBroken) {
        const size_t nTake = std::min(nBytes, sizeof(kZeros));
        WriteOut(kZeros, nTake);
        nBytes -= nTake;
    }
}

void RunTask(StreamTask& task) {
    Compressor& c = g_Compressor;
    switch (task.kind) {
        case StreamTask::Kind::kData:
            if (c.bInitialised) CompressAhead(task);
            close(task.nDataFd);
            break;
        case StreamTask::Kind::kPageEnd:
            if (c.bInitialised) EndStreamPage(task.spool);
            task.spool.CloseAndRemove();
            break;
        case StreamTask::Kind::kPad:
            WritePadding(task.nPadBytes);
            break;
        case StreamTask::Kind::kFinish:
            if (!c.bInitialised) break;
            RollBack();  // a page that never became final
            if (!c.bBroken) DeflateInput(0, Z_FINISH);
            deflateEnd(&c.zStream);
            c.bInitialised = false;
            StopCompressingAhead();
            break;
    }
}

void* CompressionThread(void*) {
    for (;;) {
        StreamTask task;
        {
            std::unique_lock lock(g_Queue.mutex);
            g_Queue.taskAdded.wait(lock, [] { return !g_Queue.tasks.empty(); });
            task = std::move(g_Queue.tasks.front());
            g_Queue.tasks.pop_front();
        }
        g_Queue.taskTaken.notify_all();
        RunTask(task);
        if (task.kind == StreamTask::Kind::kFinish) return nullptr;
    }
}

// Queues a task for the compression thread, waiting while kQueueDepth tasks wait; without the
// thread (it could not be started) the task runs here.
void Submit(StreamTask&& task) {
    if (!g_bThreadRunning) {
        RunTask(task);
        return;
    }
    {
        std::unique_lock lock(g_Queue.mutex);
        g_Queue.taskTaken.wait(lock, [] { return g_Queue.tasks.size() < kQueueDepth; });
        g_Queue.tasks.push_back(std::move(task));
    }
    g_Queue.taskAdded.notify_one();
}

// Starts the compression thread with SIGTERM blocked in it: a cancel is the job thread's to
// notice, and the thread's blocked writes to the printer are not interrupted by it.
bool StartCompressionThread() {
    sigset_t terminate;
    sigset_t previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, &previous);
    const bool bStarted = pthread_create(&g_Thread, nullptr, CompressionThread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return bStarted;
}

}  // namespace

void InitOutputStream() {
    Compressor& c = g_Compressor;
    if (!c.pInput) {
        c.pInput.reset(new (std::nothrow) unsigned char[kStreamBlockSize]);
        c.pOutput.reset(new (std::nothrow) unsigned char[kStreamBlockSize]);
    }
    c.zStream = z_stream{};  // zlib's default allocation functions
    c.bBroken = false;
    c.bCheckpoint = false;
    g_nPageBytesStreamed = 0;
    const bool bBuffers = c.pInput && c.pOutput;
    if (!bBuffers || deflateInit2(&c.zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fputs("ERROR: Setting up the compressed output stream failed\n", stderr);
        c.bBroken = true;
        MarkPrinterOutputFailed();
        return;
    }
    c.bInitialised = true;
    c.zStream.next_out = c.pOutput.get();
    c.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
    std::memcpy(c.pInput.get(), kSyncWord, sizeof(kSyncWord));
    DeflateInput(sizeof(kSyncWord), Z_NO_FLUSH);
    c.nHoldFd = CreateHoldFile();
    c.bCompressAhead = c.nHoldFd >= 0;
    // Without a second thread the stream still works, only without the overlap.
    g_bThreadRunning = StartCompressionThread();
}

void StreamSpoolProgress(const SpoolFile& spool) {
    if (!spool.IsOpen() || spool.WriteFailed()) return;
    const uint64_t nFlushed = spool.FlushedBytes();
    if (nFlushed <= g_nPageBytesStreamed) return;
    StreamTask task;
    task.kind = StreamTask::Kind::kData;
    task.nDataFd = fcntl(spool.Fd(), F_DUPFD_CLOEXEC, 0);
    if (task.nDataFd < 0) return;  // compressed when final instead; nothing is lost
    task.nOffset = g_nPageBytesStreamed;
    task.nLength = nFlushed - g_nPageBytesStreamed;
    g_nPageBytesStreamed = nFlushed;
    Submit(std::move(task));
}

void SendSpoolFile(SpoolFile&& spool) {
    const bool bStreamed = std::exchange(g_nPageBytesStreamed, 0) > 0;
    if (spool.CommittedBytes() == 0 && !bStreamed) {
        spool.CloseAndRemove();  // nothing of it is in the stream: no need to wait for the thread
        return;
    }
    StreamTask task;
    task.kind = StreamTask::Kind::kPageEnd;
    task.spool = std::move(spool);
    Submit(std::move(task));
}

void PadOutputStream(size_t nBytes) {
    StreamTask task;
    task.kind = StreamTask::Kind::kPad;
    task.nPadBytes = nBytes;
    Submit(std::move(task));
}

void FinishOutputStream() {
    Submit(StreamTask{});
    if (g_bThreadRunning) {
        pthread_join(g_Thread, nullptr);
        g_bThreadRunning = false;
    }
    g_nPageBytesStreamed = 0;
}
