// The page operations of the printer: a page of RGB rows becomes a spool file holding its PWG
// page header and encoded lines, with blank pages skipped on request.
#pragma once

#include "job_context.h"
#include "job_settings.h"

// Starts page pContext->nPageCount + 1: creates its spool file, sends the previous page's,
// tests the page for blankness and writes the page header. Always returns 0.
int StartPage(const JobSettings* pSettings, JobContext* pContext);

// Encodes the page's lines into its spool file and ends the file. Returns 0, or
// kPageStatusCancelled when the job was cancelled in the middle of the page (the page is then
// dropped).
int WritePageData(const JobSettings* pSettings, JobContext* pContext);

// Nothing to do at a page's end. Returns 0.
int EndPage(const JobSettings* pSettings, JobContext* pContext);

// Returns 1 and sets bBlankPage when KVSkipBlank is "ON" and every byte of the page is 0xFF;
// otherwise clears it and returns 0.
int IsBlankPage(const JobSettings* pSettings, JobContext* pContext);
