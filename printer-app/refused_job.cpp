// A refused request's job taken out of the printer's history (see refused_job.h).
#include "printer-app/refused_job.h"

namespace {

// A removal under way in this thread: the printer's two lists that hold a finished job, learned
// from the counts PAPPL's accessors make, then the job to take out of them.
struct Removal {
    enum class Step { kNone, kLearn, kRemove };
    Step step = Step::kNone;
    cups_array_t* pLearned = nullptr;
    cups_array_t* pCompleted = nullptr;  // printer->completed_jobs
    cups_array_t* pAll = nullptr;        // printer->all_jobs, which frees a job it lets go of
    pappl_job_t* pJob = nullptr;
    bool bRemoved = false;
};

thread_local Removal t_removal;

// The array that fCount counts, as PAPPL's accessor sees it.
cups_array_t* LearnArray(int (*fCount)(pappl_printer_t*), pappl_printer_t* pPrinter) {
    t_removal.step = Removal::Step::kLearn;
    t_removal.pLearned = nullptr;
    fCount(pPrinter);
    t_removal.step = Removal::Step::kNone;
    return t_removal.pLearned;
}

// Whether pArray holds pJob itself (both lists are sorted by job id).
bool Holds(cups_array_t* pArray, pappl_job_t* pJob) { return cupsArrayFind(pArray, pJob) == pJob; }

}  // namespace

bool RefusedWithAbortedJob(pappl_client_t* pClient, pappl_job_t* pJob) {
    ipp_t* pResponse = pClient != nullptr ? papplClientGetResponse(pClient) : nullptr;
    return pResponse != nullptr && pJob != nullptr && ippGetStatusCode(pResponse) != IPP_STATUS_OK &&
           papplJobGetState(pJob) == IPP_JSTATE_ABORTED;
}

bool RemoveEndedJob(pappl_job_t* pJob) {
    pappl_printer_t* pPrinter = pJob != nullptr ? papplJobGetPrinter(pJob) : nullptr;
    if (pPrinter == nullptr || papplJobGetState(pJob) < IPP_JSTATE_CANCELED) return false;
    cups_array_t* pCompleted = LearnArray(papplPrinterGetNumberOfCompletedJobs, pPrinter);
    cups_array_t* pAll = LearnArray(papplPrinterGetNumberOfJobs, pPrinter);
    if (pCompleted == nullptr || pAll == nullptr || pCompleted == pAll) return false;
    t_removal = Removal{Removal::Step::kRemove, nullptr, pCompleted, pAll, pJob, false};
    // Its first look, with the printer's lock held, is the count of the finished jobs.
    papplSystemCleanJobs(papplPrinterGetSystem(pPrinter));
    const bool bRemoved = t_removal.bRemoved;
    t_removal = Removal{};
    if (bRemoved) papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_DEBUG, "A refused request's job was removed from the history.");
    return bRemoved;
}

void RemoveAbortedJob(pappl_job_t* pJob) {
    pappl_printer_t* pPrinter = pJob != nullptr ? papplJobGetPrinter(pJob) : nullptr;
    if (pPrinter == nullptr) return;
    papplSystemAddEvent(papplPrinterGetSystem(pPrinter), pPrinter, pJob, PAPPL_EVENT_JOB_COMPLETED, nullptr);
    RemoveEndedJob(pJob);
}

void NoteJobArrayCount(cups_array_t* pArray) {
    Removal& removal = t_removal;
    if (removal.step == Removal::Step::kNone || pArray == nullptr) return;
    if (removal.step == Removal::Step::kLearn) {
        removal.pLearned = pArray;
        removal.step = Removal::Step::kNone;
        return;
    }
    if (pArray != removal.pCompleted) return;  // the system's printers, another printer's jobs
    removal.step = Removal::Step::kNone;
    // An ended job is in both lists; one found elsewhere is not touched.
    if (!Holds(removal.pCompleted, removal.pJob) || !Holds(removal.pAll, removal.pJob)) return;
    cupsArrayRemove(removal.pCompleted, removal.pJob);
    cupsArrayRemove(removal.pAll, removal.pJob);  // frees the job, as PAPPL's clean-up does
    removal.bRemoved = true;
}
