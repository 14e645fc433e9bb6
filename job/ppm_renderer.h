// How the driver has Ghostscript render a document: one set of options for the CUPS filter
// and the Printer Application, so both print alike. Documents are printed by kvrender
// (Ghostscript's library and printfilter's engine in one process); the Ghostscript program
// with its ppmraw device gives the same pages as PPM, for what reads PPM.
#pragma once

#include <string>
#include <vector>

#include "job/page_plan.h"

constexpr const char* kGhostscript = "/usr/bin/gs";

// Ghostscript's options for pages rendered at 600 dpi and fitted to nWidth x nHeight pixels:
// everything but the program, the device and the output, which depend on who renders.
std::vector<std::string> RenderingOptions(int nWidth, int nHeight);

// Ghostscript's command (program path first) rendering every page as PPM onto its standard
// output, its bands rendered on as many threads as there are processors (at most 4; the same
// pixels as with one thread). The caller appends page selection options and the document
// ("-f", file).
std::vector<std::string> PpmRendererCommand(int nWidth, int nHeight);

// What kvrender needs to print a job.
struct RenderJob {
    std::string binFolder;      // the model's bin folder, where kvrender lies beside printfilter
    std::string paperInfoPath;  // printfilter's -pi
    std::string rcPath;         // printfilter's -rc
    int nWidth = 0;             // the paper's pixels
    int nHeight = 0;
    std::vector<bool> whitePages;           // output pages kvrender writes white (blank backs)
    std::vector<bool> greyPages;            // output pages kvrender makes grey (page overrides)
    int nReportCopies = 0;                  // >0: a "PAGE: n copies" line per printed page
    std::vector<std::string> pageArguments; // Ghostscript's page selection and document
};

// kvrender's command line for the job (program path first).
std::vector<std::string> KvrenderCommand(const RenderJob& job);
