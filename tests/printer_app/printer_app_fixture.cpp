// The fixture of the Printer Application's server tests: documents, and what the tests ask about jobs.
#include "tests/printer_app/printer_app_fixture.h"

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace printer_app_test {

using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Renders solid pages with Ghostscript's device (pdfwrite, jpeg, png16m, urf ...).
std::string MakeDocument(const TempDir& dir, const std::string& name, const std::string& device, const std::string& colours,
                         const std::vector<std::string>& extra) {
    const std::string path = dir / name;
    // -dBATCH ends Ghostscript after the last page and -dNOPAUSE keeps it from waiting for a key
    // between pages; without them the run would not finish by itself.
    std::vector<std::string> args = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-sOutputFile=" + path};
    args.insert(args.end(), extra.begin(), extra.end());
    // The PostScript goes last: the extra options, such as a page size in points, must be set
    // before the program draws its pages.
    args.insert(args.end(), {"-c", testing_support::SolidPagesPostScript(colours)});
    const testing_support::ProcessResult result = RunProcess("/usr/bin/gs", args);
    // A failed run is recorded but does not stop the test, so the path comes back even when
    // Ghostscript wrote no usable document.
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// A PWG raster document written with libcups: nPages pages of width x height pixels at
// 600 dpi whose pixels come from colour(page, x, y) as 0xRRGGBB (grey pages use the red byte).
std::string MakePwgRaster(const TempDir& dir, const std::string& name, int nPages, unsigned nWidth, unsigned nHeight,
                          bool bGrey, const std::function<uint32_t(int, unsigned, unsigned)>& colour) {
    const std::string path = dir / name;
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
    for (int nPage = 0; nPage < nPages; ++nPage) {
        cups_page_header2_t header;
        // Fills the whole header for A4 first, so the caller's size has to be set afterwards or it
        // would be overwritten.
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), bGrey ? "sgray_8" : "srgb_8", 600, 600,
                                "one-sided", "normal");
        header.cupsWidth = nWidth;
        header.cupsHeight = nHeight;
        // One byte a pixel in grey, three in colour, with no padding: 60 pixels give 60 or 180
        // bytes.
        header.cupsBytesPerLine = nWidth * (bGrey ? 1 : 3);
        // Pixels to points at 600 dpi, rounded down by the integer division: 60 x 80 pixels become
        // 7 x 9 points.
        header.PageSize[0] = nWidth * 72 / 600;
        header.PageSize[1] = nHeight * 72 / 600;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(nPages);
        cupsRasterWriteHeader2(pRaster, &header);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < nHeight; ++y) {
            for (unsigned x = 0; x < nWidth; ++x) {
                const uint32_t rgb = colour(nPage, x, y);
                if (bGrey) {
                    line[x] = static_cast<uint8_t>(rgb >> 16);
                } else {
                    line[3 * x] = static_cast<uint8_t>(rgb >> 16);
                    line[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
                    line[3 * x + 2] = static_cast<uint8_t>(rgb);
                }
            }
            // Called once a row, so that the page gets exactly the cupsHeight lines its header
            // announces; the next header must follow the last of them.
            cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine);
        }
    }
    // Closing the raster stream leaves the descriptor open, so the descriptor is closed separately
    // and after it.
    cupsRasterClose(pRaster);
    close(nFd);
    return path;
}

// An Apple raster (URF) document of solid pages, width x height pixels at 600 dpi, 24-bit sRGB
// or 8-bit grey (the red byte).
std::string MakeUrf(const TempDir& dir, const std::string& name, const std::vector<uint32_t>& pages, unsigned nWidth,
                    unsigned nHeight, bool bGrey) {
    // Appends a number most significant byte first, whatever the machine's own order: 600 becomes
    // 00 00 02 58.
    const auto be32 = [](std::string* pOut, uint32_t n) {
        for (int nShift = 24; nShift >= 0; nShift -= 8) *pOut += static_cast<char>(n >> nShift);
    };
    // The length is given because the signature ends in a NUL byte, which a string built from the
    // bare literal would lose.
    std::string urf("UNIRAST\0", 8);
    be32(&urf, static_cast<uint32_t>(pages.size()));
    for (uint32_t rgb : pages) {
        // 24 bits sRGB or 8 bits sGray, one-sided, normal quality
        urf += std::string{static_cast<char>(bGrey ? 8 : 24), static_cast<char>(bGrey ? 0 : 1), 1, 4, 0, 0, 0, 0, 0, 0, 0, 0};
        be32(&urf, nWidth);
        be32(&urf, nHeight);
        be32(&urf, 600);
        // Completes the 32-byte page header: 12 bytes of settings, 12 of width, height and
        // resolution, and these 8.
        urf += std::string(8, '\0');
        // A band is one coded line and a byte holding its repeats less one, so it covers at most
        // 256 lines. A page 600 lines high takes bands of 256, 256 and 88, with count bytes 255,
        // 255 and 87.
        for (unsigned nLeft = nHeight; nLeft > 0;) {
            const unsigned nLines = std::min(nLeft, 256U);
            urf += static_cast<char>(nLines - 1);
            for (unsigned nPixels = nWidth; nPixels > 0;) {
                // A run's byte is its length less one and must stay below 128, as higher values
                // have other meanings in the format. A width of 300 gives runs of 128, 128 and 44,
                // coded 127, 127 and 43, each followed by one pixel.
                const unsigned nRun = std::min(nPixels, 128U);
                urf += static_cast<char>(nRun - 1);
                if (bGrey) urf += static_cast<char>(rgb >> 16);
                else urf += {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8), static_cast<char>(rgb)};
                nPixels -= nRun;
            }
            nLeft -= nLines;
        }
    }
    WriteFile(dir / name, urf);
    return dir / name;
}

void AddKeyword(ipp_t* pRequest, const char* pszName, const char* pszValue) {
    ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, pszName, nullptr, pszValue);
}

// Process ids whose parent is nPid.
std::vector<int> ChildrenOf(int nPid) {
    std::vector<int> children;
    DIR* pDir = opendir("/proc");
    while (dirent* pEntry = readdir(pDir)) {
        // Entries of /proc that are not processes have names that don't start with a digit, so
        // atoi gives 0 and they are skipped.
        const int nChild = std::atoi(pEntry->d_name);
        if (nChild <= 0) continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(nChild) + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one: in "12 (a) b) S 7" the state is S and the parent
        // 7.
        const size_t nEnd = stat.rfind(')');
        if (nEnd == std::string::npos) continue;
        int nParent = 0;
        char cState = 0;
        if (std::sscanf(stat.c_str() + nEnd + 1, " %c %d", &cState, &nParent) == 2 && nParent == nPid) children.push_back(nChild);
    }
    closedir(pDir);
    return children;
}

// A job's job-state-message as its owner reads it, or nothing when it has none.
std::optional<std::string> JobStateMessage(const AppServer& server, const std::string& printer, int nJob) {
    IppPtr pJob = server.JobAttributes(printer, nJob, "alice");
    ipp_attribute_t* pMessage = pJob ? ippFindAttribute(pJob.get(), "job-state-message", IPP_TAG_TEXT) : nullptr;
    // A request without an answer and a job without a message both end here, so the caller can't
    // tell them apart.
    if (pMessage == nullptr) return std::nullopt;
    return std::string(ippGetString(pMessage, 0, nullptr));
}

// Every job the printer's history holds, which-jobs=all, by id with its state.
std::map<int, int> AllJobs(const AppServer& server, const std::string& printer) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kWanted[] = {"job-id", "job-state"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    std::map<int, int> jobs;
    IppPtr pResponse = server.Send(pRequest, "/ipp/print/" + printer);
    // An empty map can therefore mean a failed request as well as a printer without jobs.
    if (!pResponse) return jobs;
    int nId = 0;
    // The answer is one flat list with nameless separators between the jobs. Each state is stored
    // under the id last seen, so job-id has to come before job-state within a job: id 3, state 9,
    // separator, id 4, state 5 gives {3: 9, 4: 5}.
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse.get()); pAttr; pAttr = ippNextAttribute(pResponse.get())) {
        const char* pszName = ippGetName(pAttr);
        if (pszName == nullptr) continue;
        if (std::strcmp(pszName, "job-id") == 0) nId = ippGetInteger(pAttr, 0);
        if (std::strcmp(pszName, "job-state") == 0) jobs[nId] = ippGetInteger(pAttr, 0);
    }
    return jobs;
}

// The job ids of the printer's jobs in the given state, lowest first.
std::vector<int> JobsInState(const AppServer& server, const std::string& printer, ipp_jstate_t state) {
    std::vector<int> jobs;
    // The map is sorted by id, which is what puts the result in ascending order.
    for (const auto& [nId, nState] : AllJobs(server, printer)) {
        if (nState == state) jobs.push_back(nId);
    }
    return jobs;
}

std::vector<std::string> Keywords(ipp_t* pAttributes, const char* pszName) {
    std::vector<std::string> values;
    // IPP_TAG_ZERO matches an attribute of whatever type, so names and texts are found as well as
    // keywords. The values must be strings, since ippGetString returns null for a number; a
    // missing attribute gives an empty list.
    ipp_attribute_t* pAttr = ippFindAttribute(pAttributes, pszName, IPP_TAG_ZERO);
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) values.push_back(ippGetString(pAttr, i, nullptr));
    return values;
}

}  // namespace printer_app_test
