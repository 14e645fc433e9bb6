// The soak's documents, made with Ghostscript and libcups.
#include "tests/tools/soak/soak_documents.h"

#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "tests/support/test_helpers.h"

namespace soak {

using testing_support::ProcessResult;
using testing_support::RunProcess;

// Solid pages rendered by Ghostscript's device (pdfwrite, jpeg, png16m); false on failure.
bool WriteSolidDocument(const std::string& path, const std::string& device, const std::string& colours,
                        const std::vector<std::string>& extra, std::string* pError) {
    std::vector<std::string> args = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-sOutputFile=" + path};
    // The extra options go ahead of -c because Ghostscript works through its arguments in order:
    // after it, they would come too late for the pages.
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c", testing_support::SolidPagesPostScript(colours)});
    // Written on success as well, so pError must always point to a string.
    const ProcessResult result = RunProcess("/usr/bin/gs", args);
    *pError = result.err;
    return result.nExitStatus == 0;
}

// Solid sRGB pages of 60 x 80 pixels at 600 dpi (as small as kctiny's papers), with libcups.
bool WriteSolidPwgRaster(const std::string& path, const std::string& colours) {
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0) return false;
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
    bool bOk = pRaster != nullptr;
    for (size_t nPage = 0; bOk && nPage < colours.size(); ++nPage) {
        cups_page_header2_t header;
        // Fills the whole header for A4, so the small page's sizes have to be set after it.
        bOk = cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "srgb_8", 600, 600, "one-sided", "normal") != 0;
        header.cupsWidth = 60;
        header.cupsHeight = 80;
        header.cupsBytesPerLine = 60 * 3;
        // Whole points, rounded down by the integer division: 4320 / 600 gives 7 for the width,
        // and 5760 / 600 gives 9 for the height.
        header.PageSize[0] = 60 * 72 / 600;
        header.PageSize[1] = 80 * 72 / 600;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(colours.size());
        const char c = colours[nPage];
        // White sets all three channels; K, like any letter not tested for here, sets none and
        // comes out black.
        const uint8_t rgb[3] = {static_cast<uint8_t>(c == 'R' || c == 'W' ? 255 : 0), static_cast<uint8_t>(c == 'G' || c == 'W' ? 255 : 0),
                                static_cast<uint8_t>(c == 'B' || c == 'W' ? 255 : 0)};
        // One line of 180 bytes serves all 80 rows, as the page is a single colour.
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (size_t x = 0; x < line.size(); ++x) line[x] = rgb[x % 3];
        bOk = bOk && cupsRasterWriteHeader2(pRaster, &header) != 0;
        for (unsigned y = 0; bOk && y < header.cupsHeight; ++y) {
            // A short write clears bOk, which ends both loops and still reaches the closing below.
            bOk = cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
    }
    // The raster stream goes first, as it works on nFd; cupsRasterClose leaves the descriptor
    // open, so it is closed separately.
    if (pRaster != nullptr) cupsRasterClose(pRaster);
    close(nFd);
    return bOk;
}

}  // namespace soak
