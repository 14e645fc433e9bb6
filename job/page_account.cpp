// Counting a job's printed pages and reading printfilter's word on lost copies.
#include "job/page_account.h"

#include <cstdlib>
#include <string>

namespace {

// printfilter's own messages when the copy file of uncollated copies fails (filter/job_loop.cpp).
// It then prints the copy it has and ends the job, with exit status 0.
constexpr std::string_view kNotWritten = "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!";
constexpr std::string_view kNotCreated = "ERROR: Unable to create a temporay file";
constexpr std::string_view kNotRead = "ERROR: Reading raster data from temporary file failed!";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string PagesOf(long nPrinted, long nAsked) {
    return "Only " + std::to_string(nPrinted) + " of " + std::to_string(nAsked) + " pages were printed";
}

}  // namespace

int PageLineCopies(std::string_view line) {
    if (!StartsWith(line, "PAGE: ")) return 0;
    // "PAGE: <page> <copies>", both decimal; anything else is no page line.
    const std::string rest(line.substr(6));
    char* pEnd = nullptr;
    const long nPage = std::strtol(rest.c_str(), &pEnd, 10);
    if (pEnd == rest.c_str() || *pEnd != ' ' || nPage < 1) return 0;
    const char* pCopies = pEnd + 1;
    const long nCopies = std::strtol(pCopies, &pEnd, 10);
    if (pEnd == pCopies || *pEnd != '\0' || nCopies < 1 || nCopies > 1000000) return 0;
    return static_cast<int>(nCopies);
}

bool AccountNeedsPageCount(const CopyRequest& request) { return NeedsPageCount(request) || request.nCopies > 1; }

long AskedPages(const JobPlan& plan, int nPages) {
    long nRendered = 0;
    for (int nPage : plan.pages) nRendered += nPage != kBlankPage ? 1 : 0;
    if (plan.pages.empty()) nRendered = nPages > 0 ? nPages : 0;
    return nRendered * plan.nFilterCopies;
}

void PageAccount::TakeLine(std::string_view line) {
    if (const int nCopies = PageLineCopies(line)) {
        m_nReported += nCopies;
    } else if (StartsWith(line, kNotWritten) || StartsWith(line, kNotCreated)) {
        m_copyLoss = CopyLoss::kNotKept;
    } else if (StartsWith(line, kNotRead) && m_copyLoss == CopyLoss::kNone) {
        m_copyLoss = CopyLoss::kNotReadBack;
    }
}

std::string PageAccount::Shortfall() const {
    if (m_copyLoss != CopyLoss::kNone) {
        const std::string why = m_copyLoss == CopyLoss::kNotKept
                                    ? "no room for the copies in the temporary folder (printfilter printed one copy of the page "
                                      "it could not keep, and ended the job there)"
                                    : "the copies could not be read back from the temporary folder";
        // A page line comes once every copy of a page is done: printfilter's one copy of the
        // page it could not keep is the only one printed beyond them.
        if (m_bPagesReported && m_nAsked > 0 && m_copyLoss == CopyLoss::kNotKept) {
            return PagesOf(m_nReported + 1, m_nAsked) + ": " + why;
        }
        if (m_nAsked > 0) return "Not all of the " + std::to_string(m_nAsked) + " pages asked for were printed: " + why;
        return "Not every copy asked for was printed: " + why;
    }
    if (!m_bPagesReported) return "";
    // Nothing said why (Ghostscript passing over a page it could not read would be one way):
    // the count alone says the job is not whole.
    if (m_nAsked > 0 && m_nReported < m_nAsked) return PagesOf(m_nReported, m_nAsked) + ": the job ended before its last page";
    if (m_nReported == 0) return "No page was printed: the job ended before its first page";
    return "";
}
