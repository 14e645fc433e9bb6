// The job and copy loop.
#include "job_loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cancellation.h"
#include "kvfiletool/error_message.h"
#include "output_stream.h"
#include "page_buffer.h"
#include "page_operations.h"
#include "pjl_job.h"
#include "ppm_reader.h"

namespace {

constexpr int kTempPathSize = 1024;
constexpr int kTempFileTries = 1000;
// Bytes sent to the printer when the job is cancelled, ahead of the stream's end.
constexpr size_t kCancelPaddingBytes = 5768;
constexpr int kInputPipeSize = 1 << 20;

// Process-wide state of the running job.
struct JobState {
    const PageOperations* pOperations = nullptr;
    PageBuffer page;
    int64_t nJobCopies = 1;
    int64_t nCopyIndex = 0;
    int nTempFd = -1;
    char szTempPath[kTempPathSize] = {};

    void RemoveTempFile() {
        if (nTempFd < 0) return;
        close(nTempFd);
        unlink(szTempPath);
        nTempFd = -1;
    }
    ~JobState() { RemoveTempFile(); }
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

bool WriteTempFile(int nFd, const uint8_t* pBuffer, size_t nSize) {
    while (nSize > 0) {
        const ssize_t nWritten = write(nFd, pBuffer, nSize);
        if (nWritten < 0 && errno == EINTR && !CancelRequested()) continue;
        if (nWritten <= 0) return false;
        pBuffer += nWritten;
        nSize -= static_cast<size_t>(nWritten);
    }
    return true;
}

ReadResult ReadTempFile(int nFd, uint8_t* pBuffer, size_t nSize) {
    while (nSize > 0) {
        if (CancelRequested()) return ReadResult::kCancelled;
        const ssize_t nRead = read(nFd, pBuffer, nSize);
        if (CancelRequested()) return ReadResult::kCancelled;
        if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (nRead <= 0) return ReadResult::kShort;
        pBuffer += nRead;
        nSize -= static_cast<size_t>(nRead);
    }
    return ReadResult::kComplete;
}

// Reads the current copy of the page into a new page buffer and runs StartPage and
// WritePageData on it. Returns 0 to go on, nonzero to end the job, kPageStatusCancelled when
// the job was cancelled.
int ReadPage(const JobSettings* pSettings, JobContext* pContext, JobState* pState) {
    // A page must have pixels; a geometry that is not positive would make an empty or a huge buffer.
    if (pSettings->nPixelHeight <= 0 || pSettings->nBytesPerLine <= 0) {
        std::fputs("Invalid Parameter(s).\n", stderr);
        return 1;
    }
    const size_t nPageBytes = static_cast<size_t>(pSettings->nPixelHeight) * static_cast<size_t>(pSettings->nBytesPerLine);
    uint8_t* pPage = pState->page.Acquire(nPageBytes);
    if (pPage == nullptr) {
        std::fprintf(stderr, "%s%s", "ERROR: ", "Insufficient memory!\n");
        return 1;
    }

    if (pState->nCopyIndex == 0) {
        size_t nRead = 0;
        // A short read leaves the rest of the page at zero: the missing rows print black.
        if (ReadInput(pSettings->pInputFile, pPage, nPageBytes, &nRead) == ReadResult::kCancelled) {
            return kPageStatusCancelled;
        }
        if (nRead == 0) {
            std::fputs("ERROR:   Reading pixels failed\n", stderr);
            return 0;
        }
        std::memset(pPage + nRead, 0, nPageBytes - nRead);
        if (pState->nTempFd >= 0 && !WriteTempFile(pState->nTempFd, pPage, nPageBytes)) {
            if (CancelRequested()) return kPageStatusCancelled;
            std::fputs("ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n", stderr);
            pState->RemoveTempFile();
        }
    } else {
        if (pState->nTempFd < 0) return 1;
        const ReadResult result = ReadTempFile(pState->nTempFd, pPage, nPageBytes);
        if (result == ReadResult::kCancelled) return kPageStatusCancelled;
        if (result != ReadResult::kComplete) {
            std::fputs("ERROR: Reading raster data from temporary file failed!\n", stderr);
            return 1;
        }
    }

    pContext->pPageBuffer = pPage;
    int nStatus = pState->pOperations->StartPage(pSettings, pContext);
    if (nStatus != 0) {
        std::fprintf(stderr, "%s%s", "ERROR: ", "Initializing the printer for new page failed.\n");
    } else {
        nStatus = pState->pOperations->WritePageData(pSettings, pContext);
    }
    pContext->pPageBuffer = nullptr;
    return nStatus;
}

// The job's orderly end after SIGTERM: padding, the stream finished with the pages that were
// complete, the PJL trailer. The page that was being encoded is dropped.
int FinishCancelledJob(const JobSettings* pSettings, JobContext* pContext, JobState* pState) {
    static const unsigned char kPadding[kCancelPaddingBytes] = {};
    WriteToPrinter(kPadding, sizeof(kPadding));
    IgnoreCancel();
    pState->pOperations->EndJob(pSettings, pContext);
    FlushPrinterOutput();
    pState->page.Release();
    pState->RemoveTempFile();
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
    pState->RemoveTempFile();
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

}  // namespace

const PageOperations kPrinterPageOperations = {StartJob, EndJob, StartPage, EndPage, WritePageData};

int StartJob(const JobSettings* pSettings, JobContext* pContext) {
    WriteJobHeader(*pSettings);
    pContext->nPageCount = 0;
    InitOutputStream();
    return 0;
}

int EndJob(const JobSettings* /*pSettings*/, JobContext* /*pContext*/) {
    FinishOutputStream();
    WriteJobTrailer();
    return 0;
}

int CreateTempFile(char* pszPath, size_t nSize) {
    const char* pszDirectory = std::getenv("TMPDIR");
    if (pszDirectory == nullptr) pszDirectory = "/tmp";
    for (int nTry = 0; nTry < kTempFileTries; ++nTry) {
        timeval now{};
        gettimeofday(&now, nullptr);
        const int nLength = std::snprintf(pszPath, nSize - 1, "%s/%08lx%05lx", pszDirectory,
                                          static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_usec));
        if (nLength < 0 || static_cast<size_t>(nLength) >= nSize - 1) return -1;  // never a cut path
        const int nFd = open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nFd >= 0) return nFd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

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
            if (bUncollated) {
                if (pState->nCopyIndex == 0) {
                    pState->nTempFd = CreateTempFile(pState->szTempPath, sizeof(pState->szTempPath));
                    if (pState->nTempFd < 0) std::fputs("ERROR: Unable to create a temporay file\n", stderr);
                } else if (pState->nTempFd >= 0) {
                    lseek(pState->nTempFd, 0, SEEK_SET);
                }
            }

            InstallCancelHandler();
            if (nPage == 0 && pState->nCopyIndex == 0 && pOperations->StartJob(pSettings, &context) != 0) {
                std::fprintf(stderr, "%s%s", "ERROR: ", "Initializing printer for new job failed.\n");
                return FinishJob(pSettings, &context, pState.get());
            }
            const int nStatus = ReadPage(pSettings, &context, pState.get());
            if (nStatus == kPageStatusCancelled) return FinishCancelledJob(pSettings, &context, pState.get());
            if (pOperations->EndPage(pSettings, &context) == 0) {
                FlushPrinterOutput();
                IgnoreCancel();
            }
            // A cancel that came after the page's last check still ends the job here.
            if (CancelRequested()) return FinishCancelledJob(pSettings, &context, pState.get());

            if (bUncollated && pState->nCopyIndex == pState->nJobCopies - 1) pState->RemoveTempFile();
            // Nothing more can reach a printer that stopped taking data.
            if (nStatus != 0 || PrinterOutputFailed()) return FinishJob(pSettings, &context, pState.get());
        }
    }
    return FinishJob(pSettings, &context, pState.get());
}
