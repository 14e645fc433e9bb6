// Writing the pages of a printer stream as PNG files, line by line as they are decoded.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/prnview/printer_stream.h"

struct png_struct_def;
struct png_info_def;

// Writes page n (from 1) as <folder>/page-<n>.png. A page is written to a temporary name and
// renamed when complete, so a page cut short leaves no file. With an empty folder the PNG data
// goes nowhere (the encoder still sees every line).
class PngPageSink : public PageSink {
public:
    explicit PngPageSink(std::string folder) : folder_(std::move(folder)) {}
    ~PngPageSink() override;
    PngPageSink(const PngPageSink&) = delete;
    PngPageSink& operator=(const PngPageSink&) = delete;

    bool BeginPage(const PwgPage& page, size_t nIndex, std::string* pError) override;
    bool WriteLine(const uint8_t* pLine, std::string* pError) override;
    bool EndPage(std::string* pError) override;
    void AbandonPage() override;

    // The files written so far, in page order.
    const std::vector<std::string>& written() const { return written_; }

private:
    void Close();

    std::string folder_;
    std::string path_, temporary_;
    std::FILE* pFile_ = nullptr;
    png_struct_def* pPng_ = nullptr;
    png_info_def* pInfo_ = nullptr;
    std::vector<std::string> written_;
};
