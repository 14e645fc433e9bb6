// The model's function list: which choices kvprintconf may set and the numerical ranges.
#pragma once

#include <cstdint>

#include "kvfiletool/settings_table.h"

// Reads the function list at pszPath into the items' enable flags and ranges of pRcInfo.
// Flags are only ever set; for a numerical item the last range counts. Returns 0, or 1 (already
// reported) when the file cannot be opened.
uint32_t ReadFunctionList(const char* pszPath, RcInfo* pRcInfo);
