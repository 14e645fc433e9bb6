// A Printer Application job's beginning, its settings and start of printing, and its end: the
// same for raster, PDF and image jobs.
#include "printer-app/job_common.h"

#include <cstring>
#include <memory>

#include "job/document_job.h"
#include "printer-app/device_drain.h"
#include "printer-app/job_pin.h"
#include "printer-app/printer_fault_job.h"
#include "printer-app/restart_recovery.h"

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
    SetJobMessage(pJob, "%s", message.c_str());
}

namespace {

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

// Whether pages of the job are made grey one at a time (by GreyRow for raster pages, by
// kvrender for a PDF), rather than all or none by printfilter.
bool MayMakePagesGrey(const JobState& state) {
    if (state.bFilterMonochrome) return false;
    if (state.jobColorMode == PAPPL_COLOR_MODE_MONOCHROME) return true;
    for (const ColorOverride& entry : state.colorOverrides) {
        if (entry.mode == PAPPL_COLOR_MODE_MONOCHROME) return true;
    }
    return false;
}

}  // namespace

bool StartPrinting(pappl_job_t* pJob, const pappl_pr_options_t& options, const unsigned* pPageSizePoints, JobState* pState,
                   const DocumentPages* pDocument) {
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
    // A job that does not say whether its copies are collated gets the model's stored default, as
    // through the CUPS queue (and as the printer announces it: collation_default.cpp).
    if (papplJobGetAttribute(pJob, "multiple-document-handling") == nullptr) {
        pState->request.bCollated = IsItemOn(settings, kItemCollate);
    }
    // PAPPL offers and takes up to 999 copies whatever the printer makes: the model's range holds.
    error = CopiesOutOfRange(pState->request, settings);
    if (!error.empty()) {
        ReportJobError(pJob, error);
        return false;
    }
    // Two-sided sheets and reverse order are read from the settings by the job's copy request.
    bool bStarted = false;
    if (pDocument != nullptr) {
        DocumentJobInput input;
        input.model = pModel->files;
        input.nWidth = pPaper->nPixelWidth;
        input.nHeight = pPaper->nPixelHeight;
        input.settings = settings;
        input.request = pState->request;
        input.documentPath = pDocument->path;
        input.nFirstPage = pDocument->nFirstPage;
        input.nLastPage = pDocument->nLastPage;
        // Only for the document job's preparation, within this call.
        if (MayMakePagesGrey(*pState)) input.greyPage = [pState](int nPage) { return IsGreyPage(*pState, nPage); };
        bStarted = pState->printJob.StartDocument(std::move(input), &error);
    } else {
        bStarted = pState->printJob.Start(pModel->files, *pPaper, settings, pState->request, &error);
    }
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
    // The job ends once the printer has taken the stream's end, not once the system has it.
    if (bOk) {
        const PrinterTake take = WaitForPrinterToTakeJob(pJob, pState->writeGuard);
        if (!take.bTaken) {
            bOk = false;
            message = take.message;
        }
    }
    // A damaged document that printed completes with a warning that names its pages.
    if (const std::string warning = bOk ? pState->printJob.DocumentWarning() : ""; !warning.empty()) {
        message = warning;
        papplJobSetReasons(pJob, PAPPL_JREASON_JOB_COMPLETED_WITH_WARNINGS, PAPPL_JREASON_NONE);
    }
    papplLogJob(pJob, bOk ? PAPPL_LOGLEVEL_INFO : PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    SetJobMessage(pJob, "%s", message.c_str());
    delete pState;
    return bOk;
}

