// Raster line conversion for printfilter's RGB page input.
#include "printer-app/raster_lines.h"

#include "filter/pwg_encoder.h"

#include <algorithm>
#include <cstring>

// Decides from a page header how its lines are laid out, then turns each line into an RGB row of
// the paper's width and, where asked, makes that row grey. A page must pass LayoutForHeader first,
// because ConvertLine checks nothing and trusts the layout for 1 or 3 bytes per pixel. The layout
// may already be set when a later check fails, so it counts only after true.
bool LayoutForHeader(const cups_page_header2_t& header, LineLayout* pLayout, std::string* pError) {
    const auto fail = [&](const std::string& what, unsigned nValue) {
        *pError = "Unsupported raster page: " + what + " " + std::to_string(nValue);
        return false;
    };
    if (header.cupsBitsPerColor != 8) return fail("bits per color", header.cupsBitsPerColor);
    if (header.cupsColorOrder != CUPS_ORDER_CHUNKED) return fail("color order", header.cupsColorOrder);
    if (header.HWResolution[0] != 600 || header.HWResolution[1] != 600) return fail("resolution", header.HWResolution[0]);
    if (header.cupsWidth == 0 || header.cupsWidth > 32767) return fail("width", header.cupsWidth);
    switch (header.cupsColorSpace) {
        case CUPS_CSPACE_SW: case CUPS_CSPACE_W: *pLayout = LineLayout::kGrey; break;
        case CUPS_CSPACE_K: *pLayout = LineLayout::kInvertedGrey; break;
        case CUPS_CSPACE_SRGB: case CUPS_CSPACE_RGB: case CUPS_CSPACE_ADOBERGB: *pLayout = LineLayout::kRgb; break;
        default: return fail("color space", header.cupsColorSpace);
    }
    const unsigned nBytesPerPixel = *pLayout == LineLayout::kRgb ? 3 : 1;
    if (header.cupsBitsPerPixel != 8 * nBytesPerPixel) return fail("bits per pixel", header.cupsBitsPerPixel);
    // No padding is accepted: 4960 RGB pixels must take exactly 14880 bytes.
    if (header.cupsBytesPerLine != header.cupsWidth * nBytesPerPixel) return fail("bytes per line", header.cupsBytesPerLine);
    return true;
}

void ConvertLine(LineLayout layout, const uint8_t* pLine, int nSourceWidth, uint8_t* pRow, int nRowWidth) {
    // With a row of 4900 pixels, a source of 4960 loses its last 60, and one of 4800 gets 100
    // white pixels (300 bytes) at the end.
    const int nCopy = std::min(nSourceWidth, nRowWidth);
    switch (layout) {
        case LineLayout::kRgb:
            std::memcpy(pRow, pLine, static_cast<size_t>(nCopy) * 3);
            break;
        case LineLayout::kGrey:
        case LineLayout::kInvertedGrey: {
            // XOR with 0xFF turns ink into light, so 0x00 becomes white and 0x30 becomes 0xCF; XOR
            // with 0x00 changes nothing.
            const uint8_t nFlip = layout == LineLayout::kInvertedGrey ? 0xFF : 0x00;
            for (int x = 0; x < nCopy; ++x) {
                const uint8_t nGrey = pLine[x] ^ nFlip;
                pRow[3 * x] = pRow[3 * x + 1] = pRow[3 * x + 2] = nGrey;
            }
            break;
        }
    }
    if (nCopy < nRowWidth) std::memset(pRow + 3 * nCopy, 0xFF, static_cast<size_t>(nRowWidth - nCopy) * 3);
}

void GreyRow(uint8_t* pRow, int nWidth, std::vector<uint8_t>* pGrey) {
    // printfilter's own conversion, so a page made grey here looks as a grey job's page does.
    pGrey->resize(static_cast<size_t>(nWidth));
    RgbToGray(pGrey->data(), pRow, nWidth);
    // The row stays RGB, so each grey value is written to all three channels.
    for (int x = 0; x < nWidth; ++x, pRow += 3) pRow[0] = pRow[1] = pRow[2] = (*pGrey)[static_cast<size_t>(x)];
}
