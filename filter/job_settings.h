// The filter's record of one job, and loading it from the rc file and the paper files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kvfiletool/settings_table.h"

// Everything a job needs to know before the first byte goes to the printer. Zeroed at start,
// filled by the command line and LoadJobSettings, read-only afterwards. Owns nothing.
struct JobSettings {
    FILE* pInputFile;             // stream of PPM pages: standard input or the named input file
    const char* pszPaperInfPath;  // value of -pi, points into the command line
    const char* pszRcPath;        // value of -rc, points into the command line
    char szPrinterName[kPrinterNameSize];
    int16_t nMediaType;      // inner values of the choice items, numerical values of the others
    int16_t nResolution;
    int16_t nPageSize;
    int16_t nPaperWidth;     // points, from PaperDimension
    int16_t nPaperHeight;
    int16_t nPixelWidth;     // pixels per raster line, from the paper information file
    int16_t nPixelHeight;    // raster lines per page
    int64_t nBytesPerLine;   // 3 * nPixelWidth
    int16_t nInputSlot;
    int16_t nCopies;
    int16_t nMonoColor;
    int16_t nCollate;
    int16_t nColorMatching;
    int16_t nEnhanceBlkPrt;
    int16_t nImproveOutput;
    int16_t nBrightness;
    int16_t nContrast;
    int16_t nRedKey;
    int16_t nGreenKey;
    int16_t nBlueKey;
    int16_t nSaturation;
    int16_t nDuplex;
    int16_t nTonerSaveMode;
    int16_t nGray;
    int16_t nReverse;
    int16_t nSkipBlank;
};

// Reads the rc file at pszRcPath into the program's settings record, then fills pSettings.
// REQUIRES: pszRcPath and pszPaperInfPath are set. Returns 0 or an error code already reported.
uint32_t LoadJobSettings(JobSettings* pSettings);

// Copies the settings out of pRcInfo and reads the three paper files for the page geometry.
// Returns 0 or the first failure's code, already reported.
uint32_t FillJobSettings(const RcInfo* pRcInfo, JobSettings* pSettings);
