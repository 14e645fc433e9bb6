// The printer's faults in the jobs that wait for them, and the job messages they stand in front of.
#include "printer-app/printer_fault_job.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// A job that shows a fault: what it shows, and the job's own message set since (which PAPPL
// gives no safe way to read back: papplJobGetMessage reads it unlocked).
struct FaultNote {
    std::string shown;
    std::optional<std::string> ownMessage;
};

std::mutex g_notesMutex;
std::map<std::pair<int, int>, FaultNote> g_notes;  // by printer id, job id; under g_notesMutex

// The printer's processing jobs. PAPPL holds the printer's lock while it calls this, so no job
// of the list is freed meanwhile (a refused job is removed at once, by another thread, and a
// job found by its id after the lock was let go could be gone); the job's own lock comes after
// the printer's, as in PAPPL's own order.
void NoteProcessingJob(pappl_job_t* pJob, void* pData) {
    if (papplJobGetState(pJob) == IPP_JSTATE_PROCESSING) static_cast<std::vector<int>*>(pData)->push_back(papplJobGetID(pJob));
}

// The words PAPPL itself gives a job without a message of its own.
const char* PapplStateMessage(pappl_job_t* pJob) {
    switch (papplJobGetState(pJob)) {
        case IPP_JSTATE_PENDING: return "Job pending.";
        case IPP_JSTATE_HELD: return "Job held.";
        case IPP_JSTATE_PROCESSING: return papplJobIsCanceled(pJob) ? "Job canceling." : "Job printing.";
        case IPP_JSTATE_STOPPED: return "Job stopped.";
        case IPP_JSTATE_CANCELED: return "Job canceled.";
        case IPP_JSTATE_ABORTED: return "Job aborted.";
        case IPP_JSTATE_COMPLETED: return "Job completed.";
    }
    return "Job printing.";
}

}  // namespace

std::string StoppedPrinterMessage(pappl_preason_t reasons) {
    static const struct {
        pappl_preason_t reason;
        const char* pszWords;
    } kFaults[] = {{PAPPL_PREASON_OFFLINE, "offline"},
                   {PAPPL_PREASON_MEDIA_EMPTY, "out of paper"},
                   {PAPPL_PREASON_INPUT_TRAY_MISSING, "paper tray missing"},
                   {PAPPL_PREASON_MEDIA_JAM, "paper jam"},
                   {PAPPL_PREASON_COVER_OPEN, "cover open"},
                   {PAPPL_PREASON_TONER_EMPTY, "out of toner"},
                   {PAPPL_PREASON_MARKER_SUPPLY_EMPTY, "a supply is empty"}};
    std::string message;
    for (const auto& fault : kFaults) {
        if ((reasons & fault.reason) == 0) continue;
        message += message.empty() ? "Waiting for the printer: " : ", ";
        message += fault.pszWords;
    }
    return message.empty() ? message : message + ".";
}

void SetJobMessage(pappl_job_t* pJob, const char* pszFormat, ...) {
    if (pJob == nullptr || pszFormat == nullptr) return;
    char szMessage[1024];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szMessage, sizeof(szMessage), pszFormat, args);
    va_end(args);
    {
        const std::lock_guard<std::mutex> lock(g_notesMutex);
        const pappl_printer_t* pPrinter = papplJobGetPrinter(pJob);
        const auto note = g_notes.find({pPrinter != nullptr ? papplPrinterGetID(const_cast<pappl_printer_t*>(pPrinter)) : 0,
                                        papplJobGetID(pJob)});
        if (note != g_notes.end()) {
            // The fault keeps its place in front while it lasts; the job's words come back after.
            note->second.ownMessage = szMessage;
            return;
        }
    }
    papplJobSetMessage(pJob, "%s", szMessage);
}

void ShowFaultsInJobs(pappl_printer_t* pPrinter, pappl_preason_t reasons) {
    const int nPrinterId = papplPrinterGetID(pPrinter);
    const std::string shown = StoppedPrinterMessage(reasons & kStoppingReasons);
    std::vector<int> waiting;  // processing jobs, which a stopped printer holds up
    if (!shown.empty()) papplPrinterIterateActiveJobs(pPrinter, NoteProcessingJob, &waiting, 1, 0);

    const std::lock_guard<std::mutex> lock(g_notesMutex);
    // Jobs no longer held up by a fault: their own words again, or PAPPL's.
    for (auto note = g_notes.begin(); note != g_notes.end();) {
        const auto& [key, value] = *note;
        const bool bStillWaiting = key.first == nPrinterId && std::find(waiting.begin(), waiting.end(), key.second) != waiting.end();
        if (key.first != nPrinterId || bStillWaiting) {
            ++note;
            continue;
        }
        if (pappl_job_t* pJob = papplPrinterFindJob(pPrinter, key.second)) {
            papplJobSetReasons(pJob, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
            papplJobSetMessage(pJob, "%s", value.ownMessage ? value.ownMessage->c_str() : PapplStateMessage(pJob));
        }
        note = g_notes.erase(note);
    }
    // Jobs held up now, or by other faults than before.
    for (const int nJobId : waiting) {
        FaultNote& note = g_notes[{nPrinterId, nJobId}];
        if (note.shown == shown) continue;
        pappl_job_t* pJob = papplPrinterFindJob(pPrinter, nJobId);
        if (pJob == nullptr) continue;
        papplJobSetReasons(pJob, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
        papplJobSetMessage(pJob, "%s", shown.c_str());
        papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "%s", shown.c_str());
        note.shown = shown;
    }
}

void ForgetFaultJobs(int nPrinterId) {
    const std::lock_guard<std::mutex> lock(g_notesMutex);
    std::erase_if(g_notes, [nPrinterId](const auto& note) { return note.first.first == nPrinterId; });
}
