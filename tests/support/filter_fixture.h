// A printer model in a temporary folder and PPM pages, for tests that run the built filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_helpers.h"

namespace testing_support {

struct FilterModel {
    std::string paperInf;  // the -pi path
    std::string rc;        // the -rc path
};

// Writes paperinfij2, ImagingArea, PaperDimension (595 x 842 points) and an rc file for one
// paper size of nWidth x nHeight pixels. rcEntries are extra "Name=Value" lines.
FilterModel MakeFilterModel(const TempDir& dir, int nWidth, int nHeight, const std::string& rcEntries = "",
                            const std::string& pageSize = "A4");

using Pixels = std::vector<uint8_t>;

// An RGB page whose pixel (x, y) is colour(x, y) as 0xRRGGBB.
Pixels MakePixels(int nWidth, int nHeight, const std::function<uint32_t(int, int)>& colour);

// A text-like page: white with dark strokes whose places depend on nSeed.
Pixels TextLikePixels(int nWidth, int nHeight, int nSeed);

// "P6 <w> <h> 255\n" followed by the pixels.
std::string PpmPage(int nWidth, int nHeight, const Pixels& pixels);

// The grey that the printer gets for an RGB page.
Pixels ExpectedGrey(const Pixels& rgb);

// Runs the built printfilter.
ProcessResult RunFilter(const std::vector<std::string>& args, const ProcessOptions& options = {});

// Path of the built printfilter.
std::string FilterBinary();

// Spool files of the process that are still in /tmp (files of an earlier process of the same id
// left out).
std::vector<std::string> LeftoverSpoolFiles(const ProcessResult& result);

}  // namespace testing_support
