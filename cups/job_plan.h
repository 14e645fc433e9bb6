// The order in which a CUPS job's pages go to printfilter, so that copies, collation,
// two-sided printing and reverse order come out as a user expects of any printer that has no
// copy hardware: copies of a two-sided job are whole sheets or whole documents, never one page
// on both sides of a sheet.
#pragma once

#include <string>
#include <vector>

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

// Ghostscript arguments that render plan.pages from the PDF at path: one -sPageList run per
// increasing stretch of pages, "-c showpage -f" for a blank page. Just the path when the plan
// renders the whole document.
std::vector<std::string> RenderArguments(const JobPlan& plan, const std::string& path);

// True when the rendered page at index (from 0) is a blank page the plan added: it is not a
// printed page for the job's page accounting.
bool IsAddedBlankPage(const JobPlan& plan, size_t index);
