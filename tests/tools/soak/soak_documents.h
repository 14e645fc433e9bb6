// The soak's documents: solid pages, one letter per page (R, G, B, K black, W white), made with
// Ghostscript and libcups, so a page read back at the printer is told by its colour.
#pragma once

#include <string>
#include <vector>

namespace soak {

struct Document {
    std::string path, format;
    std::string colours;  // one letter per page (see PageColours), or empty for noise
    int nPages = 0;
    bool bFill = false;  // an image, scaled to fill the page so the page is its colour
};

// Solid pages rendered by Ghostscript's device (pdfwrite, jpeg, png16m); false on failure.
bool WriteSolidDocument(const std::string& path, const std::string& device, const std::string& colours,
                        const std::vector<std::string>& extra, std::string* pError);

// Solid sRGB pages of 60 x 80 pixels at 600 dpi (as small as kctiny's papers), with libcups.
bool WriteSolidPwgRaster(const std::string& path, const std::string& colours);

}  // namespace soak
