// The gzip stream to the printer and its compression thread.
//
// The job loop hands each page's spool file over when the next page starts (or at the job's
// end), so compressed bytes leave one page behind the encoder. A bounded queue carries the files
// to the compression thread, which runs deflate and is the only writer of standard output while
// it runs: reading and encoding go on while a page is compressed, and memory stays the same
// whatever the job's length. Input reaches deflate only in whole blocks, a partial block being
// carried over to the next spool file; deflate's output does not depend on how its input is cut,
// so the block size is a matter of speed only.
#include "output_stream.h"

#include <pthread.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "printer_output.h"

namespace {

constexpr size_t kStreamBlockSize = 256 * 1024;
// Spool files waiting for the compression thread. They are on disk, not in memory; the bound
// keeps disk use and the distance between encoder and printer small.
constexpr size_t kQueueDepth = 2;
constexpr unsigned char kSyncWord[] = {'R', 'a', 'S', '2'};

// deflate's state. Set up by the job's thread, then used by the compression thread only, until
// FinishOutputStream has joined it.
struct Compressor {
    z_stream zStream{};
    bool bInitialised = false;
    bool bBroken = false;  // deflate failed or the printer stopped taking data
    std::unique_ptr<unsigned char[]> pInput;   // kStreamBlockSize
    size_t nHeldInput = 0;                     // bytes waiting in pInput for a whole block
    std::unique_ptr<unsigned char[]> pOutput;  // kStreamBlockSize
};

struct StreamTask {
    enum class Kind { kSpool, kPad, kFinish };
    Kind kind = Kind::kFinish;
    SpoolFile spool;
    size_t nPadBytes = 0;
};

// The queue between the job's thread and the compression thread.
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

// Runs deflate over the held input block, writing every full output block to the printer.
void DeflateInput(int nFlush) {
    Compressor& c = g_Compressor;
    c.zStream.next_in = c.pInput.get();
    c.zStream.avail_in = static_cast<uInt>(c.nHeldInput);
    c.nHeldInput = 0;
    for (;;) {
        const int nResult = deflate(&c.zStream, nFlush);
        const size_t nReady = kStreamBlockSize - c.zStream.avail_out;
        if (nResult == Z_STREAM_END || nReady == kStreamBlockSize) {
            if (nReady > 0 && WriteToPrinter(c.pOutput.get(), nReady) != 1) {
                c.bBroken = true;
                return;
            }
            c.zStream.next_out = c.pOutput.get();
            c.zStream.avail_out = static_cast<uInt>(kStreamBlockSize);
            if (nResult == Z_STREAM_END) return;
            continue;
        }
        if (nResult != Z_OK && nResult != Z_BUF_ERROR) {
            std::fprintf(stderr, "ERROR: Compressing the raster data failed (zlib error %d)\n", nResult);
            c.bBroken = true;
            return;
        }
        if (c.zStream.avail_in == 0) return;
    }
}

// Feeds the committed part of a spool file into the stream, reading it block by block straight
// into the input block.
void CompressSpoolFile(const SpoolFile& spool) {
    Compressor& c = g_Compressor;
    uint64_t nOffset = 0;
    while (nOffset < spool.CommittedBytes() && !c.bBroken) {
        const ssize_t nRead = spool.ReadCommitted(nOffset, c.pInput.get() + c.nHeldInput, kStreamBlockSize - c.nHeldInput);
        if (nRead <= 0) {
            // The file lost bytes it held a moment ago; what is missing cannot be made up, so
            // the stream cannot be trusted any more.
            std::fprintf(stderr, "ERROR: Reading the spool file %s failed\n", spool.Path());
            c.bBroken = true;
            return;
        }
        c.nHeldInput += static_cast<size_t>(nRead);
        nOffset += static_cast<uint64_t>(nRead);
        if (c.nHeldInput == kStreamBlockSize) DeflateInput(Z_NO_FLUSH);
    }
}

// Writes nBytes zeros raw. Nothing goes out after a failed write: a printer that got a stream
// with a gap would print garbage.
void WritePadding(size_t nBytes) {
    static const unsigned char kZeros[4096] = {};
    while (nBytes > 0 && !g_Compressor.bBroken) {
        const size_t nTake = std::min(nBytes, sizeof(kZeros));
        if (WriteToPrinter(kZeros, nTake) != 1) g_Compressor.bBroken = true;
        nBytes -= nTake;
    }
}

void RunTask(StreamTask& task) {
    Compressor& c = g_Compressor;
    switch (task.kind) {
        case StreamTask::Kind::kSpool:
            if (c.bInitialised) CompressSpoolFile(task.spool);
            task.spool.CloseAndRemove();
            break;
        case StreamTask::Kind::kPad:
            WritePadding(task.nPadBytes);
            break;
        case StreamTask::Kind::kFinish:
            if (!c.bInitialised) break;
            if (!c.bBroken) DeflateInput(Z_FINISH);
            deflateEnd(&c.zStream);
            c.bInitialised = false;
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

// Queues a task for the compression thread, waiting while kQueueDepth spool files wait; without
// the thread (it could not be started) the task runs here.
void Submit(StreamTask&& task) {
    if (!g_bThreadRunning) {
        RunTask(task);
        return;
    }
    {
        std::unique_lock lock(g_Queue.mutex);
        if (task.kind == StreamTask::Kind::kSpool) {
            g_Queue.taskTaken.wait(lock, [] { return g_Queue.tasks.size() < kQueueDepth; });
        }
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
    c.nHeldInput = 0;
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
    c.nHeldInput = sizeof(kSyncWord);
    // Without a second thread the stream still works, only without the overlap.
    g_bThreadRunning = StartCompressionThread();
}

void SendSpoolFile(SpoolFile&& spool) {
    if (spool.CommittedBytes() == 0) {
        spool.CloseAndRemove();  // nothing of it is sent: no need to wait for the thread
        return;
    }
    StreamTask task;
    task.kind = StreamTask::Kind::kSpool;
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
    g_Compressor.nHeldInput = 0;
}
