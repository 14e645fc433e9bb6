// PDF jobs: the document job (job/document_job.h) prepares them as for the CUPS filter, and
// kvrender prints the job's spool file.
#include "printer-app/pdf_job.h"

#include <climits>

#include "printer-app/job_common.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/restart_recovery.h"

// The PDF filter: kvrender prints the job's spool file (never a pipe: PDF needs random
// access), in the plan's order, its grey pages made by itself; EndJob waits for it and reports.
bool PdfFilterCallback(pappl_job_t* pJob, pappl_device_t* pDevice, void*) {
    if (CancelledBeforeStart(pJob)) return false;
    pappl_pr_options_t* pOptions = papplJobCreatePrintOptions(pJob, INT_MAX, true);
    if (pOptions == nullptr) return false;
    JobState* pState = BeginJob(pJob, *pOptions, pDevice);
    DocumentPages document;
    document.path = papplJobGetFilename(pJob);
    document.nFirstPage = pOptions->first_page > 1 ? static_cast<int>(pOptions->first_page) : 1;
    document.nLastPage = pOptions->last_page > 0 && pOptions->last_page < INT_MAX ? static_cast<int>(pOptions->last_page) : 0;
    if (pState == nullptr || !StartPrinting(pJob, *pOptions, nullptr, pState, &document)) {
        delete pState;
        papplJobDeletePrintOptions(pOptions);
        return false;
    }
    const bool bPrinted = EndJob(pJob, pState);
    papplJobDeletePrintOptions(pOptions);
    return NoteJobSent(pJob, bPrinted);
}
