// prnview: shows what the printer gets from a printfilter job, and writes its pages as PNG.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "job_report.h"
#include "printer_stream.h"

namespace {

void PrintUsage() {
    std::fputs("Usage: prnview [--png FOLDER] PRINTER-STREAM-FILE\n"
               "Shows the PJL settings, the decoded job setting log and every page of a stream that\n"
               "printfilter wrote; with --png, writes each page as FOLDER/page-N.png.\n",
               stderr);
}

bool WritePng(const std::string& path, const PwgPage& page) {
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (pFile == nullptr) return false;
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = pPng != nullptr ? png_create_info_struct(pPng) : nullptr;
    bool bOk = pInfo != nullptr;
    if (bOk && setjmp(png_jmpbuf(pPng)) == 0) {
        png_init_io(pPng, pFile);
        const int nColourType = page.nBitsPerPixel == 8 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
        png_set_IHDR(pPng, pInfo, page.nWidth, page.nHeight, 8, nColourType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(pPng, pInfo);
        for (uint32_t y = 0; y < page.nHeight; ++y) {
            png_write_row(pPng, const_cast<png_bytep>(page.pixels.data() + static_cast<size_t>(y) * page.nBytesPerLine));
        }
        png_write_end(pPng, nullptr);
    } else {
        bOk = false;
    }
    png_destroy_write_struct(&pPng, &pInfo);
    return std::fclose(pFile) == 0 && bOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pngFolder;
    std::string input;
    for (int i = 1; i < argc; ++i) {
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
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "prnview: cannot open %s\n", input.c_str());
        return 1;
    }
    std::ostringstream content;
    content << file.rdbuf();

    PrinterJob job;
    std::string error;
    if (!ParsePrinterStream(content.str(), !pngFolder.empty(), &job, &error)) {
        std::fprintf(stderr, "prnview: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    std::printf("PJL job header (%zu bytes):\n%s", job.pjlHeader.size(), DescribePjlHeader(job.pjlHeader).c_str());
    std::printf("Job setting log %s:\n%s", job.jobSettingLog.c_str(), DescribeJobSettingLog(job.jobSettingLog).c_str());
    std::printf("Raster: gzip member of %llu bytes holding %llu bytes of PWG raster, %zu page(s):\n%s",
                static_cast<unsigned long long>(job.nCompressedBytes), static_cast<unsigned long long>(job.nRasterBytes),
                job.pages.size(), DescribePages(job).c_str());
    std::printf("PJL trailer: %zu bytes\n", job.trailer.size());
    for (size_t i = 0; i < job.pages.size() && !pngFolder.empty(); ++i) {
        const std::string path = pngFolder + "/page-" + std::to_string(i + 1) + ".png";
        if (!WritePng(path, job.pages[i])) {
            std::fprintf(stderr, "prnview: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("Wrote %s\n", path.c_str());
    }
    return 0;
}
