// The libcups page header of a PWG page like the filter's, for the peer measurements.
#pragma once

#include <cups/raster.h>

#include <cstring>

inline cups_page_header2_t CupsPwgHeader(unsigned nWidth, unsigned nHeight, bool bGrey) {
    cups_page_header2_t header{};
    std::strcpy(header.MediaType, "auto");
    header.HWResolution[0] = header.HWResolution[1] = 600;
    header.PageSize[0] = 595;
    header.PageSize[1] = 842;
    header.cupsWidth = nWidth;
    header.cupsHeight = nHeight;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = bGrey ? 8 : 24;
    header.cupsBytesPerLine = bGrey ? nWidth : nWidth * 3;
    header.cupsColorSpace = bGrey ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsNumColors = bGrey ? 1 : 3;
    return header;
}
