// The job and copy loop: reads page after page a few lines at a time, makes the copies and
// drives the page operations.
#pragma once

#include "filter/job_context.h"
#include "filter/job_settings.h"

// Prints the job with the printer's operations. Returns 1 when the job did not start (no page,
// no working storage) or its data did not reach the printer, otherwise 0.
int RunJob(const JobSettings* pSettings);

// RunJob with another table of operations (tests use it to make operations fail).
int RunJobWith(const JobSettings* pSettings, const PageOperations* pOperations);
