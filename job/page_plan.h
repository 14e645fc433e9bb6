// The order in which a job's pages go to printfilter, so that copies, collation, two-sided
// printing and reverse order come out as a user expects of any printer that has no copy
// hardware: copies of a two-sided job are whole sheets or whole documents, never one page on
// both sides of a sheet. One plan for both front doors: the CUPS filter renders it from the
// document (which it can read in any order), the Printer Application plays it over pages as
// they arrive (StreamedPagePlan).
#pragma once

#include <string>
#include <vector>

#include "kvfiletool/settings_table.h"

struct CopyRequest {
    int nPages = 0;  // pages of the document (after CUPS's pdftopdf), at least 1
    int nCopies = 1;
    bool bCollate = false;
    bool bDuplex = false;
    bool bReverse = false;
};

constexpr int kBlankPage = 0;  // a sheet's empty back, so the next page starts a new sheet

struct JobPlan {
    // Document pages from 1 in the order they are rendered; kBlankPage for a blank page. Empty
    // when the whole document is rendered once in its own order (no page count needed).
    std::vector<int> pages;
    int nFilterCopies = 1;  // copies printfilter makes of every page it gets (its own copy loop)
};

// True when the plan depends on the document's page count.
bool NeedsPageCount(const CopyRequest& request);

// Plans the job. Uncollated one-sided copies are left to printfilter's copy loop, so every
// page is rendered once; everything else is rendered copy by copy.
// REQUIRES: request.nCopies >= 1, and request.nPages >= 1 when NeedsPageCount(request).
JobPlan PlanJob(const CopyRequest& request);

// Ghostscript arguments that render the document pages of plan.pages from the PDF at path, in
// their order: one -sPageList run per increasing stretch of pages; blank pages are left out
// (kvrender writes them itself, see WhitePages). Just the path when the plan renders the whole document.
std::vector<std::string> RenderArguments(const JobPlan& plan, const std::string& path);

// For each page printfilter gets, whether it is a white page of the plan (a blank back) rather
// than the renderer's next page: kvrender's -white list.
std::vector<bool> WhitePages(const JobPlan& plan);

// True when the rendered page at index (from 0) is a blank page the plan added: it is not a
// printed page for the job's page accounting.
bool IsAddedBlankPage(const JobPlan& plan, size_t index);

// True when the plan may put blank backs between copies (two-sided copies or reverse order). It
// depends on the request only, not on the page count, so both front doors decide alike before
// the document is known.
bool MayAddBlankPages(const CopyRequest& request);

// The job's settings for printfilter under the plan: its own copy loop makes nFilterCopies of
// every page it gets, uncollated; blank-page skipping is off where the plan may add blank backs
// (it would drop them and put two copies' pages on one sheet). False when the settings refuse
// the copies.
bool ApplyPlanToSettings(const CopyRequest& request, int nFilterCopies, RcInfo* pSettings);

// The plan played over pages that arrive one after the other, whose count is known only at the
// end: each page goes to printfilter as soon as the plan's order allows, straight as it
// arrives when it is the next in the order, and from the job's page store otherwise. What goes
// out in the end is exactly PlanJob's order for the page count.
class StreamedPagePlan {
public:
    // request.nPages is ignored.
    explicit StreamedPagePlan(const CopyRequest& request);

    // Copies printfilter makes of every page it gets.
    int FilterCopies() const { return m_nFilterCopies; }
    // Whether pages must be kept (in the job's page store) to be sent again or later.
    bool KeepsPages() const { return m_bKeepsPages; }

    // Page nPage (from 1) starts: true when it goes to printfilter as it arrives.
    bool PageStarts(int nPage);
    // Page nPage has arrived whole. Returns what goes out next, from the page store: page
    // numbers, kBlankPage for a white page.
    std::vector<int> PageEnded(int nPage);
    // The document had nPages pages: the rest of the order.
    std::vector<int> DocumentEnded(int nPages);

private:
    // The entries from m_nSent on that are the same whatever the page count turns out to be,
    // given that there are at least nPages.
    std::vector<int> SettledEntries(int nPages) const;

    CopyRequest m_request;
    int m_nFilterCopies = 1;
    bool m_bKeepsPages = false;
    size_t m_nSent = 0;          // entries of the order gone out (the plan's, when it keeps pages)
    bool m_bStraight = false;    // the current page goes out as it arrives
};
