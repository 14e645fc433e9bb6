// PAPPL glue: the driver callback, the raster callbacks and the PDF filter around PrintJob.
#include "printer-app/driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <mutex>

#include "job/child_process.h"
#include "printer-app/ipp_options.h"
#include "printer-app/job_pin.h"
#include "job/option_table.h"
#include "job/page_account.h"
#include "job/page_relay.h"
#include "printer-app/pappl_compat.h"
#include "job/ppm_renderer.h"
#include "printer-app/print_job.h"
#include "printer-app/raster_lines.h"
#include "printer-app/restart_recovery.h"
#include "printer-app/stuck_write_guard.h"

namespace {

// The model's files, kept with each printer as its driver extension, and the lock that lets
// one job at a time drive the printer. PAPPL 1.3.1 can still run two jobs of a printer at once
// (pappl_compat.cpp keeps it from starting one job twice): a streamed raster job checks that
// the printer is idle and starts a moment later, and a queued job started in between runs
// beside it; both would write to the one device.
struct PrinterModel {
    ModelFiles files;
    std::mutex jobMutex;
};

void DeletePrinterModel(pappl_printer_t*, pappl_pr_driver_data_t* pData) {
    delete static_cast<PrinterModel*>(pData->extension);
    pData->extension = nullptr;
}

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
                  if (bError) papplJobSetMessage(pJob, "%s", line.c_str());
              },
              [pJob]() { return papplJobIsCanceled(pJob); }) {}

    PrintJob printJob;
    JobRequest request;
    bool bStarted = false;  // printfilter runs (from the first page on)
    bool bRendering = false;  // kvrender prints the document itself; no pages are fed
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
};

// Whether page nPage (from 1) is made grey here: monochrome by its override or by the job,
// while printfilter prints the job in colour or auto.
bool IsGreyPage(const JobState& state, int nPage) {
    return !state.bFilterMonochrome && PageColorMode(state.colorOverrides, nPage, state.jobColorMode) == PAPPL_COLOR_MODE_MONOCHROME;
}

const PrinterModel* ModelOfJob(pappl_job_t* pJob) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(papplJobGetPrinter(pJob), &data);
    return static_cast<const PrinterModel*>(data.extension);
}

void ReportJobError(pappl_job_t* pJob, const std::string& message) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetMessage(pJob, "%s", message.c_str());
}

bool JobAttributeIs(pappl_job_t* pJob, const char* pszName, const char* pszValue) {
    ipp_attribute_t* pAttr = papplJobGetAttribute(pJob, pszName);
    const char* pszActual = pAttr != nullptr ? ippGetString(pAttr, 0, nullptr) : nullptr;
    return pszActual != nullptr && std::strcmp(pszActual, pszValue) == 0;
}

// What the job asks for besides its settings: copies, collation, sides, names, the PIN, the
// output bin and special red.
// False (with the job's message set) when the job must not print.
bool DescribeJob(pappl_job_t* pJob, const pappl_pr_options_t& options, JobRequest* pRequest) {
    pRequest->title = papplJobGetName(pJob) != nullptr ? papplJobGetName(pJob) : "";
    pRequest->owner = papplJobGetUsername(pJob) != nullptr ? papplJobGetUsername(pJob) : "";
    if (!TakeJobPin(pJob, &pRequest->pin)) {
        ReportJobError(pJob, "The job's PIN was lost (the server restarted); a private job is not printed without it");
        return false;
    }
    // The printer's panel takes a PIN of four digits, as the CUPS queue's print dialog asks.
    if (!pRequest->pin.empty() && !IsValidPin(pRequest->pin)) {
        ReportJobError(pJob, "The job's PIN (job-password) must be " + std::to_string(kPinDigits) + " digits");
        return false;
    }
    if (std::strcmp(options.output_bin, kOutputBinUpper) == 0) pRequest->outputTray = "OFF";
    // A monochrome model does not announce special red: ignored there, as any attribute it lacks.
    const PrinterModel* pModel = ModelOfJob(pJob);
    const bool bOffered = pModel == nullptr || pModel->files.description.bColor;
    const std::string red = bOffered ? VendorValue(VendorValuesForJob(pJob), kSpecialRedAttribute) : "";
    if (!SpecialRedValue(red, &pRequest->specialRed)) {
        ReportJobError(pJob, "special-red " + red + " is not available on this printer");
        return false;
    }
    pRequest->nCopies = options.copies < 1 ? 1 : options.copies;
    pRequest->bCollated = !JobAttributeIs(pJob, "multiple-document-handling", kUncollatedCopies);
    pRequest->bTwoSided = options.sides == PAPPL_SIDES_TWO_SIDED_LONG_EDGE || options.sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return true;
}

// The colour mode the job asked for. PAPPL's options resolve "auto" to colour or monochrome by
// the document; the printer decides itself when asked for auto (the model's Auto setting).
pappl_color_mode_t RequestedColorMode(pappl_job_t* pJob, pappl_color_mode_t resolved) {
    pappl_color_mode_t requested = 0;
    if (ipp_attribute_t* pAttr = papplJobGetAttribute(pJob, "print-color-mode")) {
        const char* pszMode = ippGetString(pAttr, 0, nullptr);
        if (pszMode != nullptr && std::strcmp(pszMode, "auto") == 0) requested = PAPPL_COLOR_MODE_AUTO;
        else return resolved;
    } else {
        pappl_pr_driver_data_t data;
        papplPrinterGetDriverData(papplJobGetPrinter(pJob), &data);
        requested = data.color_default;
    }
    return requested == PAPPL_COLOR_MODE_AUTO ? static_cast<pappl_color_mode_t>(PAPPL_COLOR_MODE_AUTO) : resolved;
}

// Whether a page of the job may be made grey here, page by page (which kvrender cannot do).
bool MayMakePagesGrey(const JobState& state) {
    if (state.bFilterMonochrome) return false;
    if (state.jobColorMode == PAPPL_COLOR_MODE_MONOCHROME) return true;
    for (const ColorOverride& entry : state.colorOverrides) {
        if (entry.mode == PAPPL_COLOR_MODE_MONOCHROME) return true;
    }
    return false;
}

// Builds the job's settings for its paper and starts printfilter. pPageSizePoints is the first
// raster page's size, or null. pDocument, for a PDF job, lets kvrender print the document
// itself (pState->bRendering) unless pages must be made grey here; the caller then feeds
// Ghostscript's pages. False (with the job's message set) on failure.
bool StartPrinting(pappl_job_t* pJob, const pappl_pr_options_t& options, const unsigned* pPageSizePoints, JobState* pState,
                   const PrintJob::Document* pDocument = nullptr) {
    const PrinterModel* pModel = ModelOfJob(pJob);
    if (pModel == nullptr) {
        ReportJobError(pJob, "The printer has no model files");
        return false;
    }
    const bool bMediaRequested = papplJobGetAttribute(pJob, "media") != nullptr || papplJobGetAttribute(pJob, "media-col") != nullptr;
    const ModelPaper* pPaper = PaperForJob(pModel->files, options, bMediaRequested, pPageSizePoints);
    if (pPaper == nullptr) {
        ReportJobError(pJob, std::string("Media size ") + options.media.size_name + " is not available on this printer");
        return false;
    }
    pappl_pr_options_t jobOptions = options;
    jobOptions.print_color_mode = RequestedColorMode(pJob, options.print_color_mode);
    std::string error;
    if (!ReadColorOverrides(papplJobGetAttribute(pJob, "overrides"), &pState->colorOverrides, &error)) {
        ReportJobError(pJob, error);
        return false;
    }
    // A monochrome job with pages in colour prints in auto mode, its other pages made grey here.
    pState->jobColorMode = jobOptions.print_color_mode;
    for (const ColorOverride& entry : pState->colorOverrides) {
        if (jobOptions.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME && entry.mode != PAPPL_COLOR_MODE_MONOCHROME) {
            jobOptions.print_color_mode = PAPPL_COLOR_MODE_AUTO;
        }
    }
    pState->bFilterMonochrome = jobOptions.print_color_mode == PAPPL_COLOR_MODE_MONOCHROME;
    RcInfo settings{};
    if (!ReadModelDefaults(pModel->files, &settings, &error) ||
        !ApplyJobOptions(*pPaper, jobOptions, VendorValuesForJob(pJob), &settings, &error)) {
        ReportJobError(pJob, error);
        return false;
    }
    // PAPPL offers and takes up to 999 copies whatever the printer makes: the model's range holds.
    const SettingItem& copies = settings.pItems[kItemCopies];
    if (pState->request.nCopies < copies.nMin || pState->request.nCopies > copies.nMax) {
        ReportJobError(pJob, "copies must lie within " + std::to_string(copies.nMin) + " to " + std::to_string(copies.nMax));
        return false;
    }
    // Reverse order is the job engine's page order, not printfilter's.
    const SettingItem& reverse = settings.pItems[kItemReverse];
    pState->request.bReverse = reverse.nIndex >= 0 && std::strcmp(reverse.ppszValue[reverse.nIndex], "ON") == 0;
    pState->bRendering = pDocument != nullptr && !MayMakePagesGrey(*pState);
    const bool bStarted = pState->bRendering
                              ? pState->printJob.StartDocument(pModel->files, *pPaper, settings, pState->request, *pDocument, &error)
                              : pState->printJob.Start(pModel->files, *pPaper, settings, pState->request, &error);
    if (!bStarted) {
        ReportJobError(pJob, error);
        return false;
    }
    pState->bStarted = true;
    pState->row.resize(static_cast<size_t>(pState->printJob.PaperWidth()) * 3);
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Printing on %s (%dx%d pixels), %d %s copies", pPaper->name.c_str(),
                pPaper->nPixelWidth, pPaper->nPixelHeight, pState->request.nCopies,
                pState->request.bCollated ? "collated" : "uncollated");
    return true;
}

// A new job state, or null (with the job's message set) when the job must not print.
JobState* BeginJob(pappl_job_t* pJob, const pappl_pr_options_t& options, pappl_device_t* pDevice) {
    // A job cancelled as PAPPL started it leaves the device alone.
    if (papplJobIsCanceled(pJob)) return nullptr;
    auto* pModel = const_cast<PrinterModel*>(ModelOfJob(pJob));
    if (pModel == nullptr || pDevice == nullptr) {
        ReportJobError(pJob, pModel == nullptr ? "The printer has no model files" : "The printer cannot be opened");
        return nullptr;
    }
    auto pState = std::make_unique<JobState>(pJob, pDevice);
    pState->printerLock = std::unique_lock<std::mutex>(pModel->jobMutex);
    NoteJobPrinting(pJob);  // from here on a kill cuts what the printer gets
    if (!DescribeJob(pJob, options, &pState->request)) return nullptr;
    return pState.release();
}

// Ends the job's printfilter and reports the outcome; deletes the state.
bool EndJob(pappl_job_t* pJob, JobState* pState) {
    if (pState == nullptr) return false;
    if (!pState->bStarted) {
        delete pState;
        return false;
    }
    std::string message;
    bool bOk = pState->printJob.Finish(&message);
    if (!pState->writeGuard.Flush() && bOk) {
        bOk = false;
        message = "The printer connection failed: the printer did not get the whole job";
    }
    papplLogJob(pJob, bOk ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetMessage(pJob, "%s", message.c_str());
    delete pState;
    return bOk;
}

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

bool StartJobCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice) {
    JobState* pState = BeginJob(pJob, *pOptions, pDevice);
    if (pState == nullptr) return false;
    papplJobSetData(pJob, pState);
    if (IsImageFormat(papplJobGetFormat(pJob))) pOptions->copies = 1;
    return true;
}

bool StartPageCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t*, unsigned nPage) {
    JobState* pState = StateOf(pJob);
    if (pState == nullptr) return false;
    std::string error;
    if (!LayoutForHeader(pOptions->header, &pState->layout, &error)) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        papplJobSetMessage(pJob, "%s", error.c_str());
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
    ConvertLine(pState->layout, pLine, pState->nSourceWidth, pState->row.data(), pState->printJob.PaperWidth());
    if (pState->bGreyPage) GreyRow(pState->row.data(), pState->printJob.PaperWidth(), &pState->greyRow);
    return pState->printJob.WriteRow(pState->row.data());
}

bool EndPageCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    JobState* pState = StateOf(pJob);
    return pState != nullptr && pState->printJob.EndPage();
}

bool EndJobCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t*) {
    return NoteJobSent(pJob, EndJob(pJob, TakeState(pJob)));
}

// The raw path: printer-ready data is copied to the printer; every other document that no
// filter takes ends here with a clear message instead of in PAPPL's raw path, which has no
// way to print it.
bool PrintFileCallback(pappl_job_t* pJob, pappl_pr_options_t*, pappl_device_t* pDevice) {
    if (CancelledBeforeStart(pJob)) return false;
    const char* pszFormat = papplJobGetFormat(pJob);
    if (pszFormat == nullptr || std::strcmp(pszFormat, kPrinterStreamFormat) != 0) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unsupported document format %s", pszFormat != nullptr ? pszFormat : "(none)");
        papplJobSetMessage(pJob, "Unsupported document format %s", pszFormat != nullptr ? pszFormat : "(none)");
        return false;
    }
    const int nFd = open(papplJobGetFilename(pJob), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        papplJobSetMessage(pJob, "Cannot open the document: %s", std::strerror(errno));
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
    return NoteJobSent(pJob, writeGuard.Flush() && bOk);
}

// Reads exactly nLength bytes; false at the end of the data or on an error.
bool ReadFull(int nFd, void* pBuffer, size_t nLength) {
    char* p = static_cast<char*>(pBuffer);
    while (nLength > 0) {
        const ssize_t nRead = read(nFd, p, nLength);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return false;
        p += nRead;
        nLength -= static_cast<size_t>(nRead);
    }
    return true;
}

// Ghostscript rendering the job's PDF file at the paper's exact pixel size into a pipe.
bool StartRenderer(const std::string& file, const PrintJob& printJob, const pappl_pr_options_t& options, ChildOutput* pRenderer,
                   std::string* pError) {
    std::vector<std::string> args = PpmRendererCommand(printJob.PaperWidth(), printJob.PaperHeight());
    if (options.first_page > 1) args.push_back("-dFirstPage=" + std::to_string(options.first_page));
    if (options.last_page > 0 && options.last_page < INT_MAX) args.push_back("-dLastPage=" + std::to_string(options.last_page));
    args.push_back("-f");
    args.push_back(file);
    int nError = 0;
    if (!pRenderer->Start(args, {"PATH=/usr/bin:/bin"}, &nError)) {
        *pError = std::string("Cannot run Ghostscript: ") + std::strerror(nError);
        return false;
    }
    return true;
}

// Feeds Ghostscript's pages into the job. Returns false when the job cannot go on.
bool FeedRenderedPages(pappl_job_t* pJob, ChildOutput* pRenderer, JobState* pState, int nFirstPage, std::string* pError) {
    PrintJob* pPrintJob = &pState->printJob;
    std::vector<uint8_t> row(static_cast<size_t>(pPrintJob->PaperWidth()) * 3);
    for (int nPage = nFirstPage;; ++nPage) {
        const bool bGrey = IsGreyPage(*pState, nPage);
        if (papplJobIsCanceled(pJob)) return false;
        const PageHeader header = ReadPageHeader(pRenderer->Output(), nullptr);
        if (header.result == PageHeader::Result::kEnd) return true;
        const std::string mismatch =
            header.result == PageHeader::Result::kHeader
                ? PageSizeMismatch(header, static_cast<unsigned>(pPrintJob->PaperWidth()), static_cast<unsigned>(pPrintJob->PaperHeight()))
                : header.error;
        if (!mismatch.empty()) {
            *pError = "Ghostscript's output cannot be printed: " + mismatch;
            return false;
        }
        if (!pPrintJob->StartPage()) return false;
        for (int y = 0; y < pPrintJob->PaperHeight(); ++y) {
            if (!ReadFull(pRenderer->Output(), row.data(), row.size())) {
                *pError = "Ghostscript ended within a page";
                return false;
            }
            if (bGrey) GreyRow(row.data(), pPrintJob->PaperWidth(), &pState->greyRow);
            if (!pPrintJob->WriteRow(row.data())) return false;
        }
        if (!pPrintJob->EndPage()) return false;
        papplJobSetImpressionsCompleted(pJob, 1);
    }
}

// The PDF filter: kvrender (or, for pages made grey here, Ghostscript) reads the job's spool file
// (never a pipe: PDF needs random access).
bool PdfFilterCallback(pappl_job_t* pJob, pappl_device_t* pDevice, void*) {
    if (CancelledBeforeStart(pJob)) return false;
    pappl_pr_options_t* pOptions = papplJobCreatePrintOptions(pJob, INT_MAX, true);
    if (pOptions == nullptr) return false;
    JobState* pState = BeginJob(pJob, *pOptions, pDevice);
    PrintJob::Document document;
    document.path = papplJobGetFilename(pJob);
    document.nFirstPage = pOptions->first_page > 1 ? static_cast<int>(pOptions->first_page) : 1;
    document.nLastPage = pOptions->last_page > 0 && pOptions->last_page < INT_MAX ? static_cast<int>(pOptions->last_page) : 0;
    if (pState == nullptr || !StartPrinting(pJob, *pOptions, nullptr, pState, &document)) {
        delete pState;
        papplJobDeletePrintOptions(pOptions);
        return false;
    }
    if (pState->bRendering) {  // kvrender prints it; EndJob waits for it and reports
        const bool bPrinted = EndJob(pJob, pState);
        papplJobDeletePrintOptions(pOptions);
        return NoteJobSent(pJob, bPrinted);
    }
    std::string error;
    ChildOutput renderer;
    bool bRendered = StartRenderer(papplJobGetFilename(pJob), pState->printJob, *pOptions, &renderer, &error) &&
                     FeedRenderedPages(pJob, &renderer, pState, pOptions->first_page > 1 ? static_cast<int>(pOptions->first_page) : 1, &error);
    const int nRenderStatus = renderer.Stop(!bRendered);
    if (bRendered && (nRenderStatus < 0 || !WIFEXITED(nRenderStatus) || WEXITSTATUS(nRenderStatus) != 0)) {
        error = "Ghostscript could not render the document";
        bRendered = false;
    }
    if (!error.empty()) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", error.c_str());
        papplJobSetMessage(pJob, "%s", error.c_str());
    }
    const bool bPrinted = EndJob(pJob, pState);
    papplJobDeletePrintOptions(pOptions);
    return NoteJobSent(pJob, bRendered && bPrinted);
}

// Job events. PAPPL calls this while it holds its own locks: the job's (for reading, or for
// writing when a job finishes), often its printer's, and the system's. Nothing here may call a
// PAPPL function that takes one of them (papplJobSetMessage, papplJobGetState, papplLogJob's
// job accessors ...): the thread would wait for itself, and every other thread for it. So the
// callback only keeps records of its own: a new job's PIN leaves its attributes at once; a
// finished job's PIN is forgotten and its document file, which PAPPL would otherwise keep in
// the spool with the job's history, removed. PAPPL's job-completed event also comes when a
// printing job is cancelled, before its thread has stopped: ending a job's work is the job
// thread's, in the end callback or at the filter's return, never here.
void JobEventCallback(pappl_system_t*, pappl_printer_t*, pappl_job_t* pJob, pappl_event_t event, void*) {
    if (pJob == nullptr) return;
    if (event & PAPPL_EVENT_JOB_CREATED) KeepJobPin(pJob);
    if (event & PAPPL_EVENT_JOB_COMPLETED) {
        ForgetJobPin(pJob);
        // papplJobGetFilename reads the field without a lock; PAPPL holds the job's lock here.
        if (const char* pszFile = papplJobGetFilename(pJob)) unlink(pszFile);
        // The job's attribute file: PAPPL's state save removes it for a finished job, but a job
        // cancelled before it started changes no state that would make PAPPL save again, and
        // the file of an earlier save stays. papplJobOpenFile takes no lock to remove it and
        // finds the system's spool folder itself.
        char szAttributes[1024];
        papplJobOpenFile(pJob, szAttributes, sizeof(szAttributes), nullptr, "ipp", "x");
    }
}

// The printer has no light or display the application could drive: identification is shown in
// the log (and so in the web interface's log page).
void IdentifyCallback(pappl_printer_t* pPrinter, pappl_identify_actions_t, const char* pszMessage) {
    papplLogPrinter(pPrinter, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", pszMessage != nullptr ? pszMessage : "");
}

// The model's toners (from its description); their levels are not reported over its connection.
bool StatusCallback(pappl_printer_t* pPrinter) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(pPrinter, &data);
    const auto* pModel = static_cast<const PrinterModel*>(data.extension);
    if (pModel == nullptr) return false;
    const struct {
        const char* pszName;
        pappl_supply_color_t color;
    } kColors[] = {{"Cyan", PAPPL_SUPPLY_COLOR_CYAN},
                   {"Magenta", PAPPL_SUPPLY_COLOR_MAGENTA},
                   {"Yellow", PAPPL_SUPPLY_COLOR_YELLOW},
                   {"Black", PAPPL_SUPPLY_COLOR_BLACK}};
    pappl_supply_t supplies[PAPPL_MAX_SUPPLY] = {};
    int nSupplies = 0;
    for (const std::string& toner : pModel->files.description.toners) {
        if (nSupplies == PAPPL_MAX_SUPPLY) break;
        pappl_supply_t& supply = supplies[nSupplies++];
        supply.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
        for (const auto& known : kColors) {
            if (toner == known.pszName) supply.color = known.color;
        }
        std::snprintf(supply.description, sizeof(supply.description), "%s Toner", toner.c_str());
        supply.is_consumed = true;
        supply.level = -1;
        supply.type = PAPPL_SUPPLY_TYPE_TONER;
    }
    papplPrinterSetSupplies(pPrinter, nSupplies, supplies);
    return true;
}

}  // namespace

void InitDrivers(AppContext* pApp, const std::string& prefix) {
    pApp->modelPrefix = prefix;
    pApp->models = FindModels(prefix);
    pApp->descriptions.clear();
    for (const std::string& model : pApp->models) {
        // A model whose description cannot be read is offered under its name; adding a printer
        // for it then says what is wrong.
        ModelDescription description;
        std::string error;
        const bool bDescribed = ReadModelDescription(prefix + "/" + model + "/bin/inf/kv" + model + "desc", &description, &error);
        pApp->descriptions.push_back(bDescribed ? description.name : "Kelvane " + model);
    }
    pApp->drivers.clear();
    for (size_t i = 0; i < pApp->models.size(); ++i) {
        pApp->drivers.push_back({pApp->models[i].c_str(), pApp->descriptions[i].c_str(), nullptr, nullptr});
    }
}

bool KelvaneDriverCallback(pappl_system_t* system, const char* driver_name, const char*, const char*,
                           pappl_pr_driver_data_t* driver_data, ipp_t** driver_attrs, void* data) {
    const auto* pApp = static_cast<const AppContext*>(data);
    auto pModel = std::make_unique<PrinterModel>();
    std::string error;
    if (driver_name == nullptr || !LoadModelFiles(pApp->modelPrefix, driver_name, &pModel->files, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Driver %s: %s", driver_name != nullptr ? driver_name : "(none)", error.c_str());
        return false;
    }
    RcInfo defaults{};
    if (!ReadModelDefaults(pModel->files, &defaults, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Driver %s: %s", driver_name, error.c_str());
        return false;
    }
    FillDriverData(pModel->files, defaults, driver_data, driver_attrs);
    driver_data->rstartjob_cb = StartJobCallback;
    driver_data->rstartpage_cb = StartPageCallback;
    driver_data->rwriteline_cb = WriteLineCallback;
    driver_data->rendpage_cb = EndPageCallback;
    driver_data->rendjob_cb = EndJobCallback;
    driver_data->printfile_cb = PrintFileCallback;
    driver_data->delete_cb = DeletePrinterModel;
    driver_data->identify_cb = IdentifyCallback;
    driver_data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    driver_data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    driver_data->status_cb = StatusCallback;
    driver_data->has_supplies = true;
    driver_data->extension = pModel.release();
    return true;
}

void InstallSystemHooks(pappl_system_t* system, AppContext* pApp) {
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PdfFilterCallback, pApp);
    papplSystemSetEventCallback(system, JobEventCallback, pApp);
    // The web interface's labels for the vendor attributes, from the job option table, with the
    // numbers' ranges of the first model's function list. PAPPL keeps the text, not a copy; its
    // English labels stand in for every language PAPPL speaks, rather than bare keywords.
    static std::string labels;
    ModelFiles files;
    std::string error;
    if (!pApp->models.empty() && LoadModelFiles(pApp->modelPrefix, pApp->models[0], &files, &error)) {
        labels = WebLabels(files.settings);
    } else {
        RcInfo settings{};
        ResetRcInfo(&settings);
        labels = WebLabels(settings);
    }
    for (const char* pszLanguage : {"de", "en", "es", "fr", "it", "ja"}) {
        papplSystemAddStringsData(system, (std::string("/kelvane-") + pszLanguage + ".strings").c_str(), pszLanguage, labels.c_str());
    }
}
