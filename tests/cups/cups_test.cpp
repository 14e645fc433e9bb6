// Printing through CUPS's own tools: the PPD passes cupstestppd, and cupsfilter runs the PPD's
// filter chain (pdftopdf, then our pdftokelvane with Ghostscript and printfilter) on a PDF that
// Debian ships. The output is read back by libcups's reader and by prnview.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/sample_models.h"
#include "tests/support/stream_readback.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const char* const kTestPdf = "/usr/share/cups/data/default-testpage.pdf";

// A CUPS filter folder and every sample model installed inside the build tree (<root>/<model>/bin,
// its PPD <root>/<model>.ppd made by make_ppd for that folder). cupsfilter runs only filters
// whose folders nobody else can write, so everything here is made 0755.
class CupsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = std::string(KV_CUPS_TEST_ROOT) + "/" + std::to_string(getpid());
        fs::create_directories(root + "/serverbin/filter");
        fs::create_directories(root + "/tmp");
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter")) {
            fs::create_symlink(entry.path(), root + "/serverbin/filter/" + entry.path().filename().string());
        }
        fs::copy_file(PDFTOKELVANE_BINARY, root + "/serverbin/filter/pdftokelvane");
        for (const SampleModel& sample : SampleModels()) {
            const std::string model = sample.pszModel, bin = root + "/" + model + "/bin";
            fs::create_directories(bin + "/inf");
            fs::create_symlink(PRINTFILTER_BINARY, bin + "/printfilter");
            fs::create_symlink(KVRENDER_BINARY, bin + "/kvrender");
            for (const std::string& name : {std::string("paperinfij2"), std::string("ImagingArea"), std::string("PaperDimension"),
                                            "kv" + model + "func", "kv" + model + "rc", "kv" + model + "desc"}) {
                fs::copy_file(std::string(KV_SOURCE_DIR) + "/model/" + model + "/" + name, bin + "/inf/" + name);
            }
            const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {model, bin + "/inf", bin});
            EXPECT_EQ(ppd.nExitStatus, 0) << ppd.err;
            WriteFile(root + "/" + model + ".ppd", ppd.out);
            for (const std::string& folder : {root + "/" + model, bin, bin + "/inf"}) chmod(folder.c_str(), 0755);
        }
        WriteFile(root + "/cups-files.conf", "ServerBin " + root + "/serverbin\nTempDir " + root + "/tmp\n");
        for (const char* pszFolder : {"", "/serverbin", "/serverbin/filter", "/tmp"}) {
            chmod((root + pszFolder).c_str(), 0755);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    void SetUp() override {
        struct stat info {};
        if (stat(kTestPdf, &info) != 0 || stat("/usr/sbin/cupsfilter", &info) != 0) {
            GTEST_SKIP() << "cupsfilter or " << kTestPdf << " is not installed";
        }
    }

    // Runs cupsfilter with the options and the model's PPD; returns its result and, in *pPages,
    // what libcups reads.
    ProcessResult Print(const std::vector<std::string>& options, std::vector<RasterPage>* pPages, PrinterStream* pStream,
                        const std::string& model = "kc350") {
        std::vector<std::string> args = {"-e", "-c", root + "/cups-files.conf", "-p", root + "/" + model + ".ppd",
                                         "-m", "printer/foo", "-t", "Test \"page\"", "-U", "alice"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kTestPdf);
        const ProcessResult result = RunProcess("/usr/sbin/cupsfilter", args);
        if (result.nExitStatus == 0) {
            *pStream = SplitPrinterStream(result.out);
            EXPECT_TRUE(pStream->bValid) << pStream->error;
            std::string error;
            EXPECT_TRUE(ReadPwgPages(pStream->raster, pPages, &error)) << error;
            WriteFile(root + "/tmp/job.prn", result.out);
            const ProcessResult inspect = RunProcess(PRNVIEW_BINARY, {root + "/tmp/job.prn"});
            EXPECT_EQ(inspect.nExitStatus, 0) << inspect.err;
            fs::remove(root + "/tmp/job.prn");
        }
        return result;
    }

    static bool Has(const std::string& header, const std::string& line) {
        return header.find("\n" + line + "\n") != std::string::npos;
    }

    static std::string root;
};

std::string CupsTest::root;

// The lines of a PPD that start with prefix.
std::vector<std::string> PpdLines(const std::string& ppd, const std::string& prefix) {
    std::vector<std::string> lines;
    for (size_t nAt = ppd.find("\n" + prefix); nAt != std::string::npos; nAt = ppd.find("\n" + prefix, nAt + 1)) {
        lines.push_back(ppd.substr(nAt + 1, ppd.find('\n', nAt + 1) - nAt - 1));
    }
    return lines;
}

TEST_F(CupsTest, EveryModelsPpdPassesCupstestppdAndOffersWhatTheModelHas) {
    EXPECT_EQ(ModelFolders(std::string(KV_SOURCE_DIR) + "/model"), SampleModelNames())
        << "every folder under model/ needs a row in SampleModels() (tests/support/sample_models.h)";
    for (const SampleModel& sample : SampleModels()) {
        SCOPED_TRACE(sample.pszModel);
        const std::string path = root + "/" + sample.pszModel + ".ppd";
        const ProcessResult check = RunProcess("/usr/bin/cupstestppd", {"-I", "filters", path});
        EXPECT_EQ(check.nExitStatus, 0) << check.out;
        EXPECT_NE(check.out.find("PASS"), std::string::npos) << check.out;
        const std::string ppd = ReadFile(path);
        EXPECT_EQ(PpdLines(ppd, "*ModelName:"), std::vector<std::string>{"*ModelName: \"" + std::string(sample.pszName) + "\""});
        EXPECT_EQ(PpdLines(ppd, "*KVModelFolder:"), std::vector<std::string>{"*KVModelFolder: \"" + root + "/" + sample.pszModel + "/bin\""});
        EXPECT_EQ(PpdLines(ppd, "*ColorDevice:"), std::vector<std::string>{sample.bColor ? "*ColorDevice: True" : "*ColorDevice: False"});
        EXPECT_EQ(PpdLines(ppd, "*OpenUI *ColorModel").size(), sample.bColor ? 1u : 0u);
        EXPECT_EQ(PpdLines(ppd, "*Duplex DuplexNoTumble").size(), sample.bDuplex ? 1u : 0u);
        EXPECT_EQ(PpdLines(ppd, "*Duplex DuplexTumble").size(), sample.bDuplex ? 1u : 0u);
        // An option is offered where the model has a choice to make: colour settings and
        // special red on a colour model, Duplex where there is a duplex unit.
        EXPECT_EQ(PpdLines(ppd, "*OpenUI *Duplex/").size(), sample.bDuplex ? 1u : 0u);
        EXPECT_EQ(PpdLines(ppd, "*OpenUI *KVColorMatching/").size(), sample.bColor ? 1u : 0u);
        EXPECT_EQ(PpdLines(ppd, "*OpenUI *KVSpecialRed/").size(), sample.bColor ? 1u : 0u);
        EXPECT_EQ(PpdLines(ppd, "*DefaultPageSize:"), std::vector<std::string>{"*DefaultPageSize: " + std::string(sample.pszDefaultSize)});
        for (const std::string& slot : sample.slots) EXPECT_EQ(PpdLines(ppd, "*InputSlot " + slot + "/").size(), 1u) << slot;
        for (const std::string& slot : sample.otherSlots) EXPECT_EQ(PpdLines(ppd, "*InputSlot " + slot + "/").size(), 0u) << slot;
    }
}

// Each model prints a job without options on its default paper, in colour or in grey as it can;
// a monochrome model prints grey also when the job asks for colour.
TEST_F(CupsTest, EveryModelPrintsOnItsDefaultPaperInItsColours) {
    for (const SampleModel& sample : SampleModels()) {
        for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-o", "print-color-mode=color"}}) {
            SCOPED_TRACE(std::string(sample.pszModel) + (options.empty() ? "" : " " + options[1]));
            std::vector<RasterPage> pages;
            PrinterStream stream;
            const ProcessResult result = Print(options, &pages, &stream, sample.pszModel);
            ASSERT_EQ(result.nExitStatus, 0) << result.err;
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pages[0].nWidth, sample.nWidth);
            EXPECT_EQ(pages[0].nHeight, sample.nHeight);
            EXPECT_EQ(pages[0].nBitsPerPixel, sample.bColor ? 24u : 8u);
            EXPECT_TRUE(Has(stream.pjlHeader, "@PJL SET PAPER=" + std::string(sample.pszPaperPjl))) << stream.pjlHeader;
            EXPECT_EQ(Has(stream.pjlHeader, "@PJL SET RENDERMODE=GRAYSCALE"), !sample.bColor) << stream.pjlHeader;
        }
    }
}

// Special red is a colour model's: asked of the monochrome model, whose PPD does not offer it,
// it is ignored as any option the PPD lacks, and the printer is told it is off.
TEST_F(CupsTest, SpecialRedIsIgnoredByTheMonochromeModel) {
    for (const char* pszModel : {"kc350", "km200"}) {
        SCOPED_TRACE(pszModel);
        std::vector<RasterPage> pages;
        PrinterStream stream;
        const ProcessResult result = Print({"-o", "KVSpecialRed=Recommend"}, &pages, &stream, pszModel);
        ASSERT_EQ(result.nExitStatus, 0) << result.err;
        EXPECT_EQ(pages.size(), 1u);
        const bool bColor = std::string(pszModel) == "kc350";
        EXPECT_TRUE(Has(stream.pjlHeader, bColor ? "@PJL SET SPECIALREDMODE=RECOMMEND" : "@PJL SET SPECIALREDMODE=OFF"))
            << stream.pjlHeader;
    }
}

TEST_F(CupsTest, LetterGreyTwoCopies) {
    std::vector<RasterPage> pages;
    PrinterStream stream;
    const ProcessResult result = Print({"-n", "2", "-o", "PageSize=Letter", "-o", "ColorModel=Gray"}, &pages, &stream);
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].nWidth, 5100u);
    EXPECT_EQ(pages[0].nHeight, 6600u);
    EXPECT_EQ(pages[0].nBitsPerPixel, 8u);
    EXPECT_EQ(pages[0].pixels, pages[1].pixels);
    for (const char* pszLine : {"@PJL SET PAPER=LETTER", "@PJL SET RENDERMODE=GRAYSCALE", "@PJL SET USERNAME=\"alice\"",
                                "@PJL SET JOBNAME=\"Test page\""}) {
        EXPECT_TRUE(Has(stream.pjlHeader, pszLine)) << pszLine << "\n" << stream.pjlHeader;
    }
}

TEST_F(CupsTest, A4ColourWithTheModelsOwnOptions) {
    std::vector<RasterPage> pages;
    PrinterStream stream;
    const ProcessResult result = Print({"-o", "MediaType=Thick", "-o", "Duplex=DuplexNoTumble", "-o", "KVResolution=Fine",
                                        "-o", "KVColorMatching=Normal", "-o", "Brightness=-5", "-o", "InputSlot=Tray2"},
                                       &pages, &stream);
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].nWidth, 4961u);
    EXPECT_EQ(pages[0].nHeight, 7016u);
    EXPECT_EQ(pages[0].nBitsPerPixel, 24u);
    for (const char* pszLine : {"@PJL SET PAPER=A4", "@PJL SET MEDIATYPE=THICK", "@PJL SET DUPLEX=ON",
                                "@PJL SET BINDING=LONGEDGE", "@PJL SET APTMODE=ON", "@PJL SET COLORMODE=NORMAL",
                                "@PJL SET BRIGHTNESS=-5", "@PJL SET SOURCETRAY=TRAY2"}) {
        EXPECT_TRUE(Has(stream.pjlHeader, pszLine)) << pszLine << "\n" << stream.pjlHeader;
    }
}

TEST_F(CupsTest, ValueOutsideTheModelsRangeFailsTheJob) {
    std::vector<RasterPage> pages;
    PrinterStream stream;
    const ProcessResult result = Print({"-o", "Brightness=50", "-o", "job-uuid=x\ny"}, &pages, &stream);
    EXPECT_NE(result.nExitStatus, 0);
    EXPECT_NE(result.err.find("ERROR: Brightness=50 is outside -20 to 20 on this printer"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(root + "/tmp"));
}

// Processes whose command line names folder: what a job could leave running.
std::vector<std::string> ProcessesNaming(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFile(entry.path() / "cmdline");
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (cmdline.find(folder) != std::string::npos) found.push_back(pid + ": " + cmdline);
    }
    return found;
}

// A cancel while uncollated copies print, with the document on standard input as CUPS passes
// it: the stream ends in order with whole pages, and no process or file of the job is left
// (the copy of the document, the job's settings, Ghostscript and printfilter).
TEST_F(CupsTest, CancelledJobLeavesNothingBehind) {
    TempDir tmp;
    chmod(tmp.path().c_str(), 0700);
    RunningProcess filter(PDFTOKELVANE_BINARY, {"7", "bob", "cancel me", "3", ""},
                          {.env = {{"PPD", root + "/kc350.ppd"}, {"TMPDIR", tmp.path()}}});
    filter.Write(ReadFile(kTestPdf));
    filter.CloseInput();
    // Cancel once printfilter has started printing: its header reaches standard output first.
    for (int i = 0; i < 500 && filter.Output().find("ENTER LANGUAGE") == std::string::npos; ++i) usleep(10000);
    EXPECT_FALSE(ProcessesNaming(tmp.path()).empty()) << "the job's children name its folder";
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();  // returns only once every child closed the output
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    const PrinterStream stream = SplitStreamOfCancelledJob(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    EXPECT_EQ(stream.trailer.rfind("\033%-12345X@PJL EOJ", 0), 0u);
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_LE(pages.size(), 3u);
    for (const RasterPage& page : pages) {
        EXPECT_EQ(page.nHeight, 7016u);
        EXPECT_EQ(page.pixels.size(), size_t{page.nHeight} * page.nBytesPerLine);
    }
    for (int i = 0; i < 100 && !ProcessesNaming(tmp.path()).empty(); ++i) usleep(20000);
    EXPECT_EQ(ProcessesNaming(tmp.path()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// printfilter ending early (here: the printer connection went away) ends the whole job at
// once, with printfilter's failure as the message, not Ghostscript's, which only stopped for it.
TEST_F(CupsTest, PrintfilterEndingEarlyEndsTheJobPromptly) {
    TempDir tmp;
    const ProcessResult result =
        RunProcess(PDFTOKELVANE_BINARY, {"8", "bob", "no printer", "2", "", kTestPdf},
                   {.env = {{"PPD", root + "/kc350.ppd"}, {"TMPDIR", tmp.path()}},
                    .shellPrefix = "exec 1> >(head -c 100 > /dev/null);"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_NE(result.err.find("ERROR: printfilter could not print the job"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Ghostscript could not"), std::string::npos) << result.err;
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
