// Raster jobs: PAPPL's raster callbacks around PrintJob, the job's state kept with the PAPPL job
// between them; pages an override makes grey are made grey here, row by row (GreyRow), and pages
// the job's page-ranges leave out are dropped.
#include "printer-app/raster_job.h"

#include <cstring>
#include <string>

#include "printer-app/colour_raster.h"
#include "printer-app/job_common.h"
#include "printer-app/printer_fault_job.h"
#include "printer-app/raster_lines.h"
#include "printer-app/restart_recovery.h"

namespace {

JobState* StateOf(pappl_job_t* pJob) { return static_cast<JobState*>(papplJobGetData(pJob)); }

// The job's state leaves the job once: PAPPL calls the end callback once for every job whose
// start callback succeeded, in the job's thread.
JobState* TakeState(pappl_job_t* pJob) {
    JobState* pState = StateOf(pJob);
    papplJobSetData(pJob, nullptr);
    return pState;
}

// PAPPL's image filters (JPEG, PNG) repeat the page once per copy themselves, which would put
// one copy on the back of another on two-sided sheets. The copies are made by PrintJob for
// every format, so PAPPL's own loop is told to run once.
bool IsImageFormat(const char* pszFormat) {
    return pszFormat != nullptr && (std::strcmp(pszFormat, "image/jpeg") == 0 || std::strcmp(pszFormat, "image/png") == 0);
}

// PAPPL hands the callbacks every page of a raster document, with the job's page-ranges only in
// the options (first_page and last_page, which its image filters set too): the pages outside
// them are read and dropped here. Without page-ranges every page prints, whatever the page
// count in the document's header says.
bool DropsPage(const JobState& state, const pappl_pr_options_t& options, unsigned nPage) {
    return state.bPageRanges && (nPage < options.first_page || nPage > options.last_page);
}

}  // namespace

bool StartJobCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice) {
    JobState* pState = BeginJob(pJob, *pOptions, pDevice);
    if (pState == nullptr) return false;
    papplJobSetData(pJob, pState);
    pState->bPageRanges = papplJobGetAttribute(pJob, "page-ranges") != nullptr;
    if (IsImageFormat(papplJobGetFormat(pJob))) pOptions->copies = 1;
    return true;
}

bool StartPageCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t*, unsigned nPage) {
    JobState* pState = StateOf(pJob);
    if (pState == nullptr) return false;
    pState->bDroppedPage = DropsPage(*pState, *pOptions, nPage);
    if (pState->bDroppedPage) return true;
    std::string error;
    if (!LayoutForHeader(pOptions->header, &pState->layout, &error)) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        SetJobMessage(pJob, "%s", error.c_str());
        return false;
    }
    if (!pState->bStarted && !StartPrinting(pJob, *pOptions, pOptions->header.PageSize, pState)) return false;
    pState->nSourceWidth = static_cast<int>(pOptions->header.cupsWidth);
    pState->bGreyPage = IsGreyPage(*pState, static_cast<int>(nPage));  // PAPPL counts pages from 1
    return pState->printJob.StartPage();
}

bool WriteLineCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* pLine) {
    JobState* pState = StateOf(pJob);
    if (pState == nullptr) return false;
    if (pState->bDroppedPage) return true;
    // A colour page to a monochrome printer: its RGB line, which printfilter makes grey.
    if (const uint8_t* pRgb = ColourLineBehind(pLine)) {
        ConvertLine(LineLayout::kRgb, pRgb, pState->nSourceWidth, pState->row.data(), pState->printJob.PaperWidth());
    } else {
        ConvertLine(pState->layout, pLine, pState->nSourceWidth, pState->row.data(), pState->printJob.PaperWidth());
    }
    if (pState->bGreyPage) GreyRow(pState->row.data(), pState->printJob.PaperWidth(), &pState->greyRow);
    return pState->printJob.WriteRow(pState->row.data());
}

bool EndPageCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    JobState* pState = StateOf(pJob);
    if (pState != nullptr && pState->bDroppedPage) return true;
    return pState != nullptr && pState->printJob.EndPage();
}

bool EndJobCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*) {
    return NoteJobSent(pJob, EndJob(pJob, TakeState(pJob)));
}

