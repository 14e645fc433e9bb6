// Reading one raw PPM ("P6") page header from the job's input.
#pragma once

#include <cstdio>

// Longest token the reader accepts; a longer one makes the header malformed.
constexpr int kPpmMaxTokenLength = 70;

// Consumes exactly one page header and leaves pFile at the first pixel byte. The syntax is
// strict: magic "P6", width, height and maximum value, each ended by exactly one whitespace
// character; comments ("#" to the end of the line) only where a token would begin.
// Returns 0 for a header, 1 when the input ended before any byte (no more pages), -1 for a
// malformed or cut-off header.
int ReadPpmHeader(FILE* pFile);
