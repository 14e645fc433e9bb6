// Turning the raster lines PAPPL hands over into RGB rows of the paper's exact pixel width.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

// The line layouts the printer takes: 8-bit grey (white or black based) and 8-bit RGB.
enum class LineLayout { kGrey, kInvertedGrey, kRgb };

// Checks a page header: 8 bits per colour, chunky, a grey or RGB colour space, 600 dpi, and a
// line length that matches the width. Returns false with a message naming the value otherwise.
bool LayoutForHeader(const cups_page_header2_t& header, LineLayout* pLayout, std::string* pError);

// Converts one line of nSourceWidth pixels into nRowWidth RGB pixels: grey expanded, the right
// edge cut off or filled with white.
void ConvertLine(LineLayout layout, const uint8_t* pLine, int nSourceWidth, uint8_t* pRow, int nRowWidth);

// Turns nWidth RGB pixels into grey ones (R = G = B) by printfilter's own grey conversion;
// pGrey is working space.
void GreyRow(uint8_t* pRow, int nWidth, std::vector<uint8_t>* pGrey);
