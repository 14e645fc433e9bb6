// A PDF document's page count, asked of Ghostscript: what a job needs before it can plan
// copies, two-sided sheets or reverse order.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The page count of the PDF at path, or -1 when Ghostscript cannot tell. env is Ghostscript's
// environment. onRunning(pid) is called once Ghostscript runs (so a cancel can stop it) and
// onRunning(-1) once it has been reaped; it may be empty.
int CountPdfPages(const std::string& path, const std::vector<std::string>& env, const std::function<void(pid_t)>& onRunning);
