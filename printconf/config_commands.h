// What kvprintconf does with its arguments: print the usage, apply switch/value pairs, and write
// the rc file back.
#pragma once

#include <cstdint>

#include "kvfiletool/settings_table.h"

// Prints the usage to standard output: the model's file paths (built from the printer name as it
// stands after the rc file was read), every option with its choices, and "-rcfile".
void PrintUsage(const char* pszInvocation, const RcInfo* pRcInfo);

// Applies the switch/value pairs of ppszArgs[0..nArgs) in order, with the function list's checks.
// "-rcfile" pairs are skipped (their path was taken before the rc file was read). Returns 0, or
// the code (2, 11 or 12) of the first pair that failed, reported with "switch value" as detail.
// REQUIRES: nArgs is even.
uint32_t ApplyCommandParameters(int nArgs, char** ppszArgs, RcInfo* pRcInfo);

// Writes the settings to the rc file at pszPath in the canonical form: "[name]" and one line per
// item. The old content stays in place until the complete new file replaces it in one rename,
// so a reader finds either version, never a partial one; "%s.old" holds the old version while
// the new one is written. The new file gets mode 0644. Returns 0, or 1 (already reported).
uint32_t WriteRcFile(const char* pszPath, const RcInfo* pRcInfo);

// The "-rcfile" switch, which names the rc file to use instead of the model's.
constexpr const char* kRcFileSwitch = "-rcfile";
