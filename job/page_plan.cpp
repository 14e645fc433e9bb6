// Planning the page order of a job: copies, collation, two-sided sheets, reverse order.
#include "job/page_plan.h"

#include <algorithm>
#include <cstddef>

namespace {

using Sheet = std::vector<int>;

// The document's sheets in printing order: one page each when one-sided, two pages (front and
// back, a blank back after an odd last page) when two-sided; reversed when asked.
std::vector<Sheet> Sheets(const CopyRequest& request) {
    std::vector<Sheet> sheets;
    const int nPerSheet = request.bDuplex ? 2 : 1;
    for (int nFirst = 1; nFirst <= request.nPages; nFirst += nPerSheet) {
        Sheet sheet{nFirst};
        if (request.bDuplex) sheet.push_back(nFirst + 1 <= request.nPages ? nFirst + 1 : kBlankPage);
        sheets.push_back(sheet);
    }
    if (request.bReverse) std::reverse(sheets.begin(), sheets.end());
    return sheets;
}

void Append(std::vector<int>& pages, const Sheet& sheet) { pages.insert(pages.end(), sheet.begin(), sheet.end()); }

// "a-b" or "a" for one stretch of consecutive pages.
std::string Range(int nFirst, int nLast) {
    return nFirst == nLast ? std::to_string(nFirst) : std::to_string(nFirst) + "-" + std::to_string(nLast);
}

// One -sPageList argument for an increasing run of pages, consecutive pages joined to ranges.
std::string PageList(const std::vector<int>& run) {
    std::string list;
    for (size_t i = 0; i < run.size();) {
        size_t j = i;
        while (j + 1 < run.size() && run[j + 1] == run[j] + 1) ++j;
        list += (list.empty() ? "" : ",") + Range(run[i], run[j]);
        i = j + 1;
    }
    return "-sPageList=" + list;
}

}  // namespace

bool NeedsPageCount(const CopyRequest& request) {
    if (request.bReverse) return true;
    if (request.nCopies <= 1) return false;
    return request.bCollate || request.bDuplex;
}

JobPlan PlanJob(const CopyRequest& request) {
    JobPlan plan;
    if (!NeedsPageCount(request)) {
        // One rendering in the document's order; printfilter repeats each page for
        // uncollated one-sided copies (and two-sided single copies need no padding).
        plan.nFilterCopies = request.bDuplex ? 1 : std::max(1, request.nCopies);
        return plan;
    }
    const std::vector<Sheet> sheets = Sheets(request);
    if (!request.bCollate && !request.bDuplex) {
        // Reversed uncollated one-sided copies: still printfilter's copy loop.
        for (const Sheet& sheet : sheets) Append(plan.pages, sheet);
        plan.nFilterCopies = std::max(1, request.nCopies);
        return plan;
    }
    if (request.bCollate || request.nCopies <= 1) {
        for (int nCopy = 0; nCopy < std::max(1, request.nCopies); ++nCopy) {
            for (const Sheet& sheet : sheets) Append(plan.pages, sheet);
        }
    } else {
        // Uncollated two-sided copies: each sheet as many times as there are copies.
        for (const Sheet& sheet : sheets) {
            for (int nCopy = 0; nCopy < request.nCopies; ++nCopy) Append(plan.pages, sheet);
        }
    }
    // A blank back at the very end makes no difference on paper: leave it out.
    if (!plan.pages.empty() && plan.pages.back() == kBlankPage) plan.pages.pop_back();
    return plan;
}

std::vector<std::string> RenderArguments(const JobPlan& plan, const std::string& path) {
    if (plan.pages.empty()) return {path};
    std::vector<std::string> args;
    std::vector<int> run;
    auto flush = [&]() {
        if (run.empty()) return;
        args.push_back(PageList(run));
        args.push_back(path);
        run.clear();
    };
    // Blank backs are not rendered: Ghostscript would apply the page list in force to a
    // PostScript "showpage" too and leave it out. kvrender writes them (WhitePages).
    for (int nPage : plan.pages) {
        if (nPage == kBlankPage) continue;
        if (!run.empty() && nPage <= run.back()) flush();
        run.push_back(nPage);
    }
    flush();
    return args;
}

bool IsAddedBlankPage(const JobPlan& plan, size_t index) {
    return index < plan.pages.size() && plan.pages[index] == kBlankPage;
}

bool MayAddBlankPages(const CopyRequest& request) { return request.bDuplex && NeedsPageCount(request); }

bool ApplyPlanToSettings(const CopyRequest& request, int nFilterCopies, RcInfo* pSettings) {
    const std::string copies = std::to_string(nFilterCopies);
    if (SetNumericalParam(kItemCopies, copies.c_str(), pSettings, false) != 0) return false;
    SetSelectionParam(kItemCollate, "OFF", pSettings, false);
    if (MayAddBlankPages(request)) SetSelectionParam(kItemSkipBlank, "OFF", pSettings, false);
    return true;
}

StreamedPagePlan::StreamedPagePlan(const CopyRequest& request) : m_request(request) {
    m_request.nPages = 0;
    m_bKeepsPages = NeedsPageCount(m_request);
    m_nFilterCopies = m_bKeepsPages ? PlanJob({.nPages = 1, .nCopies = request.nCopies, .bCollate = request.bCollate,
                                               .bDuplex = request.bDuplex, .bReverse = request.bReverse})
                                          .nFilterCopies
                                    : PlanJob(m_request).nFilterCopies;
}

std::vector<int> StreamedPagePlan::SettledEntries(int nPages) const {
    // For any page count n >= nPages, the plan for n begins with the common start of the plans
    // for nPages, nPages + 1 and nPages + 2 (the order changes at sheet boundaries only, and a
    // sheet is two pages; a test checks it for every kind of request).
    CopyRequest request = m_request;
    std::vector<std::vector<int>> plans;
    for (int n = nPages; n <= nPages + 2; ++n) {
        request.nPages = n;
        plans.push_back(PlanJob(request).pages);
    }
    std::vector<int> settled;
    for (size_t i = m_nSent;; ++i) {
        if (i >= plans[0].size() || i >= plans[1].size() || i >= plans[2].size()) break;
        if (plans[0][i] != plans[1][i] || plans[0][i] != plans[2][i]) break;
        settled.push_back(plans[0][i]);
    }
    return settled;
}

bool StreamedPagePlan::PageStarts(int nPage) {
    if (!m_bKeepsPages) {
        m_bStraight = true;
        return true;
    }
    const std::vector<int> settled = SettledEntries(nPage);
    m_bStraight = !settled.empty() && settled[0] == nPage;
    return m_bStraight;
}

std::vector<int> StreamedPagePlan::PageEnded(int nPage) {
    if (m_bStraight) ++m_nSent;
    m_bStraight = false;
    if (!m_bKeepsPages) return {};
    std::vector<int> next = SettledEntries(nPage);
    // Only pages that have arrived can go out before the end.
    size_t nReady = 0;
    while (nReady < next.size() && next[nReady] <= nPage) ++nReady;
    next.resize(nReady);
    m_nSent += next.size();
    return next;
}

std::vector<int> StreamedPagePlan::DocumentEnded(int nPages) {
    if (!m_bKeepsPages || nPages <= 0) return {};
    CopyRequest request = m_request;
    request.nPages = nPages;
    const std::vector<int> pages = PlanJob(request).pages;
    std::vector<int> rest(pages.begin() + static_cast<std::ptrdiff_t>(std::min(m_nSent, pages.size())), pages.end());
    m_nSent = pages.size();
    return rest;
}

std::vector<bool> WhitePages(const JobPlan& plan) {
    std::vector<bool> white;
    for (int nPage : plan.pages) white.push_back(nPage == kBlankPage);
    return white;
}
