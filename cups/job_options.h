// A CUPS job's settings from three sources, in this order of precedence: an option of the job,
// then a default the administrator set for the queue (lpadmin -o, the web interface: CUPS
// stores these as the queue PPD's defaults or adds them to every job), then the model's stored
// default (the rc file written by kvprintconf). The PPD's shipped defaults stand for the last.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>

#include "job/job_request.h"
#include "kvfiletool/settings_table.h"

// Applies the job's options (nOptions, pOptions as CUPS passes them, pszCopies its copies
// argument) onto pRcInfo, which holds the model's rc file, checking each value against the
// model's function list as kvprintconf does; the copies, PIN, output bin and special red go to
// *pRequest. Writes one "ERROR: " line to standard error for
// each refused value, and a "DEBUG: " note for options that neither CUPS nor this printer know.
// Returns false when a value was refused.
// REQUIRES: pPpd is the queue's PPD with nothing marked.
bool ApplyJobOptions(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, const char* pszCopies, RcInfo* pRcInfo,
                     JobRequest* pRequest);

// Text from the job as it may stand in a log line: printable ASCII only, at most 200 characters.
std::string Printable(const char* pszText);
