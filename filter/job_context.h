// The job's working record and the table of job and page operations the job loop calls.
#pragma once

#include <cstdint>

#include "filter/job_settings.h"

// Working record of one job, passed to every job and page operation.
struct JobContext {
    uint64_t nPageCount;     // pages started so far, blank pages and copies included
    bool bBlankPage;         // the page just ended counts as blank (set by IsBlankPage)
    const uint8_t* pLine;    // the current line's RGB bytes, nBytesPerLine of them
};

// Status of a page that saw the job's cancellation and stopped.
constexpr int kPageStatusCancelled = -1;

using PageOperation = int (*)(const JobSettings* pSettings, JobContext* pContext);

// The five operations that turn a job into printer data; each returns 0 for success. The job
// loop calls StartPage with the page's first line in pLine, WritePageData once for every line
// (that first one included), then EndPage.
struct PageOperations {
    PageOperation StartJob;
    PageOperation EndJob;
    PageOperation StartPage;
    PageOperation EndPage;
    PageOperation WritePageData;
};
