// The job's working record and the table of job and page operations the job loop calls.
#pragma once

#include <cstdint>

#include "job_settings.h"

// Working record of one job, passed to every job and page operation.
struct JobContext {
    uint64_t nPageCount;          // pages started so far, blank pages and copies included
    bool bBlankPage;              // the current page counts as blank
    const uint8_t* pPageBuffer;   // the current page's RGB rows, nPixelHeight * nBytesPerLine bytes
};

// Status of a page operation that saw the job's cancellation and stopped.
constexpr int kPageStatusCancelled = -1;

using PageOperation = int (*)(const JobSettings* pSettings, JobContext* pContext);

// The five operations that turn a job into printer data; each returns 0 for success.
struct PageOperations {
    PageOperation StartJob;
    PageOperation EndJob;
    PageOperation StartPage;
    PageOperation EndPage;
    PageOperation WritePageData;
};
