// Reading one raw PPM ("P6") page header from the job's input. The Printer Application and the
// CUPS filter read the pages they hand to printfilter with the same reader.
#pragma once

#include <cstdio>
#include <functional>

// Longest token the reader accepts; a longer one makes the header malformed.
constexpr int kPpmMaxTokenLength = 70;

// The numbers of a page header; -1 where the token is no decimal number of at most 9 digits.
struct PpmSize {
    long nWidth = -1;
    long nHeight = -1;
    long nMaxValue = -1;
};

// Consumes exactly one page header, byte by byte from nextByte (which returns 0..255, or -1 at
// the end of the input), and stops after its last byte. The syntax is strict: magic "P6",
// width, height and maximum value, each ended by exactly one whitespace character; comments
// ("#" to the end of the line) only where a token would begin. Returns 0 for a header (its
// numbers in *pSize), 1 when the input ended before any byte (no more pages), -1 for a
// malformed or cut-off header.
int ParsePpmHeader(const std::function<int()>& nextByte, PpmSize* pSize);

// ParsePpmHeader on pFile, which is left at the first pixel byte. The numbers are not used:
// the page size comes from the paper files.
int ReadPpmHeader(FILE* pFile);
