// Keeps PAPPL 1.3.1 from running a job twice. Its look for the next job
// (_papplPrinterCheckJobs) starts a thread for the first pending job, but the job leaves the
// pending state only once that thread runs. A second look in between (a job that arrives, a
// Release-Job, the end of another job) starts a second thread for the same job: the job prints
// twice or ends with the wrong state, two jobs run on the device at once, and PAPPL's list of
// finished jobs holds the job twice. This definition is exported by the executable, so PAPPL's
// calls reach it first: looks are made one at a time, and each waits until the job it started
// has left the pending state before the next look can see it.
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// The job a look may just have started: the first pending active job (PAPPL takes them in
// this order) when no job is processing and the printer is not stopped; 0 when there is none.
struct JobScan {
    bool bProcessing = false;
    int nFirstPending = 0;
};

void ScanJob(pappl_job_t* pJob, void* pData) {
    auto* pScan = static_cast<JobScan*>(pData);
    const ipp_jstate_t state = papplJobGetState(pJob);
    if (state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED) pScan->bProcessing = true;
    if (state == IPP_JSTATE_PENDING && pScan->nFirstPending == 0) pScan->nFirstPending = papplJobGetID(pJob);
}

int JobThatMayBeStarting(pappl_printer_t* pPrinter) {
    if (papplPrinterGetState(pPrinter) == IPP_PSTATE_STOPPED) return 0;
    JobScan scan;
    papplPrinterIterateActiveJobs(pPrinter, ScanJob, &scan, 1, 0);
    return scan.bProcessing ? 0 : scan.nFirstPending;
}

bool StillPending(pappl_printer_t* pPrinter, int nJob) {
    pappl_job_t* pJob = papplPrinterFindJob(pPrinter, nJob);
    return pJob != nullptr && papplJobGetState(pJob) == IPP_JSTATE_PENDING;
}

std::mutex g_lookMutex;

}  // namespace

extern "C" void _papplPrinterCheckJobs(pappl_printer_t* pPrinter) {
    using CheckJobs = void (*)(pappl_printer_t*);
    static const CheckJobs pReal = reinterpret_cast<CheckJobs>(dlsym(RTLD_NEXT, "_papplPrinterCheckJobs"));
    if (pReal == nullptr || pPrinter == nullptr) return;
    // PAPPL calls this with none of its locks held, so waiting here holds up no job thread.
    std::lock_guard<std::mutex> lock(g_lookMutex);
    pReal(pPrinter);
    const int nStarting = JobThatMayBeStarting(pPrinter);
    if (nStarting == 0) return;
    // A started thread marks its job processing within moments; the bound only keeps a job
    // that no thread took (the system shutting down) from holding up the caller for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pappl_system_t* pSystem = papplPrinterGetSystem(pPrinter);
    while (StillPending(pPrinter, nStarting) && std::chrono::steady_clock::now() < deadline &&
           papplSystemIsRunning(pSystem)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
