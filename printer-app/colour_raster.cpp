// Colour raster for a monochrome model: colour pages passed to PAPPL as grey ones, their RGB
// lines kept for printfilter (see colour_raster.h).
#include "printer-app/colour_raster.h"

#include <dlfcn.h>

#include <vector>

#include "filter/pwg_encoder.h"

namespace {

struct ColourPage {
    cups_raster_t* pRaster = nullptr;  // the stream whose current page is a colour one, or null
    unsigned nWidth = 0;               // its pixels a line
    std::vector<uint8_t> rgb;          // the line last read, as it came
    const unsigned char* pGrey = nullptr;  // where its grey went (PAPPL's buffer)
};

thread_local bool t_bMonochrome = false;
thread_local ColourPage t_page;

using ReadHeader = unsigned (*)(cups_raster_t*, cups_page_header2_t*);
using ReadPixels = unsigned (*)(cups_raster_t*, unsigned char*, unsigned);

// A page this code can take: 8 bits of red, green and blue a pixel, in one chunk, lines whole.
bool IsRgbPage(const cups_page_header2_t& header) {
    const bool bRgb = header.cupsColorSpace == CUPS_CSPACE_RGB || header.cupsColorSpace == CUPS_CSPACE_SRGB ||
                      header.cupsColorSpace == CUPS_CSPACE_ADOBERGB;
    return bRgb && header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 24 && header.cupsColorOrder == CUPS_ORDER_CHUNKED &&
           header.cupsWidth > 0 && header.cupsBytesPerLine == header.cupsWidth * 3;
}

}  // namespace

MonochromeRasterScope::MonochromeRasterScope(bool bMonochrome) : m_bOuter(!t_bMonochrome) {
    if (m_bOuter) t_bMonochrome = bMonochrome;
}

MonochromeRasterScope::~MonochromeRasterScope() {
    if (!m_bOuter) return;
    t_bMonochrome = false;
    t_page = ColourPage{};
}

const uint8_t* ColourLineBehind(const unsigned char* pLine) {
    return t_page.pRaster != nullptr && pLine != nullptr && pLine == t_page.pGrey ? t_page.rgb.data() : nullptr;
}

extern "C" unsigned cupsRasterReadHeader2(cups_raster_t* pRaster, cups_page_header2_t* pHeader) {
    static const ReadHeader pReal = reinterpret_cast<ReadHeader>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    if (pReal == nullptr) return 0;
    const unsigned nResult = pReal(pRaster, pHeader);
    if (!t_bMonochrome) return nResult;
    if (t_page.pRaster == pRaster) t_page = ColourPage{};  // the stream's next page, or its end
    if (nResult == 0 || pHeader == nullptr || !IsRgbPage(*pHeader)) return nResult;
    t_page.pRaster = pRaster;
    t_page.nWidth = pHeader->cupsWidth;
    t_page.rgb.assign(static_cast<size_t>(pHeader->cupsWidth) * 3, 0xFF);
    pHeader->cupsColorSpace = CUPS_CSPACE_SW;
    pHeader->cupsBitsPerPixel = 8;
    pHeader->cupsNumColors = 1;
    pHeader->cupsBytesPerLine = pHeader->cupsWidth;
    return nResult;
}

extern "C" unsigned cupsRasterReadPixels(cups_raster_t* pRaster, unsigned char* pData, unsigned nLength) {
    static const ReadPixels pReal = reinterpret_cast<ReadPixels>(dlsym(RTLD_NEXT, "cupsRasterReadPixels"));
    if (pReal == nullptr) return 0;
    if (!t_bMonochrome || t_page.pRaster == nullptr || t_page.pRaster != pRaster) return pReal(pRaster, pData, nLength);
    // PAPPL reads a line at a time, of the grey page's length; anything else is not ours to mend.
    if (pData == nullptr || nLength != t_page.nWidth) return 0;
    const unsigned nRgb = nLength * 3;
    if (pReal(pRaster, t_page.rgb.data(), nRgb) != nRgb) return 0;
    RgbToGray(pData, t_page.rgb.data(), static_cast<int64_t>(nLength));
    t_page.pGrey = pData;
    return nLength;
}
