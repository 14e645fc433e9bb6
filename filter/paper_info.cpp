// The paper information file, ImagingArea and PaperDimension readers.
#include "filter/paper_info.h"

#include <cstdio>
#include <cstring>

#include "kvfiletool/decimal_text.h"
#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/unique_file.h"

namespace {

struct SiblingPaths {
    char szImagingArea[kPaperPathSize];
    char szPaperDimension[kPaperPathSize];
};

// Builds the ImagingArea and PaperDimension paths: pszPath cut at its first "paperinfij2", with
// the sibling's name appended. A path without the marker, or one that would not fit, is refused
// with a message rather than cut short.
bool BuildSiblingPaths(const char* pszPath, SiblingPaths* pPaths) {
    const char* pszMarker = std::strstr(pszPath, kPaperInfMarker);
    if (pszMarker == nullptr) {
        std::fprintf(stderr, "ERROR: The paper information file path %s does not contain \"%s\"\n", pszPath,
                     kPaperInfMarker);
        return false;
    }
    const int nPrefix = static_cast<int>(pszMarker - pszPath);
    const int nImaging = std::snprintf(pPaths->szImagingArea, kPaperPathSize, "%.*sImagingArea", nPrefix, pszPath);
    const int nDimension =
        std::snprintf(pPaths->szPaperDimension, kPaperPathSize, "%.*sPaperDimension", nPrefix, pszPath);
    if (std::strlen(pszPath) >= kPaperPathSize || nImaging >= kPaperPathSize || nDimension >= kPaperPathSize) {
        std::fprintf(stderr, "ERROR: The paper information file path %s is too long (at most %d characters)\n",
                     pszPath, kPaperPathSize - 1);
        return false;
    }
    return true;
}

// Finds the first line of pFile that begins with the selected entry's key and copies it into
// szLine. Returns false at the end of the file.
bool FindEntryLine(FILE* pFile, const char* pszPageSize, char (&szLine)[kLineBufferSize]) {
    while (ReadTextLine(szLine, kLineBufferSize, pFile) != nullptr) {
        if (KeySelectsPageSize(szLine, pszPageSize)) return true;
    }
    return false;
}

}  // namespace

bool KeySelectsPageSize(const char* pszKey, const char* pszPageSize) {
    const size_t nLength = std::strlen(pszPageSize);
    return std::strncmp(pszKey, pszPageSize, nLength) == 0 && pszKey[nLength] == ':';
}

uint32_t ReadPaperInfFile(const char* pszPath, JobSettings* pSettings, const RcInfo* pRcInfo) {
    const char* pszPageSize = GetSelectedValueString("PageSize", pRcInfo);
    UniqueFile pFile = OpenFile(pszPath, "r");
    if (!pFile) return PrintErrorMessage(kErrOpenFile, pszPath);

    char szHeader[4][64];
    if (std::fscanf(pFile.get(), "%63s %63s %63s %63s\n", szHeader[0], szHeader[1], szHeader[2], szHeader[3]) < 4) {
        return PrintErrorMessage(kErrPaperInfFormat, pszPageSize);
    }
    char szKey[1025];
    long long nWidth = 0;
    long long nHeight = 0;
    while (!std::feof(pFile.get())) {
        if (std::fscanf(pFile.get(), "%1024s %lld %lld\n", szKey, &nWidth, &nHeight) < 3) {
            return PrintErrorMessage(kErrPaperInfFormat, pszPageSize);
        }
        if (!KeySelectsPageSize(szKey, pszPageSize)) continue;
        pSettings->nPixelWidth = LowSixteenBits(nWidth);
        pSettings->nPixelHeight = LowSixteenBits(nHeight);
        // A page must have pixels: a size that is not positive would become an empty or a
        // huge page buffer later.
        if (pSettings->nPixelWidth <= 0 || pSettings->nPixelHeight <= 0) {
            return PrintErrorMessage(kErrPaperInfFormat, pszPageSize);
        }
        return kErrNone;
    }
    return PrintErrorMessage(kErrPaperInfNotFound, pszPageSize);
}

uint32_t ReadPaperGeometry(const char* pszPath, JobSettings* pSettings, const RcInfo* pRcInfo) {
    const char* pszPageSize = GetSelectedValueString("PageSize", pRcInfo);
    SiblingPaths paths;
    if (!BuildSiblingPaths(pszPath, &paths)) return kErrOpenFile;

    char szLine[kLineBufferSize];
    char szKey[1025];
    long long nNumbers[4];
    {
        UniqueFile pFile = OpenFile(paths.szImagingArea, "r");
        if (!pFile) return PrintErrorMessage(kErrOpenFile, paths.szImagingArea);
        // Every paper size must be present in all three files, so a page never goes out with a
        // size the printer cannot place.
        if (!FindEntryLine(pFile.get(), pszPageSize, szLine)) return PrintErrorMessage(kErrPaperInfNotFound, pszPageSize);
        if (std::sscanf(szLine, "%1024s\t%lld\t%lld\t%lld\t%lld", szKey, &nNumbers[0], &nNumbers[1], &nNumbers[2],
                        &nNumbers[3]) < 5) {
            return kErrImagingAreaFormat;
        }
    }
    UniqueFile pFile = OpenFile(paths.szPaperDimension, "r");
    if (!pFile) return PrintErrorMessage(kErrOpenFile, paths.szPaperDimension);
    if (!FindEntryLine(pFile.get(), pszPageSize, szLine)) return PrintErrorMessage(kErrPaperInfNotFound, pszPageSize);
    if (std::sscanf(szLine, "%1024s %lld %lld", szKey, &nNumbers[0], &nNumbers[1]) < 3) {
        return PrintErrorMessage(kErrPaperDimensionFormat, pszPageSize);
    }
    pSettings->nPaperWidth = LowSixteenBits(nNumbers[0]);
    pSettings->nPaperHeight = LowSixteenBits(nNumbers[1]);
    return kErrNone;
}
