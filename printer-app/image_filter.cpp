// PAPPL's own JPEG and PNG filters, reached only by images that the check (image_check.h)
// found printable: the overrides _papplJobFilterJPEG and _papplJobFilterPNG (pappl_compat.h).
//
// PAPPL 1.3.1's PNG filter never ends on a PNG that libpng cannot read to its end: its error
// callback returns instead of jumping, so libpng jumps back itself to the filter's clean-up,
// whose png_read_end fails again and jumps back there, for ever, with a log line and a
// "libpng error" on standard error each time. That clean-up is also where the filter's own
// refusals go (an image beyond PAPPL's size limits, pixels that are not square), so even a
// well-formed PNG it refuses spins. The job thread then holds the printer, Cancel-Job has no
// effect (the loop looks at nothing) and SIGTERM waits for the job. Its JPEG filter ends on
// errors, but prints a file cut short with the rest of the image grey. Both hold the whole
// image in the server, and a decoder fault there would take the server with it.
//
// So a child process decodes the image first, as PAPPL will, within limits, and the job ends
// with the reason when the check finds it damaged, too large, with pixels that are not square
// or too costly; Cancel-Job ends the check. A printable image goes to PAPPL's filter as before.
// These definitions, exported by the executable, are what PAPPL's filter table points at; each
// hands over to libpappl's own through dlsym(RTLD_NEXT).
//
// For a grey page (a monochrome printer, or a monochrome job) PAPPL's filters make a colour
// image grey themselves, by libjpeg's formula for a JPEG and by the red byte alone for a PNG,
// where every other page of such a job is made grey by printfilter's. While they run, the
// override of papplJobCreatePrintOptions gives a colour image's job an RGB page instead: the
// raster callbacks hand printfilter RGB lines, which it makes grey with its own formula, as it
// does colour raster to a monochrome model (colour_raster.h).
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <string>

#include "printer-app/image_check.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/printer_fault_job.h"

namespace {

using ImageFilter = bool (*)(pappl_job_t*, pappl_device_t*, void*);
using CreateOptions = pappl_pr_options_t* (*)(pappl_job_t*, unsigned, bool);

// Set while one of PAPPL's image filters runs on this thread.
thread_local bool t_bInImageFilter = false;

class ImageFilterScope {
public:
    ImageFilterScope() { t_bInImageFilter = true; }
    ~ImageFilterScope() { t_bInImageFilter = false; }
    ImageFilterScope(const ImageFilterScope&) = delete;
    ImageFilterScope& operator=(const ImageFilterScope&) = delete;
};

// The page PAPPL asks for a monochrome image (sgray_8) turned into the sRGB page it would ask
// for in colour: cupsRasterInitPWGHeader differs between the two in these fields alone.
void MakeRgbPage(cups_page_header2_t* pHeader) {
    const bool bGrey8 = pHeader->cupsColorSpace == CUPS_CSPACE_SW && pHeader->cupsBitsPerColor == 8 &&
                        pHeader->cupsBitsPerPixel == 8 && pHeader->cupsNumColors == 1 &&
                        pHeader->cupsColorOrder == CUPS_ORDER_CHUNKED && pHeader->cupsBytesPerLine == pHeader->cupsWidth;
    if (!bGrey8) return;
    pHeader->cupsColorSpace = CUPS_CSPACE_SRGB;
    pHeader->cupsBitsPerPixel = 24;
    pHeader->cupsNumColors = 3;
    pHeader->cupsBytesPerLine = pHeader->cupsWidth * 3;
}

// The check's limits: PAPPL's own (which it keeps in the system) and ours.
ImageLimits LimitsForJob(pappl_job_t* pJob) {
    ImageLimits limits;
    int nMaxWidth = 0, nMaxHeight = 0;
    const size_t nMaxBytes = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(pJob)), &nMaxWidth, &nMaxHeight);
    if (nMaxWidth > 0) limits.nMaxWidth = static_cast<uint32_t>(nMaxWidth);
    if (nMaxHeight > 0) limits.nMaxHeight = static_cast<uint32_t>(nMaxHeight);
    if (nMaxBytes > 0) limits.nMaxBytes = nMaxBytes;
    return limits;
}

pappl_jreason_t ReasonFor(ImageVerdict verdict) {
    switch (verdict) {
    case ImageVerdict::kDamaged:
        return PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
    case ImageVerdict::kTooLarge:
    case ImageVerdict::kNotSquare:
    case ImageVerdict::kTooCostly:
        return PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
    default:
        return PAPPL_JREASON_ERRORS_DETECTED;
    }
}

// Checks the job's image and, when it is printable, runs PAPPL's filter on it. REQUIRES:
// called in the job's thread as its filter (no PAPPL lock held).
bool FilterCheckedImage(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData, ImageFormat format, ImageFilter pPapplFilter) {
    if (pPapplFilter == nullptr || CancelledBeforeStart(pJob) || papplJobIsCanceled(pJob)) return false;
    const ImageCheck check = CheckImageFile(papplJobGetFilename(pJob), format, LimitsForJob(pJob),
                                            [pJob]() { return papplJobIsCanceled(pJob); });
    if (check.verdict == ImageVerdict::kPrintable) {
        const ImageFilterScope scope;
        return pPapplFilter(pJob, pDevice, pData);
    }
    if (check.verdict == ImageVerdict::kCancelled) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Cancelled while its %s image was checked", ImageFormatName(format));
        return false;
    }
    papplJobSetReasons(pJob, ReasonFor(check.verdict), PAPPL_JREASON_NONE);
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", check.message.c_str());
    SetJobMessage(pJob, "%s", check.message.c_str());
    return false;
}

}  // namespace

extern "C" bool _papplJobFilterJPEG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData) {
    static const ImageFilter pReal = reinterpret_cast<ImageFilter>(dlsym(RTLD_NEXT, "_papplJobFilterJPEG"));
    return FilterCheckedImage(pJob, pDevice, pData, ImageFormat::kJpeg, pReal) || papplJobIsCanceled(pJob);  // see CancelIsNoFailure
}

extern "C" bool _papplJobFilterPNG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData) {
    static const ImageFilter pReal = reinterpret_cast<ImageFilter>(dlsym(RTLD_NEXT, "_papplJobFilterPNG"));
    return FilterCheckedImage(pJob, pDevice, pData, ImageFormat::kPng, pReal) || papplJobIsCanceled(pJob);  // see CancelIsNoFailure
}

// PAPPL's image filters ask for their page here, bColor saying whether the image has colour.
extern "C" pappl_pr_options_t* papplJobCreatePrintOptions(pappl_job_t* pJob, unsigned nPages, bool bColor) {
    static const CreateOptions pReal = reinterpret_cast<CreateOptions>(dlsym(RTLD_NEXT, "papplJobCreatePrintOptions"));
    if (pReal == nullptr) return nullptr;
    pappl_pr_options_t* pOptions = pReal(pJob, nPages, bColor);
    if (pOptions != nullptr && bColor && t_bInImageFilter) MakeRgbPage(&pOptions->header);
    return pOptions;
}
