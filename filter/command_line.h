// The filter's command line: "-pi" paper information file, "-rc" rc file, one optional input file.
#pragma once

#include "filter/job_settings.h"

// Stores the input stream and the two paths in pSettings. Returns 0, or 1 (the input file cannot
// be opened) or 2 (missing option or surplus argument), already reported.
int ParseCommandLine(int nArgc, char** ppszArgv, JobSettings* pSettings);
