// prnview: shows what the printer gets from a printfilter job, and writes its pages as PNG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "tools/prnview/job_report.h"
#include "tools/prnview/png_pages.h"
#include "tools/prnview/printer_stream.h"

namespace {

// Reads one printer stream file, prints a description of its job and, on request, writes its pages
// as PNG. The whole stream is parsed into a PrinterJob first, so the report appears only when the
// parse succeeds; it goes to stdout and complaints go to stderr. The exit status is 0 for a
// complete report, 1 when a file, the parse or the output fails, and 2 for wrong usage. FileCloser
// lets a unique_ptr own the input and close it on every return.
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};

void PrintUsage() {
    std::fputs("Usage: prnview [--png FOLDER] PRINTER-STREAM-FILE\n"
               "Shows the PJL settings, the decoded job setting log and every page of a stream that\n"
               "printfilter wrote; with --png, writes each page as FOLDER/page-N.png (FOLDER is\n"
               "created when missing).\n",
               stderr);
}

// Creates the folder and any missing parents; an existing folder is fine.
bool MakeFolder(const std::string& folder) {
    std::error_code error;
    // The result is not used, because create_directories also returns false when the folder was
    // already there. The is_directory test decides instead, and it also catches a plain file of
    // that name.
    std::filesystem::create_directories(folder, error);
    if (std::filesystem::is_directory(folder, error)) return true;
    std::fprintf(stderr, "prnview: cannot create the folder %s\n", folder.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pngFolder;
    std::string input;
    for (int i = 1; i < argc; ++i) {
        // A --png in last place has no folder after it and falls through to the usage text, as do
        // unknown options and a second input file.
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            pngFolder = argv[++i];
        } else if (input.empty() && argv[i][0] != '-') {
            input = argv[i];
        } else {
            PrintUsage();
            return 2;
        }
    }
    if (input.empty()) {
        PrintUsage();
        return 2;
    }
    // Opened before the folder is made, so a mistyped input name leaves no new folder behind.
    const std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen(input.c_str(), "rb"));
    if (!pFile) {
        std::fprintf(stderr, "prnview: cannot open %s: %s\n", input.c_str(), std::strerror(errno));
        return 1;
    }
    if (!pngFolder.empty() && !MakeFolder(pngFolder)) return 1;

    // The source gets only the bare pointer. pFile stays the owner and, being declared earlier, is
    // destroyed after the source.
    FileSource source(pFile.get());
    // Made even without --png, since its list of written files is read further down; in that case
    // the parser gets a null pointer instead.
    PngPageSink pngPages(pngFolder);
    PrinterJob job;
    std::string error;
    const ParseOutcome outcome =
        ParsePrinterStream(source, StreamLimits{}, pngFolder.empty() ? nullptr : &pngPages, &job, &error);
    if (outcome != ParseOutcome::kParsed) {
        std::fprintf(stderr, "prnview: %s: %s\n", input.c_str(), error.c_str());
        // Whole pages stay: they show what came before the fault.
        for (const std::string& path : pngPages.written()) std::fprintf(stderr, "prnview: wrote %s before the fault\n", path.c_str());
        return 1;
    }
    std::printf("PJL job header (%zu bytes):\n%s", job.pjlHeader.size(), DescribePjlHeader(job.pjlHeader).c_str());
    std::printf("Job setting log %s:\n%s", job.jobSettingLog.c_str(), DescribeJobSettingLog(job.jobSettingLog).c_str());
    std::printf("Raster: gzip member of %llu bytes holding %llu bytes of PWG raster, %zu page(s):\n%s",
                static_cast<unsigned long long>(job.nCompressedBytes), static_cast<unsigned long long>(job.nRasterBytes),
                job.pages.size(), DescribePages(job).c_str());
    std::printf("PJL trailer: %zu bytes\n", job.trailer.size());
    for (const std::string& path : pngPages.written()) std::printf("Wrote %s\n", path.c_str());
    // A report that did not reach its reader (a full disk, a closed pipe) is a failure.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "prnview: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
