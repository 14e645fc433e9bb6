// The printer's job and page operations: the PJL framing around the gzip stream, and pages
// encoded line by line into spool files, with blank pages skipped on request.
#pragma once

#include <cstdint>

#include "filter/job_context.h"
#include "filter/job_settings.h"

// The table of the operations below.
extern const PageOperations kPrinterPageOperations;

// Writes the PJL header and starts the gzip stream. Returns 0.
int StartJob(const JobSettings* pSettings, JobContext* pContext);

// Sends the last page's spool file when it was completed, finishes the gzip stream and writes
// the PJL trailer. Returns 0.
int EndJob(const JobSettings* pSettings, JobContext* pContext);

// Starts page pContext->nPageCount + 1: creates its spool file, hands the previous page's to
// the stream and writes the page header. Always returns 0; a page without a spool file is
// dropped at its end.
int StartPage(const JobSettings* pSettings, JobContext* pContext);

// Encodes the line in pContext->pLine into the page's spool file. Equal lines are joined with
// the line repeat byte. Returns 0; a line that could not be written makes the page incomplete.
int WritePageData(const JobSettings* pSettings, JobContext* pContext);

// Ends the page: a blank page (see IsBlankPage) is dropped from its spool file as if it had
// never been written, a complete one is committed, an incomplete one is dropped whole with an
// "ERROR: " message. Returns 0.
int EndPage(const JobSettings* pSettings, JobContext* pContext);

// Returns 1 and sets bBlankPage when KVSkipBlank is "ON" and every byte of the lines written
// since the page started was 0xFF; otherwise clears it and returns 0.
int IsBlankPage(const JobSettings* pSettings, JobContext* pContext);

// Number of pages left out of the stream because they could not be completed.
uint64_t DroppedPageCount();
