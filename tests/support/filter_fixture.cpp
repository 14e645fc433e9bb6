// Model files and pages for the filter's end-to-end tests.
#include "tests/support/filter_fixture.h"

#include <sys/stat.h>

namespace testing_support {

// Prepares the input of an end-to-end run and computes what should come out of it: model files
// written into one temporary folder, synthetic RGB pages wrapped as binary PPM, and the grey bytes
// to compare with. Nothing here keeps state, so the caller passes the two returned paths to
// RunFilter itself. The TempDir must outlive that run, because its destructor removes the folder
// they point into.
FilterModel MakeFilterModel(const TempDir& dir, int nWidth, int nHeight, const std::string& rcEntries,
                            const std::string& pageSize) {
    const std::string size = std::to_string(nWidth) + " " + std::to_string(nHeight);
    WriteFile(dir / "paperinfij2", "PAPERINF KVTEST 1 600\nA3: 10 10\n" + pageSize + ": " + size + "\n");
    WriteFile(dir / "ImagingArea", "# left top right bottom\n" + pageSize + ":\t0\t0\t" + std::to_string(nWidth) +
                                       "\t" + std::to_string(nHeight) + "\nA3:\t0\t0\t10\t10\n");
    WriteFile(dir / "PaperDimension", "A3: 842 1191\n" + pageSize + ": 595 842\n");
    WriteFile(dir / "rc", "[kvtest]\nPageSize=" + pageSize + "\n" + rcEntries);
    return {dir / "paperinfij2", dir / "rc"};
}

Pixels MakePixels(int nWidth, int nHeight, const std::function<uint32_t(int, int)>& colour) {
    Pixels pixels;
    pixels.reserve(static_cast<size_t>(nWidth) * nHeight * 3);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            const uint32_t rgb = colour(x, y);
            // Each cast keeps the low eight bits, so 0x102030 is stored as 0x10, 0x20, 0x30.
            pixels.push_back(static_cast<uint8_t>(rgb >> 16));
            pixels.push_back(static_cast<uint8_t>(rgb >> 8));
            pixels.push_back(static_cast<uint8_t>(rgb));
        }
    }
    return pixels;
}

Pixels TextLikePixels(int nWidth, int nHeight, int nSeed) {
    return MakePixels(nWidth, nHeight, [nSeed](int x, int y) -> uint32_t {
        // With nSeed 0, rows 0 to 2 of every 15 can carry strokes; in row 0, x 0 to 3 stay white
        // and x 4 to 11 are dark.
        const bool bStroke = ((y / 3 + nSeed) % 5 == 0) && ((x / 4 + y / 7 + nSeed) % 3 != 0);
        return bStroke ? 0x102030u + static_cast<uint32_t>(nSeed) : 0xFFFFFFu;
    });
}

std::string PpmPage(int nWidth, int nHeight, const Pixels& pixels) {
    return "P6 " + std::to_string(nWidth) + " " + std::to_string(nHeight) + " 255\n" +
           std::string(pixels.begin(), pixels.end());
}

Pixels ExpectedGrey(const Pixels& rgb) {
    Pixels grey;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // The volatile stores round every step to a plain double, and the sum runs blue, green,
        // red, since the final cast truncates and a tiny difference could change the byte. For
        // (16, 32, 48): 5.28 + 18.88 + 4.8 = 28.96, stored as 28.
        volatile double dSum = rgb[i + 2] * 0.11;
        volatile double dGreen = rgb[i + 1] * 0.59;
        dSum = dSum + dGreen;
        volatile double dRed = rgb[i] * 0.3;
        volatile double dGrey = dSum + dRed;
        grey.push_back(static_cast<uint8_t>(dGrey));
    }
    return grey;
}

std::string FilterBinary() {
    return PRINTFILTER_BINARY;
}

ProcessResult RunFilter(const std::vector<std::string>& args, const ProcessOptions& options) {
    return RunProcess(FilterBinary(), args, options);
}

std::vector<std::string> LeftoverSpoolFiles(const ProcessResult& result) {
    // A file of the same name written outside the process's life is another's of the same
    // process id: one killed before it could remove its spool files (a test that kills a
    // server, say), or one of a later process that got the id once this one had ended (a test
    // beside it planting links there). The file's own time counts, never a link's target's; a
    // second is allowed before the start for the file system's coarse clock.
    const auto since = result.started - std::chrono::seconds(1);
    std::vector<std::string> left;
    for (const std::string& name : FilesWithPrefix("/tmp", "ec_tmppage_" + std::to_string(result.nPid) + "_")) {
        struct stat info {};
        if (lstat(("/tmp/" + name).c_str(), &info) != 0) continue;
        const auto written = std::filesystem::file_time_type::clock::from_sys(
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec))));
        if (written >= since && written <= result.ended) left.push_back(name);
    }
    return left;
}

}  // namespace testing_support
