// The printer's job and page operations: a page becomes a spool file holding its PWG page
// header and encoded lines, one line at a time, and the spool files go into the gzip stream
// between the PJL header and trailer.
#include "filter/page_operations.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "kvfiletool/settings_table.h"
#include "filter/output_stream.h"
#include "filter/pjl_job.h"
#include "filter/pwg_encoder.h"
#include "filter/spool_file.h"

namespace {

// The encoded line that waits for its repeats.
struct HeldLine {
    std::unique_ptr<uint8_t[]> pBytes;
    uint64_t nSize = 0;      // capacity
    uint64_t nLength = 0;    // encoded length, repeat byte included
    bool bHeld = false;
};

// A line buffer that keeps its memory from page to page.
struct LineBuffer {
    std::unique_ptr<uint8_t[]> pBytes;
    uint64_t nSize = 0;

    bool Reserve(uint64_t nBytes) {
        if (nSize >= nBytes) return true;
        pBytes.reset(new (std::nothrow) uint8_t[nBytes]);
        nSize = pBytes ? nBytes : 0;
        return pBytes != nullptr;
    }
};

// The page being encoded. Only a few lines are ever held, never the page.
struct PageEncoding {
    SpoolFile spool;              // the page's spool file; sent when the next page starts
    bool bStarted = false;        // StartPage ran and EndPage did not yet
    bool bComplete = false;       // every line so far reached the spool file
    bool bAllWhite = true;        // every byte of every line so far was 0xFF
    bool bGrey = false;
    uint64_t nRgbLineBytes = 0;
    LineEncoder encoder;
    HeldLine held;
    LineBuffer previousLine;      // the last distinct RGB line, to find repeats
    bool bHasPreviousLine = false;
    LineBuffer greyLine;
};

PageEncoding g_Page;
uint64_t g_nDroppedPages = 0;  // pages that could not be completed and were left out

bool WriteHeld(HeldLine& held) {
    held.bHeld = false;
    return g_Page.spool.Write(held.pBytes.get(), held.nLength);
}

// True when every byte of the line is 0xFF. All bytes are equal exactly when the line agrees
// with itself shifted by one byte, which memcmp checks at memory speed.
bool IsAllWhite(const uint8_t* pLine, uint64_t nBytes) {
    if (nBytes == 0) return true;
    return pLine[0] == 0xFF && std::memcmp(pLine, pLine + 1, nBytes - 1) == 0;
}

// Makes the page's line buffers and encoder fit the job's line size.
bool PreparePageEncoding(const JobSettings& settings) {
    PageEncoding& page = g_Page;
    page.bGrey = IsGreyPage(settings);
    page.nRgbLineBytes = static_cast<uint64_t>(settings.nBytesPerLine);
    const uint64_t nWidth = static_cast<uint64_t>(settings.nPixelWidth);
    page.encoder.nUnitBytes = page.bGrey ? 1 : 3;
    page.encoder.nLineBytes = static_cast<uint32_t>(page.bGrey ? nWidth : page.nRgbLineBytes);
    page.held.bHeld = false;
    page.bHasPreviousLine = false;
    return page.previousLine.Reserve(page.nRgbLineBytes) && (!page.bGrey || page.greyLine.Reserve(nWidth));
}

// Counts a repeat of the held line; a full repeat byte writes it out, and the line after a
// full repeat starts a new held line. Returns false when the write failed.
bool RepeatHeldLine() {
    HeldLine& held = g_Page.held;
    if (!held.bHeld) {
        held.bHeld = true;
        held.pBytes[0] = 0;
    } else if (held.pBytes[0] == kPwgMaxRepeat - 1) {
        held.pBytes[0] = kPwgMaxRepeat;
        return WriteHeld(held);
    } else {
        ++held.pBytes[0];
    }
    return true;
}

// Encodes a line that differs from the one before; it becomes the held line. Returns false
// when the previous held line could not be written or no memory could be had.
bool EncodeNewLine(const uint8_t* pLine) {
    PageEncoding& page = g_Page;
    if (page.held.bHeld && !WriteHeld(page.held)) return false;
    const uint8_t* pSource = pLine;
    if (page.bGrey) {
        RgbToGray(page.greyLine.pBytes.get(), pLine, static_cast<int64_t>(page.encoder.nLineBytes));
        pSource = page.greyLine.pBytes.get();
    }
    const int64_t nEncoded = EncodePwgLine(&page.encoder, pSource);
    if (nEncoded < 0) {
        std::fputs("ERROR: Insufficient memory to encode the page\n", stderr);
        return false;
    }
    // The new line becomes the held one; the old held buffer takes the next encoding.
    std::swap(page.held.pBytes, page.encoder.pOutBuf);
    std::swap(page.held.nSize, page.encoder.nOutBufSize);
    page.held.nLength = static_cast<uint64_t>(nEncoded);
    page.held.bHeld = true;
    std::memcpy(page.previousLine.pBytes.get(), pLine, page.nRgbLineBytes);
    page.bHasPreviousLine = true;
    return true;
}

}  // namespace

const PageOperations kPrinterPageOperations = {StartJob, EndJob, StartPage, EndPage, WritePageData};

int StartJob(const JobSettings* pSettings, JobContext* pContext) {
    WriteJobHeader(*pSettings);
    pContext->nPageCount = 0;
    InitOutputStream();
    return 0;
}

int EndJob(const JobSettings* /*pSettings*/, JobContext* /*pContext*/) {
    // The last page's file: complete, or, after a cancel in its middle, nothing committed; the
    // other place where a page's file goes into the stream is StartPage.
    SendSpoolFile(std::move(g_Page.spool));
    g_Page.bStarted = false;
    FinishOutputStream();
    WriteJobTrailer();
    return 0;
}

int IsBlankPage(const JobSettings* /*pSettings*/, JobContext* pContext) {
    // Read by name from the settings library, not from pSettings->nSkipBlank: KVSkipBlank is no
    // PJL setting (its parameter type is "other"), the job record's copy is there for the job
    // setting log, and skipping must follow exactly the choice the rc file names, "ON".
    const char* pszSkipBlank = GetSelectedValueString("KVSkipBlank", GetProgramRcInfo());
    pContext->bBlankPage = false;
    if (pszSkipBlank == nullptr || std::strcmp(pszSkipBlank, "ON") != 0) return 0;
    if (!g_Page.bAllWhite) return 0;
    pContext->bBlankPage = true;
    return 1;
}

int StartPage(const JobSettings* pSettings, JobContext* pContext) {
    ++pContext->nPageCount;
    SpoolFile next;
    const bool bSpoolOpen = next.Create(pContext->nPageCount);
    SpoolFile finished = std::exchange(g_Page.spool, std::move(next));
    SendSpoolFile(std::move(finished));

    PageEncoding& page = g_Page;
    page.bStarted = true;
    page.bAllWhite = true;
    page.bComplete = bSpoolOpen;
    if (!bSpoolOpen) return 0;
    if (!PreparePageEncoding(*pSettings)) {
        std::fputs("ERROR: Insufficient memory to encode the page\n", stderr);
        page.bComplete = false;
        return 0;
    }
    uint8_t header[kPwgHeaderSize];
    MakePwgPageHeader(*pSettings, header);
    page.bComplete = page.spool.Write(header, sizeof(header));
    return 0;
}

int WritePageData(const JobSettings* /*pSettings*/, JobContext* pContext) {
    PageEncoding& page = g_Page;
    if (!page.bStarted) return 0;
    const uint8_t* pLine = pContext->pLine;
    if (page.bAllWhite && !IsAllWhite(pLine, page.nRgbLineBytes)) page.bAllWhite = false;
    if (!page.bComplete) return 0;
    // Equal pixel lines always encode alike and different ones never do, so lines are compared
    // as they come and a repeated line is not encoded again.
    const bool bRepeat = page.bHasPreviousLine && std::memcmp(pLine, page.previousLine.pBytes.get(), page.nRgbLineBytes) == 0;
    page.bComplete = bRepeat ? RepeatHeldLine() : EncodeNewLine(pLine);
    StreamSpoolProgress(page.spool);
    return 0;
}

int EndPage(const JobSettings* pSettings, JobContext* pContext) {
    PageEncoding& page = g_Page;
    if (!page.bStarted) return 0;
    page.bStarted = false;
    if (page.bComplete && page.held.bHeld) page.bComplete = WriteHeld(page.held);
    if (IsBlankPage(pSettings, pContext)) {
        page.spool.Discard();  // as if it had never been written; its page number stays used
        return 0;
    }
    if (page.bComplete && page.spool.Commit()) {
        StreamSpoolProgress(page.spool);
        return 0;
    }
    ++g_nDroppedPages;
    if (page.spool.WriteFailed()) {
        std::fprintf(stderr, "ERROR: Writing page %llu to the spool file %s failed; the page is not printed\n",
                     static_cast<unsigned long long>(pContext->nPageCount), page.spool.Path());
    }
    return 0;
}

uint64_t DroppedPageCount() {
    return g_nDroppedPages;
}
