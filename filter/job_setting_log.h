// The 78-character job setting log that the PJL header hands to the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "filter/job_settings.h"

constexpr int kJobSettingLogLength = 78;

// Upper-case hexadecimal, zero-filled to 2, 4 or 8 digits. FormatHex4 writes the 16-bit
// two's-complement pattern, so negative values come out as four digits too.
std::string FormatHex2(uint8_t nValue);
std::string FormatHex4(int16_t nValue);
std::string FormatHex8(uint32_t nValue);

// Builds the log for the job's settings, the held-job flag bHold (0 or 1) and the output bin
// nOutBin (1 or 2). Always 78 characters.
std::string MakeJobSettingLog(const JobSettings& settings, int bHold, int nOutBin);

// Copies the log into pszBuf the way strncpy does (at most nSize characters, NUL-filled when
// shorter, unterminated when exactly as long) and returns the log's full length.
int16_t GetJobSettingLog(const JobSettings& settings, int bHold, int nOutBin, char* pszBuf, size_t nSize);
