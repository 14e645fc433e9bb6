// Printing through CUPS's own tools: the PPD passes cupstestppd, and cupsfilter runs the PPD's
// filter chain (pdftopdf, then our pdftokelvane with Ghostscript and printfilter) on a PDF that
// Debian ships. The output is read back by libcups's reader and by prnview.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "filter_fixture.h"
#include "stream_readback.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Builds a private CUPS tree once for the whole suite and runs the print chain inside it, so the
// tests share one PPD, one configuration file and one temporary folder. Most printing tests go
// through Print, which runs cupsfilter and, when that succeeds, splits the output into PJL and
// raster for the test to inspect. The cancel test starts the filter directly, because it has to
// signal it in mid-job. Two further tests check the committed PPD itself. The checks for an empty
// temporary folder rely on each run removing its own files.
const char* const kTestPdf = "/usr/share/cups/data/default-testpage.pdf";

// A CUPS filter folder and an installed model inside the build tree. cupsfilter runs only
// filters whose folders nobody else can write, so everything here is made 0755.
class CupsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps two runs of this binary in the same build tree from sharing a
        // folder.
        root = std::string(KV_CUPS_TEST_ROOT) + "/" + std::to_string(getpid());
        fs::create_directories(root + "/serverbin/filter");
        fs::create_directories(root + "/bin/inf");
        fs::create_directories(root + "/tmp");
        // ServerBin replaces the system's filter folder as a whole, so the installed filters are
        // linked in for the rest of the chain to be found.
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/filter")) {
            fs::create_symlink(entry.path(), root + "/serverbin/filter/" + entry.path().filename().string());
        }
        fs::copy_file(PDFTOKELVANE_BINARY, root + "/serverbin/filter/pdftokelvane");
        fs::create_symlink(PRINTFILTER_BINARY, root + "/bin/printfilter");
        for (const char* pszName : {"paperinfij2", "ImagingArea", "PaperDimension", "kvkc350func", "kvkc350rc"}) {
            fs::copy_file(std::string(KV_SOURCE_DIR) + "/model/kc350/" + pszName, root + "/bin/inf/" + pszName);
        }
        // The generator writes the PPD to standard output. Its last argument is this tree's bin
        // folder, where printfilter was just linked, and not the installed path.
        const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {"kc350", root + "/bin/inf", root + "/bin"});
        WriteFile(root + "/kc350.ppd", ppd.out);
        WriteFile(root + "/cups-files.conf", "ServerBin " + root + "/serverbin\nTempDir " + root + "/tmp\n");
        // The empty string stands for root itself. Setting the modes explicitly makes them
        // independent of the umask: with 0002, new folders would be 0775 and writable by the
        // group.
        for (const char* pszFolder : {"", "/serverbin", "/serverbin/filter", "/bin", "/bin/inf", "/tmp"}) {
            chmod((root + pszFolder).c_str(), 0755);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    void SetUp() override {
        struct stat info {};
        // Skips every test of the fixture, including those that never call cupsfilter. Only stat's
        // return value matters; info is a throwaway.
        if (stat(kTestPdf, &info) != 0 || stat("/usr/sbin/cupsfilter", &info) != 0) {
            GTEST_SKIP() << "cupsfilter or " << kTestPdf << " is not installed";
        }
    }

    // Runs cupsfilter with the options; returns its result and, in *pPages, what libcups reads.
    ProcessResult Print(const std::vector<std::string>& options, std::vector<RasterPage>* pPages, PrinterStream* pStream) {
        // -e runs all the filters the PPD names, and printer/foo asks for the printer's final
        // output. The quotes in the title are deliberate: LetterGreyTwoCopies expects them to be
        // gone from JOBNAME.
        std::vector<std::string> args = {"-e", "-c", root + "/cups-files.conf", "-p", root + "/kc350.ppd",
                                         "-m", "printer/foo", "-t", "Test \"page\"", "-U", "alice"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(kTestPdf);
        const ProcessResult result = RunProcess("/usr/sbin/cupsfilter", args);
        // After a failed run *pPages and *pStream stay as the caller passed them, so callers check
        // the exit status before using either.
        if (result.nExitStatus == 0) {
            *pStream = SplitPrinterStream(result.out);
            // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
            // function that returns one.
            EXPECT_TRUE(pStream->bValid) << pStream->error;
            std::string error;
            EXPECT_TRUE(ReadPwgPages(pStream->raster, pPages, &error)) << error;
            WriteFile(root + "/tmp/job.prn", result.out);
            const ProcessResult inspect = RunProcess(PRNVIEW_BINARY, {root + "/tmp/job.prn"});
            EXPECT_EQ(inspect.nExitStatus, 0) << inspect.err;
            // The tests share this folder, and ValueOutsideTheModelsRangeFailsTheJob expects it to
            // be empty.
            fs::remove(root + "/tmp/job.prn");
        }
        return result;
    }

    // Matches whole lines only, so BRIGHTNESS=-5 is not satisfied by BRIGHTNESS=-50. A line at the
    // very start of the header has no newline before it and is not found.
    static bool Has(const std::string& header, const std::string& line) {
        return header.find("\n" + line + "\n") != std::string::npos;
    }

    static std::string root;
};

std::string CupsTest::root;

TEST_F(CupsTest, PpdPassesCupstestppd) {
    // "-I filters" ignores filter errors, so the result does not depend on the PPD's filters being
    // installed here.
    const ProcessResult result = RunProcess("/usr/bin/cupstestppd", {"-I", "filters", std::string(KV_SOURCE_DIR) + "/cups/kc350.ppd"});
    EXPECT_EQ(result.nExitStatus, 0) << result.out;
    EXPECT_NE(result.out.find("PASS"), std::string::npos);
}

TEST_F(CupsTest, CommittedPpdIsWhatTheGeneratorWrites) {
    // Compared byte for byte with the installed path as bin folder, so a change to the generator
    // or the model files that alters the output needs the committed PPD regenerated.
    const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {"kc350", std::string(KV_SOURCE_DIR) + "/model/kc350", "/opt/kelvane/kc350/bin"});
    EXPECT_EQ(ppd.out, ReadFile(std::string(KV_SOURCE_DIR) + "/cups/kc350.ppd"));
}

TEST_F(CupsTest, LetterGreyTwoCopies) {
    std::vector<RasterPage> pages;
    PrinterStream stream;
    const ProcessResult result = Print({"-n", "2", "-o", "PageSize=Letter", "-o", "ColorModel=Gray"}, &pages, &stream);
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    // The test page is a single page, so two copies arrive as two raster pages. ASSERT guards the
    // indexing below.
    ASSERT_EQ(pages.size(), 2u);
    // Letter at 600 dpi: 8.5 x 600 = 5100 by 11 x 600 = 6600.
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
    // No PageSize or ColorModel is passed, so the A4 size and 24 bits checked below come from
    // defaults.
    const ProcessResult result = Print({"-o", "MediaType=Thick", "-o", "Duplex=DuplexNoTumble", "-o", "KVResolution=Fine",
                                        "-o", "KVColorMatching=Normal", "-o", "Brightness=-5", "-o", "InputSlot=Tray2"},
                                       &pages, &stream);
    ASSERT_EQ(result.nExitStatus, 0) << result.err;
    ASSERT_EQ(pages.size(), 1u);
    // A4 at 600 dpi, rounded: 210 / 25.4 x 600 = 4960.6 and 297 / 25.4 x 600 = 7015.7.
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

TEST_F(CupsTest, CancelledJobLeavesNothingBehind) {
    TempDir tmp;
    chmod(tmp.path().c_str(), 0700);
    // The arguments follow the CUPS filter order: job id, user, title, copies, options, file. PPD
    // and TMPDIR are set by hand because no scheduler or cupsfilter is involved.
    RunningProcess filter(PDFTOKELVANE_BINARY, {"7", "bob", "cancel me", "3", "", kTestPdf},
                          {.env = {{"PPD", root + "/kc350.ppd"}, {"TMPDIR", tmp.path()}}});
    // Cancel once printfilter has started printing: its header reaches standard output first.
    for (int i = 0; i < 500 && filter.Output().find("ENTER LANGUAGE") == std::string::npos; ++i) usleep(10000);
    // The wait above lasts at most about 5 seconds (500 x 10 ms); after that the signal is sent
    // even if no header came.
    filter.Signal(SIGTERM);
    const ProcessResult result = filter.Finish();  // returns only once every child closed the output
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    // This sequence with a newline after it is how a job's trailer ends, so even a cancelled job
    // has to be closed for the printer.
    EXPECT_NE(result.out.find("\033%-12345X\n"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
