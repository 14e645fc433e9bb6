// Spooled PWG and Apple raster documents: their spooling while the printer is busy and their
// filter (see raster_file_job.h).
#include "printer-app/raster_file_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "printer-app/colour_raster.h"
#include "printer-app/job_common.h"
#include "printer-app/pappl_compat.h"
#include "printer-app/refused_job.h"

// PAPPL's own, exported by libpappl 1.3.1: a spooled document's hand-over (the job becomes
// pending and the printer looks for its next job), the drop of a refused request's document
// and the keyword of a job-state-reasons bit.
extern "C" void _papplJobSubmitFile(pappl_job_t* pJob, const char* pszFilename);
// Has to run before a refusal is sent, while part of the document may still be waiting on the
// connection.
extern "C" void _papplClientFlushDocumentData(pappl_client_t* pClient);
extern "C" const char* _papplJobReasonString(pappl_jreason_t reason);

namespace {

// Owns one file descriptor and closes it when the scope ends, so each early return below releases
// its file. A negative number means nothing is held. It cannot be copied, because two owners would
// close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int nFd) : m_nFd(nFd) {}
    ~Descriptor() {
        if (m_nFd >= 0) close(m_nFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_nFd; }
    // Closes it now; false (errno set) when the close failed, the data then lost.
    bool Close() {
        // The member is cleared before the close, so the destructor cannot close the number again
        // after another thread has been given it for a different file.
        const int nFd = m_nFd;
        m_nFd = -1;
        return nFd < 0 || close(nFd) == 0;
    }

private:
    int m_nFd;
};

// cupsRasterClose frees the stream but leaves the descriptor open; the Descriptor it reads from
// closes that.
struct RasterCloser {
    void operator()(cups_raster_t* pRaster) const { cupsRasterClose(pRaster); }
};

// Frees the print options when the next page's options replace them and on every return.
struct OptionsDeleter {
    void operator()(pappl_pr_options_t* pOptions) const { papplJobDeletePrintOptions(pOptions); }
};

// Repeats write until the whole buffer is out, since one call may take only a part: if 5000 of
// 8192 bytes go, the next pass starts at byte 5000 with 3192 left. On false, errno is left for the
// caller's message.
bool WriteAll(int nFd, const char* pData, size_t nLength) {
    while (nLength > 0) {
        const ssize_t nWritten = write(nFd, pData, nLength);
        if (nWritten < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure too, or the loop could spin forever.
        if (nWritten <= 0) return false;
        pData += nWritten;
        nLength -= static_cast<size_t>(nWritten);
    }
    return true;
}

// Answers the refusal and removes the job the request brought.
void Refuse(pappl_client_t* pClient, pappl_job_t* pJob, ipp_status_t status, const char* pszMessage) {
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Refused: %s", pszMessage);
    _papplClientFlushDocumentData(pClient);
    papplClientRespondIPP(pClient, status, "%s", pszMessage);
    papplJobCancel(pJob);  // out of the active jobs, as Cancel-Job ends a job that never started
    // Comes after the cancel because RemoveEndedJob accepts only a job that has reached an end
    // state. It may free the job, so nothing may touch pJob from here on.
    RemoveEndedJob(pJob);
}

const char* StateMessage(ipp_jstate_t state) {
    switch (state) {
        case IPP_JSTATE_PENDING: return "Job pending.";
        case IPP_JSTATE_HELD: return "Job held.";
        case IPP_JSTATE_PROCESSING: return "Job printing.";
        case IPP_JSTATE_STOPPED: return "Job stopped.";
        case IPP_JSTATE_CANCELED: return "Job canceled.";
        case IPP_JSTATE_ABORTED: return "Job aborted.";
        case IPP_JSTATE_COMPLETED: return "Job completed.";
    }
    return "Job pending.";
}

// The answer PAPPL gives a spooled document: job-id, job-uri and the job's state. The job's
// thread may run meanwhile, so only PAPPL's accessors are used.
void RespondAccepted(pappl_client_t* pClient, pappl_job_t* pJob) {
    papplClientRespondIPP(pClient, IPP_STATUS_OK, nullptr);
    ipp_t* pResponse = papplClientGetResponse(pClient);
    ippAddInteger(pResponse, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", papplJobGetID(pJob));
    // Read once, so that job-state and its message agree even if the job moves on between the two.
    const ipp_jstate_t state = papplJobGetState(pJob);
    ippAddInteger(pResponse, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", state);
    ippAddString(pResponse, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr, StateMessage(state));
    std::vector<const char*> reasons;
    const pappl_jreason_t bits = papplJobGetReasons(pJob);
    // Tests one bit at a time; with two bits set, up to two keywords are added. The test for zero
    // ends the loop should the shift push the bit out of the top.
    for (unsigned bit = PAPPL_JREASON_ABORTED_BY_SYSTEM; bit != 0 && bit <= PAPPL_JREASON_WARNINGS_DETECTED; bit <<= 1) {
        if ((bits & bit) == 0) continue;
        if (const char* pszReason = _papplJobReasonString(static_cast<pappl_jreason_t>(bit))) reasons.push_back(pszReason);
    }
    // The attribute needs at least one value, and "none" is IPP's keyword for a job without
    // reasons.
    if (reasons.empty()) reasons.push_back("none");
    ippAddStrings(pResponse, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", static_cast<int>(reasons.size()), nullptr, reasons.data());
    // job-uri never changes once the job is made.
    if (ipp_attribute_t* pUri = papplJobGetAttribute(pJob, "job-uri")) {
        ippAddString(pResponse, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, ippGetString(pUri, 0, nullptr));
    }
}

}  // namespace

// Checks the printer, makes the file, copies the request's body into it, then hands it over. Each
// failure before the hand-over ends in Refuse and an immediate return, because the job may be gone
// by then.
void SpoolRasterDocument(pappl_client_t* pClient, pappl_job_t* pJob) {
    pappl_printer_t* pPrinter = papplJobGetPrinter(pJob);
    // PAPPL refuses a raster document while the printer holds new jobs.
    if (papplPrinterIsHoldingNewJobs(pPrinter)) {
        Refuse(pClient, pJob, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, "Currently holding new jobs.");
        return;
    }
    // Filled in by papplJobOpenFile; needed later to delete the file after a failure or to submit
    // it.
    char szFilename[1024] = "";
    Descriptor file(papplJobOpenFile(pJob, szFilename, sizeof(szFilename), nullptr, nullptr, "w"));
    if (file.get() < 0) {
        const std::string message = std::string("Unable to create print file: ") + std::strerror(errno);
        Refuse(pClient, pJob, IPP_STATUS_ERROR_INTERNAL, message.c_str());
        return;
    }
    papplLogJob(pJob, PAPPL_LOGLEVEL_DEBUG, "Created job file \"%s\" while the printer is busy.", szFilename);
    http_t* pHttp = papplClientGetHTTP(pClient);
    char buffer[8192];
    ssize_t nRead = 0;
    size_t nTotal = 0;
    // httpRead2 gives 0 at the end of the body and a negative value on an error; both end the loop
    // and nRead tells them apart below. An empty body is still submitted, and the filter then
    // fails it when it finds no page header.
    while ((nRead = httpRead2(pHttp, buffer, sizeof(buffer))) > 0) {
        if (!WriteAll(file.get(), buffer, static_cast<size_t>(nRead))) {
            // The text is built before the close and the unlink, either of which could change
            // errno.
            const std::string message = std::string("Unable to write print file: ") + std::strerror(errno);
            file.Close();
            // The job learns the file's name only from the submit below, so until then a failure
            // has to delete the file here.
            unlink(szFilename);
            Refuse(pClient, pJob, IPP_STATUS_ERROR_INTERNAL, message.c_str());
            return;
        }
        nTotal += static_cast<size_t>(nRead);
    }
    if (nRead < 0) {
        file.Close();
        unlink(szFilename);
        Refuse(pClient, pJob, IPP_STATUS_ERROR_INTERNAL, "Unable to read print file.");
        return;
    }
    // Some file systems report a failed write only at the close, so an unchecked close could
    // submit a truncated document.
    if (!file.Close()) {
        const std::string message = std::string("Unable to write print file: ") + std::strerror(errno);
        unlink(szFilename);
        Refuse(pClient, pJob, IPP_STATUS_ERROR_INTERNAL, message.c_str());
        return;
    }
    papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data.", static_cast<unsigned long>(nTotal));
    // The file must be complete and closed by now, as the job's thread may open it by name at
    // once. The answer follows the submit, so it may already report the job as printing.
    _papplJobSubmitFile(pJob, szFilename);
    RespondAccepted(pClient, pJob);
}

void AddRasterFileFilters(pappl_system_t* pSystem) {
    // To the driver's own format through printfilter, as the PDF filter goes.
    constexpr pappl_mime_filter_cb_t pFilter = CancelIsNoFailure<PrintRasterFile, pappl_device_t*, void*>;
    papplSystemAddMIMEFilter(pSystem, "image/pwg-raster", "image/pwg-raster", pFilter, nullptr);
    // The same callback serves Apple raster, since cupsRasterOpen recognises the format from the
    // start of the file.
    papplSystemAddMIMEFilter(pSystem, "image/urf", "image/pwg-raster", pFilter, nullptr);
}

namespace {

// One page's lines from the document to the driver, as PAPPL's streamed path sends them: an
// 8-bit line for a 1-bit page dithered, lines beyond the printer's page dropped, missing ones
// (the printer's page is longer, or the document ends early) blank.
void PrintPageLines(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice, const pappl_pr_driver_data_t& data,
                    cups_raster_t* pRaster, const cups_page_header2_t& header) {
    // out describes the page the driver expects, header the page the document holds; they can
    // differ in size and depth.
    const cups_page_header2_t& out = pOptions->header;
    // As long as the longer of the two lines: reading fills the document's length, while the
    // driver may read its own. Bytes past the document's line keep their starting value, which is
    // white: 0x00 where values count ink, 0xFF where they count light.
    std::vector<unsigned char> pixels(std::max(out.cupsBytesPerLine, header.cupsBytesPerLine),
                                      out.cupsColorSpace == CUPS_CSPACE_K ? 0x00 : 0xFF);
    std::vector<unsigned char> line(out.cupsBytesPerLine);
    const bool bDither = header.cupsBitsPerPixel == 8 && out.cupsBitsPerPixel == 1;
    unsigned nY = 0;
    for (; !papplJobIsCanceled(pJob) && nY < header.cupsHeight && nY < out.cupsHeight; ++nY) {
        if (cupsRasterReadPixels(pRaster, pixels.data(), header.cupsBytesPerLine) == 0) break;
        if (!bDither) {
            (data.rwriteline_cb)(pJob, pOptions, pDevice, nY, pixels.data());
            continue;
        }
        const unsigned char* pDither = pOptions->dither[nY & 15];
        // The loop below only sets bits, so the previous line's ink has to be cleared first.
        std::fill(line.begin(), line.end(), 0);
        const bool bBlack = header.cupsColorSpace == CUPS_CSPACE_K;
        for (unsigned nX = 0; nX < header.cupsWidth && nX / 8 < line.size(); ++nX) {
            // In black-based data a high value is dark, otherwise a low one is. With a threshold
            // of 100, a value of 150 gives ink on a black-based page and none on a white-based
            // one.
            const bool bInk = bBlack ? pixels[nX] > pDither[nX & 15] : pixels[nX] <= pDither[nX & 15];
            // The leftmost pixel is the highest bit: pixel 10 sets 0x20 in byte 1.
            if (bInk) line[nX / 8] |= static_cast<unsigned char>(0x80U >> (nX & 7));
        }
        (data.rwriteline_cb)(pJob, pOptions, pDevice, nY, line.data());
    }
    if (!papplJobIsCanceled(pJob) && nY < header.cupsHeight) {
        // The rest of the document's page (beyond the printer's, or past a short read) is read
        // and dropped, as PAPPL does: the next header is looked for after it.
        for (; nY < header.cupsHeight; ++nY) cupsRasterReadPixels(pRaster, pixels.data(), header.cupsBytesPerLine);
        return;
    }
    // For a document page shorter than the printer's: 3000 lines on a page of 3300 leave 300 blank
    // ones to send. In the dithered 1-bit line a zero bit is no ink.
    if (bDither) {
        std::fill(line.begin(), line.end(), 0);
        for (; nY < out.cupsHeight; ++nY) (data.rwriteline_cb)(pJob, pOptions, pDevice, nY, line.data());
    } else {
        // Black and CMYK values count ink, so white is 0x00; in the other colour spaces it is
        // 0xFF.
        const bool bInk = header.cupsColorSpace == CUPS_CSPACE_K || header.cupsColorSpace == CUPS_CSPACE_CMYK;
        std::fill(pixels.begin(), pixels.begin() + header.cupsBytesPerLine, bInk ? 0x00 : 0xFF);
        for (; nY < out.cupsHeight; ++nY) (data.rwriteline_cb)(pJob, pOptions, pDevice, nY, pixels.data());
    }
}

}  // namespace

bool PrintRasterFile(pappl_job_t* pJob, pappl_device_t* pDevice, void* /*pData*/) {
    // Tested before the driver's start callback, so a job cancelled this early owes no end
    // callback.
    if (CancelledBeforeStart(pJob) || papplJobIsCanceled(pJob)) return false;
    pappl_printer_t* pPrinter = papplJobGetPrinter(pJob);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(pPrinter, &data);
    // A monochrome printer takes colour pages too (colour_raster.h), spooled or streamed.
    const MonochromeRasterScope monochrome((data.color_supported & PAPPL_COLOR_MODE_COLOR) == 0);
    const char* pszFilename = papplJobGetFilename(pJob);
    // A job without a file name takes the same error path as a file that cannot be opened.
    // O_CLOEXEC keeps the descriptor out of programs the process starts.
    Descriptor file(pszFilename != nullptr ? open(pszFilename, O_RDONLY | O_CLOEXEC) : -1);
    if (file.get() < 0) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unable to open the raster document: %s", std::strerror(errno));
        return false;
    }
    // Declared after file, so it is destroyed first and the stream never outlives its descriptor.
    std::unique_ptr<cups_raster_t, RasterCloser> pRaster(cupsRasterOpen(file.get(), CUPS_RASTER_READ));
    cups_page_header2_t header{};
    // The first header is read ahead because the job's options depend on its depth; the loop below
    // therefore starts with a header in hand.
    if (!pRaster || cupsRasterReadHeader2(pRaster.get(), &header) == 0) {
        papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unable to read the raster document: %s", cupsLastErrorString());
        papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    // Zero when the document does not state its page count; the pages are then counted while
    // printing and the total is set at the end.
    const unsigned nHeaderPages = header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
    if (nHeaderPages > 0) papplJobSetImpressions(pJob, static_cast<int>(nHeaderPages));
    // Captures header by reference, so each call goes by the page read last: more than 8 bits per
    // pixel asks for colour options.
    const auto NewOptions = [&]() {
        return std::unique_ptr<pappl_pr_options_t, OptionsDeleter>(
            papplJobCreatePrintOptions(pJob, static_cast<unsigned>(papplJobGetImpressions(pJob)), header.cupsBitsPerPixel > 8));
    };
    std::unique_ptr<pappl_pr_options_t, OptionsDeleter> pOptions = NewOptions();
    // A failed start returns without the end callback. Once it has succeeded, the loop leaves by
    // break so that the end callback still runs.
    if (!pOptions || !(data.rstartjob_cb)(pJob, pOptions.get(), pDevice)) return false;
    bool bOk = true;
    unsigned nPage = 0;
    do {
        // A cancellation is not an error here: bOk stays true and the driver still ends its job.
        if (papplJobIsCanceled(pJob)) break;
        ++nPage;
        // The number is an increment, not a total, so each page adds one.
        papplJobSetImpressionsCompleted(pJob, 1);
        papplLogJob(pJob, PAPPL_LOGLEVEL_INFO, "Page %u raster data is %ux%ux%u.", nPage, header.cupsWidth, header.cupsHeight,
                    header.cupsBitsPerPixel);
        papplSystemAddEvent(papplPrinterGetSystem(pPrinter), pPrinter, pJob, PAPPL_EVENT_JOB_PROGRESS, nullptr);
        // Made anew for each page, since depth can change between pages and the header inside may
        // have been overwritten for the last one.
        pOptions = NewOptions();
        if (!pOptions) {
            bOk = false;
            break;
        }
        // PrintPageLines sizes its buffers and indexes pixels by these fields, so they must agree
        // first. The line length is rounded up to whole bytes: 100 pixels need 13 bytes at 1 bit
        // and 300 at 24 bits.
        if (header.cupsWidth == 0 || header.cupsHeight == 0 || (header.cupsBitsPerColor != 1 && header.cupsBitsPerColor != 8) ||
            header.cupsColorOrder != CUPS_ORDER_CHUNKED || header.cupsBytesPerLine != (header.cupsWidth * header.cupsBitsPerPixel + 7) / 8) {
            papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Bad raster data seen.");
            papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            bOk = false;
            break;
        }
        if (header.cupsBitsPerPixel > 8 && (data.color_supported & PAPPL_COLOR_MODE_COLOR) == 0) {
            papplLogJob(pJob, PAPPL_LOGLEVEL_ERROR, "Unsupported raster data seen.");
            // The page is well formed but the printer cannot take it, hence a different reason
            // from the format error above.
            papplJobSetReasons(pJob, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
            bOk = false;
            break;
        }
        // With 8 bits or more on both sides the driver gets the document's own header, so lines
        // pass undithered and neither cut nor padded. A 1-bit page keeps the printer's header and
        // is dithered. This must precede the page's start callback, which takes layout and width
        // from that header.
        if (pOptions->header.cupsBitsPerPixel >= 8 && header.cupsBitsPerPixel >= 8) pOptions->header = header;
        if (!(data.rstartpage_cb)(pJob, pOptions.get(), pDevice, nPage)) {
            bOk = false;
            break;
        }
        PrintPageLines(pJob, pOptions.get(), pDevice, data, pRaster.get(), header);
        if (!(data.rendpage_cb)(pJob, pOptions.get(), pDevice, nPage)) {
            bOk = false;
            break;
        }
    } while (cupsRasterReadHeader2(pRaster.get(), &header) != 0);
    // Also runs after a failed page or a cancellation, because the driver's end callback takes
    // back the state its start callback left with the job.
    if (!(data.rendjob_cb)(pJob, pOptions.get(), pDevice)) return false;
    if (bOk && nHeaderPages == 0) papplJobSetImpressions(pJob, static_cast<int>(nPage));
    return bOk;
}
