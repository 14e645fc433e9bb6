// What reached the printer against what a job's plan asked for, as printfilter's messages and
// kvrender's page lines tell it: both doors keep one account per job, so that a job the printer
// did not get whole (a copy lost for want of room in the temporary folder, a job ended early) is
// never reported as printed, even when printfilter ends it with exit status 0.
#pragma once

#include <string>
#include <string_view>

#include "job/page_plan.h"

// The copies of a kvrender page line ("PAGE: n copies", CUPS's page accounting), or 0 when the
// line is none.
int PageLineCopies(std::string_view line);

// Whether a door counts the document's pages before printing: when the plan needs them, and
// when printfilter makes copies, so that the account knows how many pages were asked for.
bool AccountNeedsPageCount(const CopyRequest& request);

// The pages the printer is to get under the plan, every copy counted: the plan's rendered pages
// (blank backs left out, as kvrender's page lines leave them out), or the document's nPages
// when the plan renders it whole, times printfilter's copies. 0 when that is not known.
long AskedPages(const JobPlan& plan, int nPages);

class PageAccount {
public:
    // nAsked: the pages the printer is to get, every copy counted (the plan's pages for
    // printfilter times the copies it makes of each), 0 when the job does not know them.
    // bPagesReported: the filter is kvrender saying a page line for every page it printed;
    // without it only printfilter's own messages tell of a shortfall.
    PageAccount(long nAsked, bool bPagesReported) : m_nAsked(nAsked), m_bPagesReported(bPagesReported) {}

    // The job's pages become known (a raster job's, once they have all been given).
    void SetAsked(long nAsked) { m_nAsked = nAsked; }

    // One line the filter wrote to standard error, without its line feed.
    void TakeLine(std::string_view line);

    // Pages printed by the page lines, every copy counted.
    long Reported() const { return m_nReported; }

    // Empty when nothing says the printer got less than was asked for; otherwise what
    // happened, in a sentence for the job's message. REQUIRES: the filter has ended with exit
    // status 0 and was not cancelled (anything else is a failure the door reports itself).
    std::string Shortfall() const;

private:
    enum class CopyLoss {
        kNone,
        kNotKept,      // the page could not be kept for its copies: printfilter printed one copy
        kNotReadBack,  // a further copy could not be read back from the copy file
    };

    long m_nAsked = 0;
    bool m_bPagesReported = false;
    long m_nReported = 0;
    CopyLoss m_copyLoss = CopyLoss::kNone;
};
