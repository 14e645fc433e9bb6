// kvrender against the PPM pipeline it replaces in both doors: for the bench documents and
// the grey, blank-skipping, copies, page-plan and grey-page variants, its stream is byte for
// byte what printfilter makes of Ghostscript's ppmraw pages of the same rendering (the relay
// putting in the plan's white pages and making the grey pages grey as the Printer Application
// did). And how it ends: cancelled, with a document Ghostscript cannot read, with a wrong
// command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job/child_process.h"
#include "job/page_plan.h"
#include "job/ppm_renderer.h"
#include "render/render_status.h"
#include "tests/support/page_relay.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kModel = std::string(KV_SOURCE_DIR) + "/model/kc350";

// The bench documents, made once for the suite.
class Documents {
public:
    Documents() {
        const testing_support::ProcessResult made =
            testing_support::RunProcess("/bin/bash", {std::string(KV_SOURCE_DIR) + "/tools/bench-documents", dir_.path()});
        error_ = made.nExitStatus == 0 ? "" : "tools/bench-documents failed: " + made.err;
    }
    std::string Path(const std::string& name) const { return dir_ / name; }
    const std::string& Error() const { return error_; }

private:
    TempDir dir_;
    std::string error_;
};

const Documents& BenchDocuments() {
    static const Documents documents;
    return documents;
}

std::pair<int, int> A4Pixels() {
    std::istringstream paper(ReadFile(kModel + "/paperinfij2"));
    std::string line;
    while (std::getline(paper, line)) {
        if (line.rfind("A4:", 0) != 0) continue;
        std::istringstream numbers(line.substr(3));
        int nWidth = 0, nHeight = 0;
        numbers >> nWidth >> nHeight;
        return {nWidth, nHeight};
    }
    return {0, 0};
}

// The model's stored settings with some changed.
std::string RcFile(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::string rc = ReadFile(kModel + "/kvkc350rc");
    for (const auto& [key, value] : changes) {
        const size_t nAt = rc.find("\n" + key + "=");
        if (nAt == std::string::npos) return "";
        const size_t nEnd = rc.find('\n', nAt + 1);
        rc.replace(nAt + 1, nEnd - nAt - 1, key + "=" + value);
    }
    return rc;
}

// The same environment for both: printfilter's job names and nothing of the test's own.
std::vector<std::string> JobEnvironment(const TempDir& dir) {
    return {"PATH=/usr/bin:/bin", "TITLE=bench page", "OWNER=tester", "TMPDIR=" + dir.path()};
}

int WaitFor(pid_t pid) {
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

// What the doors printed before kvrender: Ghostscript's ppmraw pages relayed into printfilter,
// with the plan's white pages put in by the relay, and the pages of a colour override made grey
// by it row by row as the Printer Application made them grey.
std::string PrintThroughPpm(const RenderJob& job, const TempDir& dir, std::string* pError) {
    std::vector<std::string> gs = PpmRendererCommand(job.nWidth, job.nHeight);
    gs.insert(gs.end(), job.pageArguments.begin(), job.pageArguments.end());
    ChildOutput rendered;
    int nError = 0;
    if (!rendered.Start(gs, JobEnvironment(dir), &nError)) {
        *pError = "Ghostscript did not start";
        return "";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const std::string outPath = dir / "ppm-pipeline.prn";
    const int nOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t filter = SpawnChild({PRINTFILTER_BINARY, "-pi", job.paperInfoPath, "-rc", job.rcPath}, JobEnvironment(dir), fds[0],
                                    nOut, -1, &nError);
    close(fds[0]);
    close(nOut);
    static const volatile sig_atomic_t bNever = 0;
    const RelayResult relay = RelayPages(
        rendered.Output(), fds[1], static_cast<unsigned>(job.nWidth), static_cast<unsigned>(job.nHeight), [](uint64_t) {},
        &bNever, job.whitePages, job.greyPages);
    close(fds[1]);
    const int nFilter = filter > 0 ? WaitFor(filter) : -1;
    const int nGs = rendered.Stop(false);
    if (relay.end != RelayEnd::kInputEnded || nFilter != 0 || nGs != 0) {
        *pError = "the PPM pipeline failed: " + relay.error;
        return "";
    }
    return ReadFile(outPath);
}

std::string PrintWithKvrender(const RenderJob& job, const TempDir& dir, std::string* pError) {
    std::vector<std::string> command = KvrenderCommand(job);
    command[0] = KVRENDER_BINARY;
    const std::string outPath = dir / "kvrender.prn";
    const int nOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nError = 0;
    const pid_t pid = SpawnChild(command, JobEnvironment(dir), -1, nOut, -1, &nError);
    close(nOut);
    const int nStatus = pid > 0 ? WaitFor(pid) : -1;
    if (nStatus != 0) {
        *pError = "kvrender failed with status " + std::to_string(nStatus);
        return "";
    }
    return ReadFile(outPath);
}

struct IdentityCase {
    const char* pszName;
    const char* pszDocument;
    int nDocumentPages;
    std::vector<std::pair<std::string, std::string>> settings;  // rc changes
    bool bPlanned = false;  // rendered copy by copy in the page plan's order
    CopyRequest copies;     // for a planned job (nPages from the document)
    size_t nPagesPrinted;   // pages in the stream
    std::vector<bool> grey = {};  // output pages (white ones included) made grey
};

bool IsGreyPixels(const std::vector<uint8_t>& rgb) {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (rgb[i] != rgb[i + 1] || rgb[i] != rgb[i + 2]) return false;
    }
    return true;
}

void PrintTo(const IdentityCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class KvrenderIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(KvrenderIdentity, StreamIsWhatPrintfilterMakesOfTheSamePpmPages) {
    const IdentityCase& c = GetParam();
    ASSERT_EQ(BenchDocuments().Error(), "");
    TempDir dir;
    const auto [nWidth, nHeight] = A4Pixels();
    ASSERT_GT(nWidth, 0);
    const std::string rc = RcFile(c.settings);
    ASSERT_FALSE(rc.empty());
    WriteFile(dir / "job.rc", rc);

    RenderJob job;
    job.binFolder = "(unused)";
    job.paperInfoPath = kModel + "/paperinfij2";
    job.rcPath = dir / "job.rc";
    job.nWidth = nWidth;
    job.nHeight = nHeight;
    job.greyPages = c.grey;
    const std::string document = BenchDocuments().Path(c.pszDocument);
    size_t nOutputPages = static_cast<size_t>(c.nDocumentPages);
    if (c.bPlanned) {
        CopyRequest copies = c.copies;
        copies.nPages = c.nDocumentPages;
        const JobPlan plan = PlanJob(copies);
        job.whitePages = WhitePages(plan);
        job.pageArguments = RenderArguments(plan, document);
        nOutputPages = job.whitePages.size();
    } else {
        job.pageArguments = {"-f", document};
    }

    std::string error;
    const std::string expected = PrintThroughPpm(job, dir, &error);
    ASSERT_FALSE(expected.empty()) << error;
    const std::string got = PrintWithKvrender(job, dir, &error);
    ASSERT_FALSE(got.empty()) << error;
    EXPECT_TRUE(got == expected) << "kvrender wrote " << got.size() << " bytes, the PPM pipeline " << expected.size();

    // And what the printer gets is what it should be, read back with zlib and libcups.
    const testing_support::PrinterStream stream = testing_support::SplitPrinterStream(got);
    ASSERT_TRUE(stream.bValid) << stream.error;
    std::vector<testing_support::RasterPage> pages;
    ASSERT_TRUE(testing_support::ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_EQ(pages.size(), c.nPagesPrinted);

    // Printed in kvrender's order, a colour job's pages listed grey are grey and the others keep
    // their colour.
    if (c.grey.empty() || pages.size() != nOutputPages) return;
    bool bColourLeft = false;
    for (size_t n = 0; n < pages.size(); ++n) {
        ASSERT_EQ(pages[n].nNumColors, 3u);
        const bool bGrey = IsGreyPixels(pages[n].pixels);
        if (n < c.grey.size() && c.grey[n]) {
            EXPECT_TRUE(bGrey) << "page " << n;
        }
        bColourLeft = bColourLeft || !bGrey;
    }
    EXPECT_TRUE(bColourLeft);
}

INSTANTIATE_TEST_SUITE_P(
    BenchDocuments, KvrenderIdentity,
    testing::Values(
        IdentityCase{"Text", "text.pdf", 10, {}, false, {}, 10},
        IdentityCase{"Colour", "colour.pdf", 3, {}, false, {}, 3},
        IdentityCase{"Photo", "photo.pdf", 1, {}, false, {}, 1},
        IdentityCase{"GreyText", "text.pdf", 10, {{"KVMonoColor", "Mono"}}, false, {}, 10},
        IdentityCase{"GreyPhoto", "photo.pdf", 1, {{"KVMonoColor", "Mono"}}, false, {}, 1},
        IdentityCase{"SkipBlank", "blanks.pdf", 3, {{"KVSkipBlank", "ON"}}, false, {}, 2},
        IdentityCase{"UncollatedCopiesByPrintfilter", "colour.pdf", 3, {{"Copies", "2"}}, false, {}, 6},
        IdentityCase{"TwoSidedReverseCollatedCopies", "colour.pdf", 3, {{"KVDuplex", "DuplexNoTumble"}}, true,
                     {.nCopies = 2, .bCollate = true, .bDuplex = true, .bReverse = true}, 8},
        IdentityCase{"TwoSidedUncollatedCopiesOfOnePage", "photo.pdf", 1, {{"KVDuplex", "DuplexNoTumble"}, {"KVMonoColor", "Mono"}},
                     true, {.nCopies = 2, .bCollate = false, .bDuplex = true}, 3},
        // Pages whose colour mode an override makes monochrome: kvrender makes them grey.
        IdentityCase{"GreyPagesOfAColourDocument", "colour.pdf", 3, {}, false, {}, 3, {true, false, true}},
        IdentityCase{"GreyPagesWithCopiesByPrintfilter", "colour.pdf", 3, {{"Copies", "2"}}, false, {}, 6, {false, true}},
        IdentityCase{"GreyPagesAmongTheWhiteBacksOfTwoSidedCopies", "colour.pdf", 3, {{"KVDuplex", "DuplexNoTumble"}}, true,
                     {.nCopies = 2, .bCollate = true, .bDuplex = true, .bReverse = true}, 8,
                     {true, true, false, true, true, false, true, true}},
        IdentityCase{"GreyCopyOfAPhotoAfterItsWhiteBack", "photo.pdf", 1, {{"KVDuplex", "DuplexNoTumble"}}, true,
                     {.nCopies = 2, .bCollate = false, .bDuplex = true}, 3, {false, true, true}}),
    [](const testing::TestParamInfo<IdentityCase>& param) { return std::string(param.param.pszName); });

// SIGTERM in the middle of the job ends it in order, as printfilter's own cancel does: whole
// pages, or the zeros that end a page cut short, then the end of the stream and the trailer.
TEST(KvrenderTest, SigtermInTheMiddleEndsTheStreamInOrder) {
    ASSERT_EQ(BenchDocuments().Error(), "");
    TempDir dir;
    const auto [nWidth, nHeight] = A4Pixels();
    RenderJob job{.binFolder = "", .paperInfoPath = kModel + "/paperinfij2", .rcPath = kModel + "/kvkc350rc", .nWidth = nWidth,
                  .nHeight = nHeight, .whitePages = {}, .nReportCopies = 1,
                  .pageArguments = {"-f", BenchDocuments().Path("text.pdf")}};
    std::vector<std::string> command = KvrenderCommand(job);
    testing_support::RunningProcess kvrender(KVRENDER_BINARY, std::vector<std::string>(command.begin() + 1, command.end()),
                                             {.env = {{"TMPDIR", dir.path()}, {"TITLE", "cancelled"}},
                                              .nSlowReadBytes = 65536,
                                              .nSlowReadPauseMs = 5});
    // Once the first page's bytes are on their way, the job is in its middle.
    for (int i = 0; i < 600 && kvrender.Output().size() < 4096; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(kvrender.Output().size(), 4096u);
    kvrender.Signal(SIGTERM);
    const testing_support::ProcessResult result = kvrender.Finish();
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    const testing_support::PrinterStream stream = testing_support::SplitStreamOfCancelledJob(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    EXPECT_EQ(stream.trailer.rfind("\033%-12345X@PJL EOJ", 0), 0u);
    std::vector<testing_support::RasterPage> pages;
    std::string error;
    ASSERT_TRUE(testing_support::ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_LT(pages.size(), 10u);
    EXPECT_EQ(result.err.find("Ghostscript"), std::string::npos) << result.err;  // stopped, not failed
}

// A document Ghostscript fails on is kvrender's own exit status and message, so a door can tell
// it from printfilter's failures; a PDF Ghostscript reads as having no pages is printfilter's
// "no pages", as it was when Ghostscript's pages went through a pipe.
TEST(KvrenderTest, DocumentsWithoutPagesEndWithTheRightStatusAndMessage) {
    TempDir dir;
    WriteFile(dir / "error.ps", "%!PS\n/undefined-procedure-of-this-test load exec showpage\n");
    WriteFile(dir / "broken.pdf", "%PDF-1.4\nthis is no PDF at all\n");
    const struct {
        const char* pszFile;
        int nStatus;
        const char* pszMessage;
    } cases[] = {{"error.ps", kRenderFailedStatus, "ERROR: Ghostscript could not render the document"},
                 {"broken.pdf", 1, "ERROR: No pages found!"}};
    const auto [nWidth, nHeight] = A4Pixels();
    for (const auto& c : cases) {
        RenderJob job{.binFolder = "", .paperInfoPath = kModel + "/paperinfij2", .rcPath = kModel + "/kvkc350rc", .nWidth = nWidth,
                      .nHeight = nHeight, .whitePages = {}, .nReportCopies = 0, .pageArguments = {"-f", dir / c.pszFile}};
        std::vector<std::string> command = KvrenderCommand(job);
        const testing_support::ProcessResult result =
            testing_support::RunProcess(KVRENDER_BINARY, std::vector<std::string>(command.begin() + 1, command.end()));
        EXPECT_EQ(result.nExitStatus, c.nStatus) << c.pszFile << ": " << result.err;
        EXPECT_NE(result.err.find(c.pszMessage), std::string::npos) << c.pszFile << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << c.pszFile;
    }
}

TEST(KvrenderTest, AWrongCommandLineIsAUsageError) {
    const std::string rc = kModel + "/kvkc350rc", paper = kModel + "/paperinfij2";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-pi", paper, "-rc", rc},                               // no Ghostscript arguments
             {"-pi", paper, "-rc", rc, "--"},                         // none after "--"
             {"-pi", paper, "-rc", rc, "-white", "1,x", "--", "f"},   // a page that is no number
             {"-pi", paper, "-rc", rc, "-grey", "2,,3", "--", "f"},   // an empty one
             {"-pi", paper, "-rc", rc, "-grey", "1000001", "--", "f"}, // past the limit
             {"-pi", paper, "-rc", rc, "-pages", "0", "--", "f"},     // no copies
             {"-pi", paper, "-rc", rc, "-frobnicate", "1", "--", "f"}}) {
        const testing_support::ProcessResult result = testing_support::RunProcess(KVRENDER_BINARY, args);
        EXPECT_EQ(result.nExitStatus, 2) << result.err;
        EXPECT_NE(result.err.find("Usage: kvrender"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

}  // namespace
