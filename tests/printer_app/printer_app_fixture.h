// The fixture of the Printer Application's server tests (printer_app_*_test.cpp): a folder for
// the test's documents, documents made with Ghostscript and libcups (Apple raster ones by hand),
// and what the tests ask the server and the system about a job.
#pragma once

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/test_helpers.h"

namespace printer_app_test {

class PrinterAppTest : public ::testing::Test {
protected:
    testing_support::TempDir m_docs;
};

// Renders solid pages with Ghostscript's device (pdfwrite, jpeg, png16m, urf ...), one letter
// per page: R, G, B, K (black) or W.
std::string MakeDocument(const testing_support::TempDir& dir, const std::string& name, const std::string& device,
                         const std::string& colours, const std::vector<std::string>& extra = {});

// A PWG raster document written with libcups: nPages pages of width x height pixels at
// 600 dpi whose pixels come from colour(page, x, y) as 0xRRGGBB (grey pages use the red byte).
std::string MakePwgRaster(const testing_support::TempDir& dir, const std::string& name, int nPages, unsigned nWidth, unsigned nHeight,
                          bool bGrey, const std::function<uint32_t(int, unsigned, unsigned)>& colour);

// An Apple raster (URF) document of solid pages, width x height pixels at 600 dpi, one page a
// colour as 0xRRGGBB; 24-bit sRGB, or 8-bit grey of the red byte: per page a 32-byte header, then
// one line whose repeat count covers the page, one run for the width.
std::string MakeUrf(const testing_support::TempDir& dir, const std::string& name, const std::vector<uint32_t>& pages, unsigned nWidth,
                    unsigned nHeight, bool bGrey = false);

void AddKeyword(ipp_t* pRequest, const char* pszName, const char* pszValue);

// Process ids whose parent is nPid.
std::vector<int> ChildrenOf(int nPid);

// A job's job-state-message as its owner reads it, or nothing when it has none.
std::optional<std::string> JobStateMessage(const AppServer& server, const std::string& printer, int nJob);

// Every job the printer's history holds, which-jobs=all, by id with its state.
std::map<int, int> AllJobs(const AppServer& server, const std::string& printer);

// The job ids of the printer's jobs in the given state, lowest first.
std::vector<int> JobsInState(const AppServer& server, const std::string& printer, ipp_jstate_t state);

// The keyword (or other string) values of a printer attribute.
std::vector<std::string> Keywords(ipp_t* pAttributes, const char* pszName);

}  // namespace printer_app_test
