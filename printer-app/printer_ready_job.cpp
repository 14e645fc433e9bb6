// Printer-ready data (what printfilter writes) copied to the printer as it is; any other format
// that reaches PAPPL's raw path ends with a clear message.
#include "printer-app/printer_ready_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "printer-app/device_drain.h"
#include "printer-app/ipp_options.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/printer_fault_job.h"
#include "printer-app/restart_recovery.h"
#include "printer-app/stuck_write_guard.h"

// The raw path: printer-ready data is copied to the printer; every other document that no
// filter takes ends here with a clear message instead of in PAPPL's raw path, which has no
// way to print it.
bool PrintFileCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t* pDevice) {
    if (CancelledBeforeStart(pJob)) return false;
    const char* pszFormat = papplJobGetFormat(pJob);
    if (pszFormat == nullptr || std::strcmp(pszFormat, kPrinterStreamFormat) != 0) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unsupported document format %s", pszFormat != nullptr ? pszFormat : "(none)");
        SetJobMessage(pJob, "Unsupported document format %s", pszFormat != nullptr ? pszFormat : "(none)");
        return false;
    }
    const int nFd = open(papplJobGetFilename(pJob), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        SetJobMessage(pJob, "Cannot open the document: %s", std::strerror(errno));
        return false;
    }
    NoteJobPrinting(pJob);
    StuckWriteGuard writeGuard(pJob, pDevice);
    char buffer[65536];
    bool bOk = true;
    for (;;) {
        if (papplJobIsCanceled(pJob)) break;
        const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) {
            bOk = nRead == 0;
            break;
        }
        for (ssize_t nDone = 0; bOk && nDone < nRead;) {
            const ssize_t nWritten = writeGuard.Write(buffer + nDone, static_cast<size_t>(nRead - nDone));
            if (nWritten <= 0) bOk = false;
            else nDone += nWritten;
        }
        if (!bOk) break;
    }
    close(nFd);
    bOk = writeGuard.Flush() && bOk;
    if (bOk) {
        const PrinterTake take = WaitForPrinterToTakeJob(pJob, writeGuard);
        if (!take.bTaken) SetJobMessage(pJob, "%s", take.message.c_str());
        bOk = take.bTaken;
    }
    return NoteJobSent(pJob, bOk);
}
