// The fuzzer's documents: libcups writes the raster page, Ghostscript the others.
#include "tests/printer_app/ipp_fuzz/documents.h"

#include <cups/raster.h>

#include <cstring>

#include "tests/support/test_helpers.h"

namespace ipp_fuzz {

namespace {

ssize_t AppendToString(void* pContext, unsigned char* pBuffer, size_t nBytes) {
    static_cast<std::string*>(pContext)->append(reinterpret_cast<const char*>(pBuffer), nBytes);
    return static_cast<ssize_t>(nBytes);
}

}  // namespace

std::string PwgRaster(unsigned nWidth, unsigned nHeight, unsigned nRgb) {
    std::string out;
    cups_raster_t* pRaster = cupsRasterOpenIO(AppendToString, &out, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "srgb_8", 600, 600, "one-sided", "normal");
    header.cupsWidth = nWidth;
    header.cupsHeight = nHeight;
    header.cupsBytesPerLine = nWidth * 3;
    header.PageSize[0] = nWidth * 72 / 600;
    header.PageSize[1] = nHeight * 72 / 600;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    cupsRasterWriteHeader2(pRaster, &header);
    std::string line(header.cupsBytesPerLine, '\0');
    for (unsigned x = 0; x < nWidth; ++x) {
        line[3 * x] = static_cast<char>(nRgb >> 16);
        line[3 * x + 1] = static_cast<char>(nRgb >> 8);
        line[3 * x + 2] = static_cast<char>(nRgb);
    }
    for (unsigned y = 0; y < nHeight; ++y) {
        cupsRasterWritePixels(pRaster, reinterpret_cast<unsigned char*>(line.data()), header.cupsBytesPerLine);
    }
    cupsRasterClose(pRaster);
    return out;
}

bool MakeDocuments(const std::string& folder, std::vector<Document>* pDocuments, std::string* pError) {
    struct Made {
        const char* pszDevice;
        const char* pszFile;
        const char* pszFormat;
        std::vector<std::string> extra;
    };
    const Made made[] = {{"pdfwrite", "doc.pdf", "application/pdf", {"-g200x300", "-r72"}},
                         {"jpeg", "doc.jpg", "image/jpeg", {"-r10", "-g30x40"}},
                         {"png16m", "doc.png", "image/png", {"-r10", "-g30x40"}}};
    for (const Made& m : made) {
        const std::string path = folder + "/" + m.pszFile;
        std::vector<std::string> args = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", std::string("-sDEVICE=") + m.pszDevice,
                                         "-sOutputFile=" + path};
        args.insert(args.end(), m.extra.begin(), m.extra.end());
        args.insert(args.end(), {"-c", "1 0 0 setrgbcolor clippath fill showpage"});
        const testing_support::ProcessResult result = testing_support::RunProcess("/usr/bin/gs", args);
        const std::string bytes = testing_support::ReadFile(path);
        if (result.nExitStatus != 0 || bytes.empty()) {
            *pError = std::string("gs ") + m.pszDevice + ": " + result.err;
            return false;
        }
        pDocuments->push_back({m.pszFormat, bytes});
    }
    const std::string raster = PwgRaster(60, 80, 0x00FF00);
    pDocuments->push_back({"image/pwg-raster", raster});
    pDocuments->push_back({"application/octet-stream", raster});
    return true;
}

}  // namespace ipp_fuzz
