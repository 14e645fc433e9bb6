// Small documents of every format the printer takes, for the seeds and the check job: tiny
// pages, so that a thousand jobs cost little.
#pragma once

#include <string>
#include <vector>

#include "tests/printer_app/ipp_fuzz/seeds.h"

namespace ipp_fuzz {

// A one-page PWG raster document of width x height sRGB pixels at 600 dpi, written by libcups.
std::string PwgRaster(unsigned nWidth, unsigned nHeight, unsigned nRgb);

// PDF, JPEG and PNG made by Ghostscript in folder, and the PWG raster document; false (with
// Ghostscript's messages in *pError) when one cannot be made.
bool MakeDocuments(const std::string& folder, std::vector<Document>* pDocuments, std::string* pError);

}  // namespace ipp_fuzz
