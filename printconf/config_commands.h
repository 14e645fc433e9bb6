// What kvprintconf does with its arguments: print the usage and apply switch/value pairs.
#pragma once

#include <cstdint>

#include "kvfiletool/settings_table.h"

// Prints the usage to standard output: the model's file paths (under pszModelPrefix, built from
// the printer name as it stands after the rc file was read), every option with its choices, and
// "-rcfile". Whether standard output took it is for the caller to check when it flushes.
void PrintUsage(const char* pszInvocation, const char* pszModelPrefix, const RcInfo* pRcInfo);

// Applies the switch/value pairs of ppszArgs[0..nArgs) in order, with the function list's checks.
// "-rcfile" pairs are skipped (their path was taken before the rc file was read). Returns 0, or
// the code (2, 11 or 12) of the first pair that failed, reported with "switch value" as detail.
// REQUIRES: nArgs is even.
uint32_t ApplyCommandParameters(int nArgs, char** ppszArgs, RcInfo* pRcInfo);

// The "-rcfile" switch, which names the rc file to use instead of the model's.
constexpr const char* kRcFileSwitch = "-rcfile";
