// Printer-ready data in the Printer Application: PAPPL's print-file callback, the raw path.
#pragma once

#include <pappl/pappl.h>

bool PrintFileCallback(pappl_job_t* pJob, pappl_pr_options_t* pOptions, pappl_device_t* pDevice);
