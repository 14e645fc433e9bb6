// Unbuffered, interruption-proof writes to the printer.
#include "filter/printer_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {
// Set by whichever thread saw the failure, read by the job loop.
std::atomic<bool> g_bPrinterOutputFailed{false};
}  // namespace

int WriteToPrinter(const void* pData, size_t nLength) {
    if (nLength == 0) return 0;
    // After a failed write nothing more goes out: a printer that got a stream with a gap in it
    // would print garbage.
    if (g_bPrinterOutputFailed) return 0;
    const auto* pBytes = static_cast<const unsigned char*>(pData);
    while (nLength > 0) {
        const ssize_t nWritten = write(STDOUT_FILENO, pBytes, nLength);
        // EINTR: a signal (SIGTERM of a cancel) came while the printer was slow; the bytes
        // that belong to complete pages must still go out, so the write goes on.
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) {
            g_bPrinterOutputFailed = true;
            return 0;
        }
        pBytes += nWritten;
        nLength -= static_cast<size_t>(nWritten);
    }
    return 1;
}

bool PrinterOutputFailed() {
    return g_bPrinterOutputFailed;
}

void MarkPrinterOutputFailed() {
    g_bPrinterOutputFailed = true;
}

void FlushPrinterOutput() {
    if (std::fflush(stdout) != 0) g_bPrinterOutputFailed = true;
}
