// kvrender: prints a PDF or PostScript document for a model in one process. Ghostscript runs as
// a library and renders the pages band by band; printfilter's own engine turns them into the
// printer's stream on standard output. The bytes are those of printfilter given Ghostscript's
// ppmraw pages, without a hundred megabytes a page going through pipes.
// Usage: kvrender -pi PAPERINFO -rc RCFILE [-white N,...] [-grey N,...] [-pages COPIES] -- GHOSTSCRIPT-ARGS...
// Exit status: printfilter's, or 20 when Ghostscript failed (after printing what it rendered).
//   -white   output pages (from 0) that are white pages written here, not rendered ones
//   -grey    output pages (from 0) made grey here as they are rendered, as printfilter makes a
//            grey job's pages (a page whose colour mode is overridden); a white page stays white
//   -pages   say "PAGE: n COPIES" on standard error once each rendered page has been read
// The Ghostscript arguments name the document and the page selection; the device, the output
// and the page size are this program's. A page Ghostscript could not draw or find (a damaged
// document) gets "DRAWFAILED: n" on standard error, n counting the pages it was asked for.
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "render/band_stream.h"
#include "filter/cancellation.h"
#include "filter/command_line.h"
#include "render/ghostscript_display.h"
#include "filter/job_loop.h"
#include "filter/job_settings.h"
#include "render/render_status.h"

namespace {

constexpr int kUsageError = 2;

struct RenderOptions {
    std::vector<std::string> filterArgs = {"kvrender"};  // what printfilter's parser takes
    std::vector<bool> whitePages;
    std::vector<bool> greyPages;
    int nReportCopies = 0;  // 0: no PAGE: lines
    std::vector<std::string> ghostscriptArgs;
};

// A list of output pages from 0 ("0,3,4"): pPages[n] becomes true for each.
bool ParsePageList(const char* pszList, std::vector<bool>* pPages) {
    const char* p = pszList;
    while (*p != '\0') {
        char* pEnd = nullptr;
        errno = 0;
        const unsigned long nPage = std::strtoul(p, &pEnd, 10);
        if (pEnd == p || errno != 0 || nPage > 1000000 || (*pEnd != ',' && *pEnd != '\0')) return false;
        if (pPages->size() <= nPage) pPages->resize(nPage + 1, false);
        (*pPages)[nPage] = true;
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    return true;
}

bool ParseArguments(int argc, char** argv, RenderOptions* pOptions) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* pszValue = argv[++i];
        if (option == "-pi" || option == "-rc") {
            pOptions->filterArgs.push_back(option);
            pOptions->filterArgs.push_back(pszValue);
        } else if (option == "-white") {
            if (!ParsePageList(pszValue, &pOptions->whitePages)) return false;
        } else if (option == "-grey") {
            if (!ParsePageList(pszValue, &pOptions->greyPages)) return false;
        } else if (option == "-pages") {
            char* pEnd = nullptr;
            const long nCopies = std::strtol(pszValue, &pEnd, 10);
            if (*pszValue == '\0' || *pEnd != '\0' || nCopies < 1 || nCopies > 1000000) return false;
            pOptions->nReportCopies = static_cast<int>(nCopies);
        } else {
            return false;
        }
    }
    if (i >= argc) return false;
    pOptions->ghostscriptArgs.assign(argv + i + 1, argv + argc);
    return !pOptions->ghostscriptArgs.empty();
}

int Run(int argc, char** argv) {
    RenderOptions options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fputs("Usage: kvrender -pi PAPERINFO -rc RCFILE [-white N,...] [-grey N,...] [-pages COPIES] -- GHOSTSCRIPT-ARGS...\n",
                   stderr);
        return kUsageError;
    }
    std::vector<char*> filterArgv;
    for (std::string& arg : options.filterArgs) filterArgv.push_back(arg.data());
    JobSettings settings{};
    if (int nResult = ParseCommandLine(static_cast<int>(filterArgv.size()), filterArgv.data(), &settings)) return nResult;
    if (uint32_t nResult = LoadJobSettings(&settings)) return static_cast<int>(nResult);

    uint64_t nPrinted = 0;
    const std::vector<bool> white = options.whitePages;
    BandStream stream(static_cast<unsigned>(settings.nPixelWidth), static_cast<unsigned>(settings.nPixelHeight), white,
                      options.greyPages,
                      [&](uint64_t nPage) {
                          if (options.nReportCopies == 0 || (nPage < white.size() && white[nPage])) return;
                          std::fprintf(stderr, "PAGE: %llu %d\n", static_cast<unsigned long long>(++nPrinted),
                                       options.nReportCopies);
                      });
    // A cancel the job loop ignores (between pages) still ends the job after the pages printed.
    RecordIgnoredCancels();
    settings.pInputFile = stream.Reader({.requested = [] { return CancelRequested(); },
                                         .ignored = [] { return CancelIgnored(); },
                                         .endPage = [] { OnTerminate(SIGTERM); }});
    if (settings.pInputFile == nullptr) {
        std::fputs("ERROR: Cannot set up the rendered pages' stream\n", stderr);
        return 1;
    }

    // The renderer's thread takes no signals: SIGTERM is the job loop's, which ends the job in
    // order and then closes the stream, which stops the renderer.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    RenderEnd rendered = RenderEnd::kFailed;
    std::string renderError;
    std::thread renderer([&] {
        rendered = RenderIntoStream(options.ghostscriptArgs, static_cast<unsigned>(settings.nPixelWidth),
                                     static_cast<unsigned>(settings.nPixelHeight), &stream, &renderError);
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const int nStatus = RunJob(&settings);
    stream.CloseReader();
    if (CancelRequested() || CancelIgnored()) {
        // The stream has been ended in order. Ghostscript stops at its next band, which may come
        // only once it has read the whole of a page's description: the job need not wait for
        // that (its scratch files are unlinked as they are made).
        std::fflush(nullptr);
        std::_Exit(nStatus);
    }
    renderer.join();
    // Ghostscript stopped because the job ended (a failed printer) is no fault of its own.
    if (rendered != RenderEnd::kFailed) return nStatus;
    std::fprintf(stderr, "ERROR: %s\n", renderError.c_str());
    return kRenderFailedStatus;
}

}  // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    // A printer connection that goes away is a failed job, reported by the job loop.
    std::signal(SIGPIPE, SIG_IGN);
    return Run(argc, argv);
}
