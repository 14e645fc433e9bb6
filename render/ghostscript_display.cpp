// Ghostscript's display device driven in rectangle-request mode.
#include "render/ghostscript_display.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "render/render_status.h"

using std::size_t;  // gdevdsp.h uses size_t without a header that declares it
#include <ghostscript/gdevdsp.h>
#include <ghostscript/gserrors.h>
#include <ghostscript/iapi.h>

namespace {

// 8-bit RGB, three bytes a pixel, top line first: the layout of a PPM page.
constexpr unsigned kDisplayFormat =
    unsigned{DISPLAY_COLORS_RGB} | unsigned{DISPLAY_ALPHA_NONE} | unsigned{DISPLAY_DEPTH_8} | unsigned{DISPLAY_BIGENDIAN} |
    unsigned{DISPLAY_TOPFIRST} | unsigned{DISPLAY_CHUNKY} | unsigned{DISPLAY_ROW_ALIGN_DEFAULT};
constexpr int kGhostscriptFailure = -1;  // any negative return stops Ghostscript with an error
// Ghostscript proposes its band height before the first rectangle; this is only for a version
// that would not.
constexpr int kFallbackBandRows = 64;

struct Session {
    BandStream* pStream = nullptr;
    unsigned nWidth = 0;
    unsigned nHeight = 0;
    int nBandRows = kFallbackBandRows;
    int nNextRow = 0;        // the next band's first row in the current page
    int nPendingRows = 0;    // rows of the rectangle handed out last, not yet passed on
    bool bReaderGone = false;
    std::string error;
    // Pages Ghostscript could not draw or find, for the doors to name: the pages it has ended
    // and the ones it could not find tell which page it is at. Its messages arrive in pieces.
    int nPagesEnded = 0;
    int nPagesMissing = 0;
    int nLastFailedPage = 0;
    std::string line;
};

Session* Of(void* pHandle) { return static_cast<Session*>(pHandle); }

int NoOp(void*, void*) { return 0; }

int OnPresize(void* pHandle, void*, int nWidth, int nHeight, int, unsigned int nFormat) {
    Session* pSession = Of(pHandle);
    if (nWidth != static_cast<int>(pSession->nWidth) || nHeight != static_cast<int>(pSession->nHeight) ||
        nFormat != kDisplayFormat) {
        pSession->error = "a page of " + std::to_string(nWidth) + "x" + std::to_string(nHeight) + " pixels, not " +
                          std::to_string(pSession->nWidth) + "x" + std::to_string(pSession->nHeight);
        return kGhostscriptFailure;
    }
    return 0;
}

int OnSize(void*, void*, int, int, int, unsigned int, unsigned char*) { return 0; }
int OnPage(void*, void*, int, int) { return 0; }

// No whole-page bitmap: Ghostscript then asks for rectangles, and memory stays at two bands.
void* OnMemalloc(void*, void*, size_t) { return nullptr; }
int OnMemfree(void*, void*, void*) { return 0; }

int OnAdjustBandHeight(void* pHandle, void*, int nBandRows) {
    if (nBandRows > 0) Of(pHandle)->nBandRows = nBandRows;
    return 0;  // keep Ghostscript's own choice
}

// Called for each band: the call means the band handed out before is rendered. Full-width
// bands, top to bottom; an empty rectangle ends the page.
int OnRectangleRequest(void* pHandle, void*, void** ppMemory, int* pOx, int* pOy, int* pRaster, int* pPlaneRaster, int* pX,
                       int* pY, int* pW, int* pH) {
    Session* pSession = Of(pHandle);
    BandStream* pStream = pSession->pStream;
    if (pSession->nPendingRows > 0) {
        pStream->PushBand(static_cast<unsigned>(pSession->nPendingRows));
        pSession->nNextRow += pSession->nPendingRows;
        pSession->nPendingRows = 0;
    }
    const int nHeight = static_cast<int>(pSession->nHeight);
    if (pSession->nNextRow >= nHeight) {
        pStream->EndPage();
        ++pSession->nPagesEnded;
        pSession->nNextRow = 0;
        *pW = *pH = 0;
        return 0;
    }
    if (pSession->nNextRow == 0) pStream->BeginPage();
    const int nRows = std::min(pSession->nBandRows, nHeight - pSession->nNextRow);
    uint8_t* pBand = pStream->WaitForFreeBand(static_cast<unsigned>(nRows));
    if (pBand == nullptr) {
        pSession->bReaderGone = true;
        return kGhostscriptFailure;
    }
    *ppMemory = pBand;
    *pOx = 0;
    *pOy = pSession->nNextRow;
    *pRaster = static_cast<int>(pSession->nWidth * 3);
    *pPlaneRaster = 0;
    *pX = 0;
    *pY = pSession->nNextRow;
    *pW = static_cast<int>(pSession->nWidth);
    *pH = nRows;
    pSession->nPendingRows = nRows;
    return 0;
}

display_callback MakeCallbacks() {
    display_callback callbacks{};
    callbacks.size = sizeof(display_callback);
    callbacks.version_major = DISPLAY_VERSION_MAJOR;
    callbacks.version_minor = DISPLAY_VERSION_MINOR;
    callbacks.display_open = NoOp;
    callbacks.display_preclose = NoOp;
    callbacks.display_close = NoOp;
    callbacks.display_presize = OnPresize;
    callbacks.display_size = OnSize;
    callbacks.display_sync = NoOp;
    callbacks.display_page = OnPage;
    callbacks.display_memalloc = OnMemalloc;
    callbacks.display_memfree = OnMemfree;
    callbacks.display_adjust_band_height = OnAdjustBandHeight;
    callbacks.display_rectangle_request = OnRectangleRequest;
    return callbacks;
}

display_callback g_callbacks = MakeCallbacks();

int OnCallout(void*, void* pHandle, const char* pszDevice, int nId, int nSize, void* pData) {
    if (pszDevice == nullptr || std::strcmp(pszDevice, "display") != 0 || nId != DISPLAY_CALLOUT_GET_CALLBACK ||
        nSize < static_cast<int>(sizeof(gs_display_get_callback_t))) {
        return -1;  // not ours to answer
    }
    gs_display_get_callback_t* pGet = static_cast<gs_display_get_callback_t*>(pData);
    pGet->callback = &g_callbacks;
    pGet->caller_handle = pHandle;
    return 0;
}

void WriteError(const char* pText, size_t nLength) {
    for (size_t nDone = 0; nDone < nLength;) {
        const ssize_t nWritten = write(STDERR_FILENO, pText + nDone, nLength - nDone);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) break;  // nowhere to say it: dropped, the job goes on
        nDone += static_cast<size_t>(nWritten);
    }
}

// After each whole line of Ghostscript's: a page it could not draw (it goes on with the next
// one, the page left as far as it got) or could not find in a damaged page tree (no page
// comes out for it) gets kvrender's line, once a page.
void NoteFailedPage(Session* pSession) {
    const bool bNotDrawn = pSession->line.find("Page drawing error occurred") != std::string::npos;
    const bool bNotFound = pSession->line.find("page not found") != std::string::npos;
    pSession->line.clear();
    if (!bNotDrawn && !bNotFound) return;
    const int nPage = pSession->nPagesEnded + pSession->nPagesMissing + 1;
    if (bNotFound) ++pSession->nPagesMissing;
    if (nPage == pSession->nLastFailedPage) return;
    pSession->nLastFailedPage = nPage;
    const std::string note = kDrawFailedPrefix + std::to_string(nPage) + "\n";
    WriteError(note.data(), note.size());
}

// Ghostscript's standard output and error both go to our standard error: standard output is
// the printer's stream. Once the job has ended without it, what it says of being stopped is
// no news and is dropped.
int ToStandardError(void* pHandle, const char* pText, int nLength) {
    Session* pSession = Of(pHandle);
    if (pSession->bReaderGone || nLength <= 0) return nLength;
    constexpr size_t kMaxLine = 512;  // enough for the messages looked for
    const char* pEnd = pText + nLength;
    for (const char* p = pText; p < pEnd;) {
        const char* pNewline = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(pEnd - p)));
        const char* pStop = pNewline != nullptr ? pNewline + 1 : pEnd;
        WriteError(p, static_cast<size_t>(pStop - p));
        pSession->line.append(p, std::min(static_cast<size_t>(pStop - p), kMaxLine - std::min(kMaxLine, pSession->line.size())));
        if (pNewline != nullptr) NoteFailedPage(pSession);
        p = pStop;
    }
    return nLength;
}

int NoInput(void*, char*, int) { return 0; }

// One Ghostscript instance, deleted with the object.
class Instance {
public:
    explicit Instance(void* pHandle) {
        if (gsapi_new_instance(&m_pInstance, pHandle) < 0) m_pInstance = nullptr;
    }
    ~Instance() {
        if (m_pInstance == nullptr) return;
        if (m_bInitialised) gsapi_exit(m_pInstance);
        gsapi_delete_instance(m_pInstance);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    void* Get() const { return m_pInstance; }
    void SetInitialised() { m_bInitialised = true; }
    // gsapi_exit's result: whether the last pages were flushed without an error.
    int Exit() {
        m_bInitialised = false;
        return gsapi_exit(m_pInstance);
    }

private:
    void* m_pInstance = nullptr;
    bool m_bInitialised = false;
};

}  // namespace

RenderEnd RenderIntoStream(const std::vector<std::string>& args, unsigned nWidth, unsigned nHeight, BandStream* pStream,
                           std::string* pError) {
    Session session;
    session.pStream = pStream;
    session.nWidth = nWidth;
    session.nHeight = nHeight;
    Instance instance(&session);
    if (instance.Get() == nullptr) {
        *pError = "Ghostscript's library could not start";
        pStream->Finish(false);
        return RenderEnd::kFailed;
    }
    gsapi_set_stdio_with_handle(instance.Get(), NoInput, ToStandardError, ToStandardError, &session);
    gsapi_register_callout(instance.Get(), OnCallout, &session);
    gsapi_set_arg_encoding(instance.Get(), GS_ARG_ENCODING_UTF8);

    std::vector<std::string> all = {"gs", "-sDEVICE=display", "-dDisplayFormat=" + std::to_string(kDisplayFormat)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    instance.SetInitialised();  // gsapi_exit is due even when the arguments fail
    int nCode = gsapi_init_with_args(instance.Get(), static_cast<int>(argv.size()), argv.data());
    const int nExit = instance.Exit();
    if (nCode == gs_error_Quit) nCode = 0;
    const bool bOk = nCode == 0 && nExit == 0 && session.error.empty() && !session.bReaderGone;
    pStream->Finish(bOk);
    if (bOk) return RenderEnd::kRendered;
    if (session.bReaderGone) return RenderEnd::kStopped;
    *pError = !session.error.empty() ? "Ghostscript's output could not be printed: " + session.error
                                     : "Ghostscript could not render the document";
    return RenderEnd::kFailed;
}
