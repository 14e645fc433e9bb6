// Starting the programs a job runs (Ghostscript, printfilter) as child processes, the same way
// for the CUPS filter and the Printer Application.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] with exactly the environment env, its signals at their defaults and none
// blocked, nStdout as its standard output and nStdin (or /dev/null for -1) as its standard
// input; nStderr (or the parent's standard error for -1) as its standard error. Only the
// standard descriptors are passed on: every other one must be close-on-exec. Returns the
// child's pid, or -1 with the error number in *pnError.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int nStdin, int nStdout,
                 int nStderr, int* pnError);
