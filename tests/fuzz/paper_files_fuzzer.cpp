// Fuzzes the three paper file readers: the input holds the paper information file, ImagingArea
// and PaperDimension, separated by NUL bytes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_input_file.h"
#include "filter/job_settings.h"

// Cuts the input at its first two NUL bytes and writes the parts to one folder under fixed names.
// Only the first file's path goes into the settings for FillJobSettings. When that returns 0, the
// page size and line length must agree.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    const std::string input(reinterpret_cast<const char*>(pData), nSize);
    std::string parts[3];
    size_t nStart = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part takes the rest, later NULs included; "A\0B" gives "A", "B" and an empty
        // third part.
        const size_t nEnd = i < 2 ? input.find('\0', nStart) : std::string::npos;
        parts[i] = input.substr(std::min(nStart, input.size()), nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        nStart = nEnd == std::string::npos ? input.size() : nEnd + 1;
    }
    FuzzInputFile paperInf(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size(), "paperinfij2");
    FuzzInputFile imagingArea(reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size(), "ImagingArea");
    FuzzInputFile paperDimension(reinterpret_cast<const uint8_t*>(parts[2].data()), parts[2].size(), "PaperDimension");

    RcInfo info{};
    ResetRcInfo(&info);
    SetSelectionParam(kItemPageSize, "A4", &info, false);
    JobSettings settings{};
    // Borrowed from paperInf, whose destructor also unlinks the file, so it must outlive the
    // FillJobSettings call.
    settings.pszPaperInfPath = paperInf.path();
    if (FillJobSettings(&info, &settings) == 0) {
        // A loaded geometry is always a real page.
        if (settings.nPixelWidth <= 0 || settings.nPixelHeight <= 0) __builtin_trap();
        if (settings.nBytesPerLine != 3 * settings.nPixelWidth) __builtin_trap();
    }
    return 0;
}
