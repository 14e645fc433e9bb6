// Encoding pages into their spool files.
#include "page_operations.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "cancellation.h"
#include "kvfiletool/settings_table.h"
#include "output_stream.h"
#include "pwg_encoder.h"

namespace {

// The encoded line that waits for its repeats, and the raw line it came from.
struct HeldLine {
    std::unique_ptr<uint8_t[]> pBytes;
    uint64_t nSize = 0;      // capacity
    uint64_t nLength = 0;    // encoded length, repeat byte included
    bool bHeld = false;
};

bool WriteHeld(HeldLine& held) {
    held.bHeld = false;
    return WritePageSpool(held.pBytes.get(), held.nLength);
}

uint64_t PageBytes(const JobSettings& settings) {
    return static_cast<uint64_t>(settings.nPixelHeight) * static_cast<uint64_t>(settings.nBytesPerLine);
}

// Encodes every line of the page into the spool file, joining equal lines with the line repeat
// byte. Equal pixel lines always encode alike and different ones never do, so lines are compared
// as they come from the page buffer and a repeated line is not encoded again.
// Returns 0 when the page is complete, 1 when it could not be, kPageStatusCancelled on cancel.
int EncodePage(const JobSettings& settings, const uint8_t* pPage) {
    const bool bGrey = IsGreyPage(settings);
    const uint64_t nWidth = static_cast<uint64_t>(settings.nPixelWidth);
    const uint64_t nRgbLineBytes = static_cast<uint64_t>(settings.nBytesPerLine);

    LineEncoder encoder;
    encoder.nUnitBytes = bGrey ? 1 : 3;
    encoder.nLineBytes = static_cast<uint32_t>(bGrey ? nWidth : nRgbLineBytes);
    HeldLine held;
    std::unique_ptr<uint8_t[]> pGreyLine(bGrey ? new (std::nothrow) uint8_t[nWidth] : nullptr);
    if (bGrey && !pGreyLine) {
        std::fputs("ERROR: Insufficient memory to encode the page\n", stderr);
        return 1;
    }

    const uint8_t* pPreviousLine = nullptr;
    for (int64_t nRow = 0; nRow < settings.nPixelHeight; ++nRow) {
        if (CancelRequested()) return kPageStatusCancelled;
        const uint8_t* pLine = pPage + static_cast<uint64_t>(nRow) * nRgbLineBytes;
        if (pPreviousLine != nullptr && std::memcmp(pLine, pPreviousLine, nRgbLineBytes) == 0) {
            if (!held.bHeld) {
                held.bHeld = true;  // the line after a full repeat starts a new one
                held.pBytes[0] = 0;
            } else if (held.pBytes[0] == kPwgMaxRepeat - 1) {
                held.pBytes[0] = kPwgMaxRepeat;
                if (!WriteHeld(held)) return 1;
            } else {
                ++held.pBytes[0];
            }
            continue;
        }
        if (held.bHeld && !WriteHeld(held)) return 1;
        const uint8_t* pSource = pLine;
        if (bGrey) {
            RgbToGray(pGreyLine.get(), pLine, static_cast<int64_t>(nWidth));
            pSource = pGreyLine.get();
        }
        const int64_t nEncoded = EncodePwgLine(&encoder, pSource);
        if (nEncoded < 0) {
            std::fputs("ERROR: Insufficient memory to encode the page\n", stderr);
            return 1;
        }
        // The new line becomes the held one; the old held buffer takes the next encoding.
        std::swap(held.pBytes, encoder.pOutBuf);
        std::swap(held.nSize, encoder.nOutBufSize);
        held.nLength = static_cast<uint64_t>(nEncoded);
        held.bHeld = true;
        pPreviousLine = pLine;
    }
    if (held.bHeld && !WriteHeld(held)) return 1;
    return 0;
}

// True when every byte of the page is 0xFF. All bytes are equal exactly when the page agrees
// with itself shifted by one byte, which memcmp checks at memory speed.
bool IsAllWhite(const uint8_t* pPage, uint64_t nBytes) {
    if (nBytes == 0) return true;
    return pPage[0] == 0xFF && std::memcmp(pPage, pPage + 1, nBytes - 1) == 0;
}

}  // namespace

int IsBlankPage(const JobSettings* pSettings, JobContext* pContext) {
    const char* pszSkipBlank = GetSelectedValueString("KVSkipBlank", GetProgramRcInfo());
    pContext->bBlankPage = false;
    if (pszSkipBlank == nullptr || std::strcmp(pszSkipBlank, "ON") != 0) return 0;
    if (!IsAllWhite(pContext->pPageBuffer, PageBytes(*pSettings))) return 0;
    pContext->bBlankPage = true;
    return 1;
}

int StartPage(const JobSettings* pSettings, JobContext* pContext) {
    ++pContext->nPageCount;
    const bool bSpoolOpen = StartPageSpool(pContext->nPageCount);
    SendPreviousPageSpool();
    if (!bSpoolOpen) return 0;
    if (IsBlankPage(pSettings, pContext)) return 0;
    uint8_t header[kPwgHeaderSize];
    MakePwgPageHeader(*pSettings, header);
    WritePageSpool(header, sizeof(header));
    return 0;
}

int WritePageData(const JobSettings* pSettings, JobContext* pContext) {
    if (pContext->bBlankPage) {
        CommitPageSpool(true, pContext->nPageCount);
        return 0;
    }
    const int nStatus = EncodePage(*pSettings, pContext->pPageBuffer);
    if (nStatus == kPageStatusCancelled) return nStatus;
    CommitPageSpool(nStatus == 0, pContext->nPageCount);
    return 0;
}

int EndPage(const JobSettings* /*pSettings*/, JobContext* /*pContext*/) {
    return 0;
}
