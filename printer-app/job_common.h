// What the Printer Application's kinds of job share: the model kept with each printer, a job's
// state between PAPPL's callbacks, and how a job begins, starts printing and ends.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "job/job_request.h"
#include "job/page_account.h"
#include "job/printer_model.h"
#include "printer-app/ipp_options.h"
#include "printer-app/print_job.h"
#include "printer-app/printer_fault_job.h"
#include "printer-app/raster_lines.h"
#include "printer-app/stuck_write_guard.h"

// The model's files, kept with each printer as its driver extension, and the lock that lets
// one job at a time drive the printer. PAPPL 1.3.1 can still run two jobs of a printer at once
// (pappl_compat.cpp keeps it from starting one job twice): a streamed raster job checks that
// the printer is idle and starts a moment later, and a queued job started in between runs
// beside it; both would write to the one device.
struct PrinterModel {
    ModelFiles files;
    std::mutex jobMutex;
};

// A job in progress: kept as the PAPPL job's data between the callbacks.
struct JobState {
    // Held from the job's start to its end; declared first, so it is released last.
    std::unique_lock<std::mutex> printerLock;

    // Watches the writes to the printer; declared before the job, so it outlives every write.
    StuckWriteGuard writeGuard;

    JobState(pappl_job_t* pJob, pappl_device_t* pDevice)
        : writeGuard(pJob, pDevice),
          printJob(
              [this](const void* pData, size_t nLength) {
                  const char* p = static_cast<const char*>(pData);
                  while (nLength > 0) {
                      const ssize_t nWritten = writeGuard.Write(p, nLength);
                      if (nWritten <= 0) return false;
                      p += nWritten;
                      nLength -= static_cast<size_t>(nWritten);
                  }
                  return true;
              },
              [pJob](const std::string& line) {
                  // kvrender's page accounting (it prints PDF documents): a printed page and
                  // its copies.
                  if (const int nCopies = PageLineCopies(line)) {
                      papplJobSetImpressionsCompleted(pJob, nCopies);
                      return;
                  }
                  const bool bError = line.rfind("ERROR:", 0) == 0 || line.rfind("Error:", 0) == 0;
                  papplLogJob(pJob, bError ? PAPPL_LOGLEVEL_ERROR : PAPPL_LOGLEVEL_INFO, "printfilter: %s", line.c_str());
                  if (bError) SetJobMessage(pJob, "%s", line.c_str());
              },
              [pJob]() { return papplJobIsCanceled(pJob); }) {}

    PrintJob printJob;
    JobRequest request;
    bool bStarted = false;  // printfilter (or kvrender, for a PDF) runs
    LineLayout layout = LineLayout::kRgb;
    int nSourceWidth = 0;
    std::vector<uint8_t> row;
    std::vector<uint8_t> greyRow;
    // Page overrides: the job's colour mode, whether printfilter prints the job in monochrome
    // (it then makes every page grey itself), and whether the current page is made grey here.
    std::vector<ColorOverride> colorOverrides;
    pappl_color_mode_t jobColorMode = PAPPL_COLOR_MODE_AUTO;
    bool bFilterMonochrome = false;
    bool bGreyPage = false;
    // A raster or image document's pages that the job's page-ranges leave out (raster_job.cpp).
    bool bPageRanges = false;
    bool bDroppedPage = false;
};

// Whether page nPage (from 1) is made grey on its own (by GreyRow for a raster page, by kvrender
// for a PDF's): monochrome by its override or by the job, while printfilter prints the job in
// colour or auto.
bool IsGreyPage(const JobState& state, int nPage);

// A filter or end callback of a job, as PAPPL is to see its result. PAPPL marks a job whose
// callback fails aborted, and only the job's end then makes a cancelled one cancelled: a client
// reading the job in between sees it aborted, a final state it never ends in (the soak met one).
// A cancelled job's failure is its cancel, so PAPPL is told it went well; the end is cancelled.
template <auto pCallback, typename... Args>
bool CancelIsNoFailure(pappl_job_t* pJob, Args... args) {
    return pCallback(pJob, args...) || papplJobIsCanceled(pJob);
}

// The model's files of the job's printer (its driver extension), or null.
const PrinterModel* ModelOfJob(pappl_job_t* pJob);

// Logs message as the job's error and makes it the job's state message.
void ReportJobError(pappl_job_t* pJob, const std::string& message);

// The document of a PDF job and the pages of it to print (from 1; nLastPage 0 for its last page).
struct DocumentPages {
    std::string path;
    int nFirstPage = 1;
    int nLastPage = 0;
};

// Builds the job's settings for its paper and starts printfilter. pPageSizePoints is the first
// raster page's size, or null. pDocument, for a PDF job, has kvrender print the document
// itself, its grey pages too, as the document job prepares it; no pages are fed then. False
// (with the job's message set) on failure.
bool StartPrinting(pappl_job_t* pJob, const pappl_pr_options_t& options, const unsigned* pPageSizePoints, JobState* pState,
                   const DocumentPages* pDocument = nullptr);

// A new job state, or null (with the job's message set) when the job must not print.
JobState* BeginJob(pappl_job_t* pJob, const pappl_pr_options_t& options, pappl_device_t* pDevice);

// Ends the job's printfilter and reports the outcome; deletes the state.
bool EndJob(pappl_job_t* pJob, JobState* pState);
