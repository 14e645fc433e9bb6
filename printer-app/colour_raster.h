// Colour raster for a monochrome model. The model announces srgb_8 among its raster types (a
// client with colour pages may send them as they are), but PAPPL 1.3.1 aborts such a job
// ("Unsupported raster data seen.") when the printer has no colour mode. While a monochrome
// printer's raster document streams in, the overrides of libcups's cupsRasterReadHeader2 and
// cupsRasterReadPixels (exported by the executable, as the other replacements in pappl_compat.h)
// hand PAPPL each 8-bit RGB page as the grey page it accepts and keep the RGB line beside it; the
// raster callbacks give printfilter the RGB line, which prints it grey with its own formula, as
// it prints every page of a monochrome model.
#pragma once

#include <cups/raster.h>

#include <cstdint>

// Marks the calling thread as streaming a raster document for a monochrome printer, for the
// object's life. REQUIRES: nothing else reads raster on the thread meanwhile.
class MonochromeRasterScope {
public:
    explicit MonochromeRasterScope(bool bMonochrome);
    ~MonochromeRasterScope();
    MonochromeRasterScope(const MonochromeRasterScope&) = delete;
    MonochromeRasterScope& operator=(const MonochromeRasterScope&) = delete;

private:
    bool m_bOuter;
};

// The RGB line behind pLine when pLine is the grey line last handed to PAPPL for a colour page of
// this thread's raster stream; null otherwise. Valid until the next line is read.
const uint8_t* ColourLineBehind(const unsigned char* pLine);

extern "C" unsigned cupsRasterReadHeader2(cups_raster_t* pRaster, cups_page_header2_t* pHeader);
extern "C" unsigned cupsRasterReadPixels(cups_raster_t* pRaster, unsigned char* pData, unsigned nLength);
