// The job and copy loop.
//
// A page is read in chunks of whole lines; each line goes to the page operations as it arrives,
// so memory depends on the page width only. For uncollated copies the first copy's rows also go
// to the copy file, and the further copies read them back from it.
#include "filter/job_loop.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "filter/cancellation.h"
#include "filter/copy_file.h"
#include "kvfiletool/error_message.h"
#include "filter/output_stream.h"
#include "filter/page_operations.h"
#include "filter/ppm_reader.h"
#include "filter/printer_output.h"

namespace {

// Bytes sent to the printer when the job is cancelled, ahead of the stream's end.
constexpr size_t kCancelPaddingBytes = 5768;
constexpr int kInputPipeSize = 1 << 20;
// Rows are read this many bytes (whole lines, at least one) at a time: few system calls, and
// reads large enough for stdio to hand them straight through without its own buffer.
constexpr uint64_t kChunkBytes = 256 * 1024;

// Outcome of a page for the job loop, beside 0 (go on) and the operations' own failures.
enum : int {
    kPageAborted = -2,  // the page stopped after StartPage and must not be ended: it is dropped
    kNoPixels = 2,      // the page's header had no pixel data after it
};

// Process-wide state of the running job.
struct JobState {
    const PageOperations* pOperations = nullptr;
    std::unique_ptr<uint8_t[]> pChunk;  // nChunkLines lines
    int64_t nChunkLines = 0;
    int64_t nJobCopies = 1;
    int64_t nCopyIndex = 0;
    CopyFile copyFile;
    bool bInputEnded = false;  // the page's pixels ran out: its remaining rows are black
};

enum class ReadResult { kComplete, kShort, kCancelled };

// Reads up to nSize bytes of pixel data from the job's input. A read that a signal interrupted
// is repeated unless the signal cancelled the job.
ReadResult ReadInput(FILE* pFile, uint8_t* pBuffer, size_t nSize, size_t* pRead) {
    *pRead = 0;
    while (*pRead < nSize) {
        if (CancelRequested()) return ReadResult::kCancelled;
        errno = 0;
        const size_t nGot = std::fread(pBuffer + *pRead, 1, nSize - *pRead, pFile);
        *pRead += nGot;
        if (CancelRequested()) return ReadResult::kCancelled;
        if (*pRead == nSize) break;
        if (std::ferror(pFile) && errno == EINTR) {
            std::clearerr(pFile);
            continue;
        }
        return ReadResult::kShort;
    }
    return ReadResult::kComplete;
}

// Makes the chunk buffer fit the job's lines. False when no memory could be had.
bool PrepareChunk(const JobSettings& settings, JobState* pState) {
    if (pState->pChunk) return true;
    const uint64_t nLineBytes = static_cast<uint64_t>(settings.nBytesPerLine);
    pState->nChunkLines = std::clamp<int64_t>(static_cast<int64_t>(kChunkBytes / nLineBytes), 1, settings.nPixelHeight);
    pState->pChunk.reset(new (std::nothrow) uint8_t[static_cast<uint64_t>(pState->nChunkLines) * nLineBytes]);
    return pState->pChunk != nullptr;
}

// Fills the chunk with the next nSize bytes of the first copy's rows: from the input, black
// once the input ran out. The rows also go to the copy file when there is one. Returns 0, or
// kPageStatusCancelled. *pnRead counts the bytes that came from the input.
int ReadInputRows(const JobSettings& settings, JobState* pState, size_t nSize, size_t* pnRead) {
    uint8_t* pChunk = pState->pChunk.get();
    *pnRead = 0;
    if (!pState->bInputEnded) {
        if (ReadInput(settings.pInputFile, pChunk, nSize, pnRead) == ReadResult::kCancelled) return kPageStatusCancelled;
        // A short read leaves the rest of the page at zero: the missing rows print black.
        if (*pnRead < nSize) pState->bInputEnded = true;
    }
    std::memset(pChunk + *pnRead, 0, nSize - *pnRead);
    return 0;
}

// Keeps the first copy's rows for the further copies. A copy file that cannot take them is
// given up: the job prints one copy.
int KeepRowsForCopies(JobState* pState, size_t nSize) {
    if (!pState->copyFile.IsOpen()) return 0;
    if (WriteTempFile(pState->copyFile.nFd, pState->pChunk.get(), nSize)) return 0;
    if (CancelRequested()) return kPageStatusCancelled;
    std::fputs("ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n", stderr);
    pState->copyFile.Remove();
    return 0;
}

// Reads a further copy's rows back from the copy file. Returns 0, kPageStatusCancelled, or 1
// after a message when the rows are not there.
int ReadCopyRows(JobState* pState, size_t nSize) {
    if (!pState->copyFile.IsOpen()) return 1;
    const CopyReadResult result = ReadTempFile(pState->copyFile.nFd, pState->pChunk.get(), nSize);
    if (result == CopyReadResult::kCancelled) return kPageStatusCancelled;
    if (result != CopyReadResult::kComplete) {
        std::fputs("ERROR: Reading raster data from temporary file failed!\n", stderr);
        return 1;
    }
    return 0;
}

// Fills the chunk with nLines rows of the current copy, starting at row nRow. Returns 0 to go
// on, kPageStatusCancelled, 1 to end the job, or kNoPixels when the page's first chunk got not
// a single byte of input.
int ReadRows(const JobSettings& settings, JobState* pState, int64_t nRow, int64_t nLines) {
    const size_t nSize = static_cast<size_t>(nLines) * static_cast<size_t>(settings.nBytesPerLine);
    if (pState->nCopyIndex > 0) return ReadCopyRows(pState, nSize);
    size_t nRead = 0;
    if (int nStatus = ReadInputRows(settings, pState, nSize, &nRead)) return nStatus;
    if (nRow == 0 && nRead == 0) return kNoPixels;
    return KeepRowsForCopies(pState, nSize);
}

// Reads the current copy of the page chunk by chunk and runs StartPage, then WritePageData for
// every line. Returns 0 to go on, nonzero to end the job, kPageStatusCancelled when the job was
// cancelled, kPageAborted when the page stopped after it was started.
int PrintPage(const JobSettings* pSettings, JobContext* pContext, JobState* pState) {
    // A page must have pixels; a geometry that is not positive would make an empty or a huge buffer.
    if (pSettings->nPixelHeight <= 0 || pSettings->nBytesPerLine <= 0) {
        std::fputs("Invalid Parameter(s).\n", stderr);
        return 1;
    }
    if (!PrepareChunk(*pSettings, pState)) {
        std::fprintf(stderr, "%s%s", "ERROR: ", "Insufficient memory!\n");
        return 1;
    }
    if (pState->nCopyIndex == 0) pState->bInputEnded = false;
    const uint64_t nLineBytes = static_cast<uint64_t>(pSettings->nBytesPerLine);

    for (int64_t nRow = 0; nRow < pSettings->nPixelHeight; nRow += pState->nChunkLines) {
        const int64_t nLines = std::min<int64_t>(pState->nChunkLines, pSettings->nPixelHeight - nRow);
        const int nRead = ReadRows(*pSettings, pState, nRow, nLines);
        if (nRead == kPageStatusCancelled) return kPageStatusCancelled;
        if (nRead == kNoPixels) {
            std::fputs("ERROR:   Reading pixels failed\n", stderr);
            return 0;
        }
        if (nRead != 0) return nRow == 0 ? nRead : kPageAborted;

        for (int64_t nLine = 0; nLine < nLines; ++nLine) {
            if (CancelRequested()) return kPageStatusCancelled;
            pContext->pLine = pState->pChunk.get() + static_cast<uint64_t>(nLine) * nLineBytes;
            if (nRow == 0 && nLine == 0) {
                if (int nStatus = pState->pOperations->StartPage(pSettings, pContext)) {
                    std::fprintf(stderr, "%s%s", "ERROR: ", "Initializing the printer for new page failed.\n");
                    pContext->pLine = nullptr;
                    return nStatus;
                }
            }
            if (int nStatus = pState->pOperations->WritePageData(pSettings, pContext)) return nStatus;
        }
    }
    pContext->pLine = nullptr;
    return 0;
}

// The job's orderly end after SIGTERM: padding, the stream finished with the pages that were
// complete, the PJL trailer. The page that was being encoded is dropped.
int FinishCancelledJob(const JobSettings* pSettings, JobContext* pContext, JobState* pState) {
    PadOutputStream(kCancelPaddingBytes);
    IgnoreCancel();
    pState->pOperations->EndJob(pSettings, pContext);
    FlushPrinterOutput();
    pState->copyFile.Remove();
    return 0;
}

// Pages arrive through a pipe from the renderer; a larger pipe lets it write ahead in bigger
// pieces, so fewer reads and wake-ups carry the hundred megabytes of a page. Only a hint.
void WidenInputPipe(FILE* pInput) {
    struct stat info {};
    const int nFd = fileno(pInput);
    if (nFd >= 0 && fstat(nFd, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(nFd, F_SETPIPE_SZ, kInputPipeSize);
}

// The job's end: last page sent, stream finished, trailer written.
int FinishJob(const JobSettings* pSettings, JobContext* pContext, JobState* pState) {
    pState->pOperations->EndJob(pSettings, pContext);
    FlushPrinterOutput();
    IgnoreCancel();
    pState->copyFile.Remove();
    // A job the printer did not get whole is not reported as printed.
    if (PrinterOutputFailed()) {
        std::fprintf(stderr, "%s%s", "ERROR: ", "Sending the job to the printer failed; it was not printed completely.\n");
        return 1;
    }
    if (const uint64_t nDropped = DroppedPageCount()) {
        std::fprintf(stderr, "ERROR: %llu page(s) could not be printed.\n", static_cast<unsigned long long>(nDropped));
        return 1;
    }
    std::fprintf(stderr, "%s%s", "INFO: ", "The printer is ready to print.\n");
    return 0;
}

// Prepares the copy file for the current copy of an uncollated page: created for the first
// copy, rewound for the others.
void PrepareCopyFile(JobState* pState) {
    if (pState->nCopyIndex == 0) {
        if (!pState->copyFile.Create()) std::fputs("ERROR: Unable to create a temporay file\n", stderr);
    } else {
        pState->copyFile.Rewind();
    }
}

}  // namespace

int RunJob(const JobSettings* pSettings) {
    return RunJobWith(pSettings, &kPrinterPageOperations);
}

int RunJobWith(const JobSettings* pSettings, const PageOperations* pOperations) {
    WidenInputPipe(pSettings->pInputFile);
    JobContext context{};
    std::unique_ptr<JobState> pState(new (std::nothrow) JobState);
    if (!pState) {
        std::fputs("molloc fasle\n", stderr);
        return 1;
    }
    pState->pOperations = pOperations;

    for (int64_t nPage = 0;; ++nPage) {
        int nHeader = ReadPpmHeader(pSettings->pInputFile);
        if (nHeader == -1) nHeader = static_cast<int>(PrintErrorMessage(kErrPrintPhase, nullptr));
        if (nHeader != 0) {
            if (nPage == 0) {
                std::fprintf(stderr, "%s%s", "ERROR: ", "No pages found!\n");
                return 1;
            }
            break;
        }
        if (nPage == 0) {
            pState->nJobCopies = (pSettings->nCollate == 1 || pSettings->nCopies < 2) ? 1 : pSettings->nCopies;
        }
        const bool bUncollated = pSettings->nCollate == 0 && pState->nJobCopies > 1;

        for (pState->nCopyIndex = 0; pState->nCopyIndex < pState->nJobCopies; ++pState->nCopyIndex) {
            if (bUncollated) PrepareCopyFile(pState.get());

            InstallCancelHandler();
            if (nPage == 0 && pState->nCopyIndex == 0 && pOperations->StartJob(pSettings, &context) != 0) {
                std::fprintf(stderr, "%s%s", "ERROR: ", "Initializing printer for new job failed.\n");
                return FinishJob(pSettings, &context, pState.get());
            }
            const int nStatus = PrintPage(pSettings, &context, pState.get());
            if (nStatus == kPageStatusCancelled) return FinishCancelledJob(pSettings, &context, pState.get());
            // A page that stopped in its middle is never ended: what it wrote is dropped.
            if (nStatus == kPageAborted) return FinishJob(pSettings, &context, pState.get());
            if (pOperations->EndPage(pSettings, &context) == 0) {
                FlushPrinterOutput();
                IgnoreCancel();
            }
            // A cancel that came after the page's last check still ends the job here.
            if (CancelRequested()) return FinishCancelledJob(pSettings, &context, pState.get());

            if (bUncollated && pState->nCopyIndex == pState->nJobCopies - 1) pState->copyFile.Remove();
            // Nothing more can reach a printer that stopped taking data.
            if (nStatus != 0 || PrinterOutputFailed()) return FinishJob(pSettings, &context, pState.get());
        }
    }
    return FinishJob(pSettings, &context, pState.get());
}
