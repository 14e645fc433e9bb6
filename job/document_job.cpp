// Preparing a PDF job for kvrender, one way for the CUPS filter and the Printer Application.
#include "job/document_job.h"

#include <algorithm>
#include <cstring>

#include "job/document_pages.h"
#include "job/page_account.h"
#include "job/ppm_renderer.h"
#include "kvfiletool/settings_text.h"

const char* const kPagesUnreadable = "Ghostscript could not read the document's pages";
const char* const kNoPages = "The document has no pages";
const char* const kNoPagesInRange = "The document has no pages in the page range asked for";
const char* const kCopiesNotAvailable = "The copies asked for are not available on this printer";

namespace {

// Ghostscript's page selection when the plan renders the document once in its own order: the
// page range, then the document.
std::vector<std::string> RangeArguments(int nFirst, int nLast, const std::string& path) {
    std::vector<std::string> args;
    if (nFirst > 1) args.push_back("-dFirstPage=" + std::to_string(nFirst));
    if (nLast > 0) args.push_back("-dLastPage=" + std::to_string(nLast));
    args.push_back(path);
    return args;
}

// For each page printfilter gets, whether kvrender makes it grey: the plan's page at that place
// (its order, or the range's pages one after the other when it renders the document once),
// never a blank back.
std::vector<bool> GreyOutputPages(const JobPlan& plan, int nFirst, int nLast, const std::function<bool(int)>& greyPage) {
    std::vector<bool> grey;
    if (plan.pages.empty()) {
        for (int nPage = nFirst; nPage <= nLast; ++nPage) grey.push_back(greyPage(nPage));
    } else {
        for (int nPage : plan.pages) grey.push_back(nPage != kBlankPage && greyPage(nPage));
    }
    return grey;
}

}  // namespace

bool IsItemOn(const RcInfo& settings, int nItem) {
    if (nItem < 0 || nItem >= kItemCount) return false;
    const SettingItem& item = settings.pItems[nItem];
    return item.nIndex >= 0 && item.nIndex < item.nCount && std::strcmp(item.ppszValue[item.nIndex], "ON") == 0;
}

CopyRequest CopyRequestFor(const JobRequest& request, const RcInfo& settings) {
    CopyRequest copies;
    copies.nCopies = std::max(request.nCopies, 1);
    copies.bCollate = request.bCollated;
    copies.bDuplex = request.bTwoSided || settings.pItems[kItemDuplex].nIndex > 0;  // choice 0 is None
    copies.bReverse = request.bReverse || IsItemOn(settings, kItemReverse);
    return copies;
}

std::string CopiesOutOfRange(const JobRequest& request, const RcInfo& settings) {
    const SettingItem& copies = settings.pItems[kItemCopies];
    if (request.nCopies >= copies.nMin && request.nCopies <= copies.nMax) return "";
    return "copies must lie within " + std::to_string(copies.nMin) + " to " + std::to_string(copies.nMax);
}

std::string PrepareDocumentJob(const DocumentJobInput& input, JobFolder* pFolder, PreparedDocumentJob* pJob) {
    *pJob = PreparedDocumentJob{};
    std::string error = CopiesOutOfRange(input.request, input.settings);
    if (!error.empty()) return error;
    CopyRequest copies = CopyRequestFor(input.request, input.settings);
    // Ghostscript would take a path that begins with '-' for an option.
    const std::string path = !input.documentPath.empty() && input.documentPath[0] == '-' ? "./" + input.documentPath : input.documentPath;
    const int nFirst = std::max(input.nFirstPage, 1);
    int nLast = std::max(input.nLastPage, 0);

    // What is wrong with the document itself: some faults refuse the job, a document without
    // pages has nothing to print, and one qpdf could not read is left to Ghostscript.
    DocumentCheck& check = pJob->check;
    check = CheckPdfDocumentApart(path, input.onCounting);
    if (RefusesJob(check.fault) || check.fault == DocumentFault::kNoPages) return check.message;
    const bool bUnwalked = check.fault == DocumentFault::kDamaged && check.nPages < 0;
    // A page tree that claims more pages than it has: only the pages found are printed (else
    // Ghostscript looks for every page claimed).
    const bool bFewerPages = check.nPages > 0 && check.nClaimedPages > check.nPages;
    if (bFewerPages) nLast = nLast > 0 ? std::min(nLast, check.nPages) : check.nPages;
    if (bFewerPages && nLast < nFirst) return kNoPagesInRange;

    // The plan and the grey pages need the count; the page account takes it when Ghostscript
    // gives it, and does without otherwise.
    const bool bGreyPages = static_cast<bool>(input.greyPage);
    const bool bCountNeeded = NeedsPageCount(copies) || bGreyPages;
    if (bCountNeeded || AccountNeedsPageCount(copies) || bUnwalked) {
        int nCount = CountPdfPages(path, input.countEnvironment, input.onCounting);
        if (bUnwalked && nCount <= 0) {
            check.fault = DocumentFault::kUnreadable;
            check.message = kNoReadablePages;
            return check.message;
        }
        if (nCount < 0 && bCountNeeded) return kPagesUnreadable;
        if (nCount == 0) return kNoPages;
        if (bFewerPages) nCount = std::min(nCount, check.nPages);
        if (nCount > 0) {
            nLast = nLast > 0 ? std::min(nLast, nCount) : nCount;
            if (nLast < nFirst) return kNoPagesInRange;
            copies.nPages = nLast - nFirst + 1;
        }
    }

    JobPlan plan = PlanJob(copies);
    RcInfo settings = input.settings;
    pJob->bBlankPagesKept = MayAddBlankPages(copies) && IsItemOn(settings, kItemSkipBlank);
    if (!ApplyPlanToSettings(copies, plan.nFilterCopies, &settings)) return kCopiesNotAvailable;

    RenderJob render;
    if (plan.pages.empty()) {
        // The range once in its own order; printfilter's copy loop makes the copies.
        render.pageArguments = RangeArguments(nFirst, input.nLastPage > 0 || bFewerPages ? nLast : 0, path);
    } else {
        // The plan counts the pages of the range from 1.
        for (int& nPage : plan.pages) {
            if (nPage != kBlankPage) nPage += nFirst - 1;
        }
        render.whitePages = WhitePages(plan);
        for (int nPage : plan.pages) {
            if (nPage != kBlankPage) pJob->renderedPages.push_back(nPage);
        }
        render.pageArguments = RenderArguments(plan, path);
    }
    if (bGreyPages) render.greyPages = GreyOutputPages(plan, nFirst, nLast, input.greyPage);

    if (pFolder->Path().empty() && !pFolder->Create(&error)) return error;
    pJob->folder = pFolder->Path();
    pJob->rcPath = pFolder->WriteNewFile("job.rc", FormatRcFile(&settings), &error);
    if (pJob->rcPath.empty()) return error;

    render.binFolder = input.model.binFolder;
    render.paperInfoPath = input.model.paperInfoPath;
    render.rcPath = pJob->rcPath;
    render.nWidth = input.nWidth;
    render.nHeight = input.nHeight;
    render.nReportCopies = plan.nFilterCopies;
    pJob->command = KvrenderCommand(render);
    pJob->environment = FilterEnvironment(input.request);
    pJob->nPages = copies.nPages;
    pJob->nFilterCopies = plan.nFilterCopies;
    pJob->nAskedPages = AskedPages(plan, copies.nPages);
    pJob->nFirstRenderedPage = nFirst;
    return "";
}

std::string DamageWarningOf(const PreparedDocumentJob& job, const std::vector<int>& failedRenderedPages) {
    std::vector<int> documentPages;
    for (int nRendered : failedRenderedPages) {
        if (nRendered < 1) continue;
        if (job.renderedPages.empty()) {
            documentPages.push_back(job.nFirstRenderedPage + nRendered - 1);
        } else if (static_cast<size_t>(nRendered) <= job.renderedPages.size()) {
            documentPages.push_back(job.renderedPages[static_cast<size_t>(nRendered) - 1]);
        }
    }
    return DamageWarning(job.check, documentPages);
}
