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
#include <dlfcn.h>
#include <pappl/pappl.h>

#include <string>

#include "printer-app/image_check.h"
#include "printer-app/pappl_compat.h"

namespace {

using ImageFilter = bool (*)(pappl_job_t*, pappl_device_t*, void*);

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
    if (check.verdict == ImageVerdict::kPrintable) return pPapplFilter(pJob, pDevice, pData);
    if (check.verdict == ImageVerdict::kCancelled) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Cancelled while its %s image was checked", ImageFormatName(format));
        return false;
    }
    papplJobSetReasons(pJob, ReasonFor(check.verdict), PAPPL_JREASON_NONE);
    papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "%s", check.message.c_str());
    papplJobSetMessage(pJob, "%s", check.message.c_str());
    return false;
}

}  // namespace

extern "C" bool _papplJobFilterJPEG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData) {
    static const ImageFilter pReal = reinterpret_cast<ImageFilter>(dlsym(RTLD_NEXT, "_papplJobFilterJPEG"));
    return FilterCheckedImage(pJob, pDevice, pData, ImageFormat::kJpeg, pReal);
}

extern "C" bool _papplJobFilterPNG(pappl_job_t* pJob, pappl_device_t* pDevice, void* pData) {
    static const ImageFilter pReal = reinterpret_cast<ImageFilter>(dlsym(RTLD_NEXT, "_papplJobFilterPNG"));
    return FilterCheckedImage(pJob, pDevice, pData, ImageFormat::kPng, pReal);
}
