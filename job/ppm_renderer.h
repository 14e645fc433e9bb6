// How the driver has Ghostscript render a document into raw PPM pages for printfilter: one
// command line for the CUPS filter and the Printer Application, so both print alike.
#pragma once

#include <string>
#include <vector>

constexpr const char* kGhostscript = "/usr/bin/gs";

// Ghostscript's command (program path first) rendering every page at 600 dpi, fitted to
// nWidth x nHeight pixels, as PPM onto its standard output, its bands rendered on as many
// threads as there are processors (at most 4; the same pixels as with one thread). The caller
// appends page selection options and the document ("-f", file).
std::vector<std::string> PpmRendererCommand(int nWidth, int nHeight);
