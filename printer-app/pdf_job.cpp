// PDF jobs: the document job (job/document_job.h) prepares them as for the CUPS filter, and
// kvrender prints the job's spool file.
#include "printer-app/pdf_job.h"

#include <climits>

#include "printer-app/job_common.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/printer_fault_job.h"
#include "printer-app/restart_recovery.h"

namespace {

// The job-state-reasons of a document's fault that refuses the job.
pappl_jreason_t ReasonOfFault(DocumentFault fault) {
    switch (fault) {
        case DocumentFault::kNotPdf: return PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
        case DocumentFault::kPasswordNeeded: return PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR;
        case DocumentFault::kPrintForbidden: return PAPPL_JREASON_DOCUMENT_PERMISSION_ERROR;
        case DocumentFault::kUnreadable: return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        default: return PAPPL_JREASON_NONE;
    }
}

}  // namespace

// The PDF filter: kvrender prints the job's spool file (never a pipe: PDF needs random
// access), in the plan's order, its grey pages made by itself; EndJob waits for it and reports.
// A document at fault is told apart (job/document_check.h) as through the CUPS queue: one
// without pages completes with nothing sent to the printer, one that cannot print is aborted
// with the reason that names its fault (the job's message, set by StartPrinting, names it too).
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
        const DocumentFault fault = pState != nullptr ? pState->printJob.DocumentChecked().fault : DocumentFault::kNone;
        delete pState;
        papplJobDeletePrintOptions(pOptions);
        if (fault == DocumentFault::kNoPages) {
            papplJobSetReasons(pJob, PAPPL_JREASON_JOB_COMPLETED_WITH_WARNINGS, PAPPL_JREASON_NONE);
            SetJobMessage(pJob, "%s", kNothingToPrint);
            return NoteJobSent(pJob, true);
        }
        if (RefusesJob(fault)) papplJobSetReasons(pJob, ReasonOfFault(fault), PAPPL_JREASON_NONE);
        return false;
    }
    const bool bPrinted = EndJob(pJob, pState);
    papplJobDeletePrintOptions(pOptions);
    return NoteJobSent(pJob, bPrinted);
}
