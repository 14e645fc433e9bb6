// Readers of the three paper files that give the selected paper size's geometry.
#pragma once

#include <cstdint>

#include "filter/job_settings.h"

// Every paper file path is held in this many characters (255 and the terminator).
constexpr int kPaperPathSize = 256;

// The marker in the paper information file's path where the sibling file names are cut.
constexpr const char* kPaperInfMarker = "paperinfij2";

// Reads the paper information file at pszPath (a stream of words: a four-word header, then
// "key width height" entries) and stores the selected entry's pixel size. Returns 0, 1 (cannot
// open), 6 (malformed, or a pixel size that is not positive) or 7 (no entry), already reported.
uint32_t ReadPaperInfFile(const char* pszPath, JobSettings* pSettings, const RcInfo* pRcInfo);

// Checks the ImagingArea entry and stores the PaperDimension entry's size in points; both files
// stand beside pszPath. Returns 0, 1 (cannot open, or a path that cannot be formed), 7 (no entry
// in either file), 13 or 14 (malformed entry, silent).
uint32_t ReadPaperGeometry(const char* pszPath, JobSettings* pSettings, const RcInfo* pRcInfo);

// True when the entry key pszKey selects the paper size pszPageSize: it begins with the size's
// value string followed by ":".
bool KeySelectsPageSize(const char* pszKey, const char* pszPageSize);
