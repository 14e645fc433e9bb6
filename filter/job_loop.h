// The job and copy loop: reads page after page, makes the copies and drives the page operations.
#pragma once

#include <cstddef>

#include "job_context.h"
#include "job_settings.h"

// The printer's operations: PJL job framing, PWG page encoding, spool files and gzip stream.
extern const PageOperations kPrinterPageOperations;

// Prints the job with the printer's operations. Returns 1 when the job did not start (no page,
// no working storage) or its data did not reach the printer, otherwise 0.
int RunJob(const JobSettings* pSettings);

// RunJob with another table of operations (tests use it to make operations fail).
int RunJobWith(const JobSettings* pSettings, const PageOperations* pOperations);

// Creates the temporary copy file "%s/%08lx%05lx" (TMPDIR or /tmp, time of day) exclusively
// with mode 0600, trying up to 1000 names while they exist. Returns the descriptor with the
// path in pszPath, or -1 (also when the path would not fit in nSize - 1 characters).
int CreateTempFile(char* pszPath, size_t nSize);

// The job operations of the printer: the PJL header and the gzip stream's start; the last page
// sent, the stream finished and the PJL trailer. Both return 0.
int StartJob(const JobSettings* pSettings, JobContext* pContext);
int EndJob(const JobSettings* pSettings, JobContext* pContext);
