// PWG raster encoding: the page header and the line compression (line repeat byte, then
// PackBits runs of pixels).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "filter/job_settings.h"
#include "filter/pwg_header_layout.h"

constexpr int kPwgMaxRun = 128;        // units in one run
constexpr uint8_t kPwgMaxRepeat = 255; // a line repeat byte stands for up to 256 lines

// State of EncodePwgLine for one page.
struct LineEncoder {
    uint32_t nLineBytes = 0;  // bytes of one input line
    uint32_t nUnitBytes = 0;  // bytes of one pixel: 3 in colour, 1 in grey
    std::unique_ptr<uint8_t[]> pOutBuf;  // the last encoded line
    uint64_t nOutBufSize = 0;
};

// The most bytes one encoded line of nLineBytes can take, repeat byte included.
uint64_t EncodedLineBound(uint64_t nLineBytes, uint32_t nUnitBytes);

// Encodes one line into pEncoder->pOutBuf: the line repeat byte 0, then the runs. Returns the
// encoded length, or -1 when no buffer could be had.
// REQUIRES: nUnitBytes is 1 or 3 and divides nLineBytes; nLineBytes > 0.
int64_t EncodePwgLine(LineEncoder* pEncoder, const uint8_t* pLine);

// Converts nWidth RGB pixels to grey: (B * 0.11 + G * 0.59) + R * 0.3 in double precision, in
// that order, truncated. The arithmetic is kept free of fused multiply-adds so every build gives
// the same bytes.
void RgbToGray(uint8_t* pGray, const uint8_t* pRgb, int64_t nWidth);

// True when the page is sent as 8-bit grey.
inline bool IsGreyPage(const JobSettings& settings) {
    return settings.nMonoColor == 0;
}

// Fills the 1796-byte PWG page header for the job's geometry and colour mode.
void MakePwgPageHeader(const JobSettings& settings, uint8_t (&header)[kPwgHeaderSize]);
