// The CUPS filter run as CUPS runs it (job-id user title copies options file, PPD and TMPDIR in
// its environment) on a model with tiny paper, its printer stream read back: a job whose copies
// find no room in the temporary folder fails with the reason instead of passing as printed; the
// PIN, special red and output bin come from the job's options only, never from the filter's own
// environment; the title and user reach the PJL header short and clean; a document at fault is
// named in the line CUPS shows.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/faulty_documents.h"
#include "tests/support/pjl_lines.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// kc350 with paper of a few thousand pixels (A4 is 42 x 60), as the Printer Application's
// tests have it: pages and copies, not sizes, are what these tests look at.
class PdftokelvaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bin = m_dir / "kctiny/bin";
        fs::create_directories(bin + "/inf");
        fs::create_symlink(PRINTFILTER_BINARY, bin + "/printfilter");
        fs::create_symlink(KVRENDER_BINARY, bin + "/kvrender");
        const std::string source = std::string(KV_SOURCE_DIR) + "/model/kc350/";
        for (const char* pszName : {"ImagingArea", "PaperDimension"}) fs::copy_file(source + pszName, bin + "/inf/" + pszName);
        fs::copy_file(source + "kvkc350func", bin + "/inf/kvkctinyfunc");
        fs::copy_file(source + "kvkc350rc", bin + "/inf/kvkctinyrc");
        WriteFile(bin + "/inf/kvkctinydesc", "Description=Kelvane KC350 with tiny paper (test model)\nColorPrinter=Yes\nDuplexUnit=Yes\n"
                                              "Resolution=600\nPagesPerMinute=20\nToners=Cyan,Magenta,Yellow,Black\n"
                                              "DeviceMFG=Kelvane\nDeviceMDL=KCTINY\nDeviceCMD=PJL,PWG\n");
        WriteFile(bin + "/inf/paperinfij2", "PAPERINF KVSAMPLE 600 DPI\nA4: 42 60\nLetter: 43 56\nA6: 21 30\nKv3x5: 15 25\n");
        const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {"kctiny", bin + "/inf", bin});
        ASSERT_EQ(ppd.nExitStatus, 0) << ppd.err;
        WriteFile(m_dir / "kctiny.ppd", ppd.out);
        fs::create_directories(m_dir / "tmp");
        std::string error;
        m_pdf = WritePdfFromPostScript(m_dir / "rgb",
                                       "1 0 0 setrgbcolor clippath fill showpage 0 1 0 setrgbcolor clippath fill showpage "
                                       "0 0 1 setrgbcolor clippath fill showpage",
                                       &error);
        ASSERT_FALSE(m_pdf.empty()) << error;
    }

    // Runs the filter on the three-page document; env is set on top of PPD and TMPDIR.
    ProcessResult Filter(const std::string& user, const std::string& title, const std::string& copies, const std::string& options,
                         const std::map<std::string, std::string>& env = {}) const {
        ProcessOptions run;
        run.env = env;
        run.env["PPD"] = m_dir / "kctiny.ppd";
        run.env["TMPDIR"] = tempFolder();
        return RunProcess(PDFTOKELVANE_BINARY, {"1", user, title, copies, options, m_pdf}, run, "pdftokelvane");
    }

    std::string tempFolder() const { return m_dir / "tmp"; }

    TempDir m_dir;
    std::string m_pdf;
};

// 3 uncollated copies of 3 pages with a temporary folder that holds the job's settings file and
// not a page kept for its copies: printfilter's engine prints one copy of page 1, says it prints
// just one, and ends with exit status 0. The filter says what the printer got and fails, so
// CUPS does not count the job as printed. With room, the same job prints all 9 pages.
TEST_F(PdftokelvaneTest, CopiesThatFindNoRoomInTheTemporaryFolderFailTheJobWithTheReason) {
    {
        const SmallTmpfs full(tempFolder(), 8192);
        if (!full.Mounted()) GTEST_SKIP() << "no tmpfs for a full temporary folder: " << full.Error();
        const ProcessResult result = Filter("alice", "copies", "3", "Collate=False");
        EXPECT_EQ(result.nExitStatus, 1) << result.err;
        // printfilter's own word passes on unchanged, and the filter's reason follows it.
        EXPECT_NE(result.err.find("just ONE copy will be printed"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\nERROR: Only 1 of 9 pages were printed: no room for the copies in the temporary folder"),
                  std::string::npos)
            << result.err;
        const PrinterStream stream = SplitPrinterStream(result.out);
        ASSERT_TRUE(stream.bValid) << stream.error;
        std::vector<RasterPage> pages;
        std::string error;
        ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
        // Only the count: Ghostscript's band lists meet the same full folder and what it renders
        // then is a fault of its own.
        EXPECT_EQ(pages.size(), 1U);
    }
    const ProcessResult result = Filter("alice", "copies", "3", "Collate=False");
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    EXPECT_EQ(result.err.find("ERROR:"), std::string::npos) << result.err;
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    std::vector<RasterPage> pages;
    std::string error;
    ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
    EXPECT_EQ(pages.size(), 9U);
    // CUPS's page accounting: every page with its copies.
    EXPECT_NE(result.err.find("PAGE: 3 3"), std::string::npos) << result.err;
}

// The variables through which printfilter takes the PIN, special red and output bin, set in the
// filter's own environment: a job whose options ask for none of them gets none of them, and one
// that asks for a PIN gets the job's.
TEST_F(PdftokelvaneTest, PinSpecialRedAndOutputBinComeFromTheJobsOptionsOnly) {
    const std::map<std::string, std::string> env = {{"PASSWORD", "1234"}, {"KVREDVAL", "100"}, {"OUTPUTTRAY", "AUTO"}};
    const ProcessResult plain = Filter("alice", "plain", "1", "", env);
    ASSERT_EQ(plain.nExitStatus, 0) << plain.err;
    const PrinterStream stream = SplitPrinterStream(plain.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    EXPECT_NE(stream.pjlHeader.find("\n@PJL SET HOLD=OFF\n"), std::string::npos) << stream.pjlHeader;
    EXPECT_NE(stream.pjlHeader.find("\n@PJL SET SPECIALREDMODE=OFF\n"), std::string::npos) << stream.pjlHeader;
    EXPECT_EQ(stream.pjlHeader.find("OUTBIN"), std::string::npos) << stream.pjlHeader;
    EXPECT_EQ(stream.pjlHeader.find("HOLDKEY"), std::string::npos) << stream.pjlHeader;

    const ProcessResult asked = Filter("alice", "asked", "1", "job-password=5678 OutputBin=Upper KVSpecialRed=Recommend", env);
    ASSERT_EQ(asked.nExitStatus, 0) << asked.err;
    const PrinterStream askedStream = SplitPrinterStream(asked.out);
    ASSERT_TRUE(askedStream.bValid) << askedStream.error;
    EXPECT_NE(askedStream.pjlHeader.find("\n@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=5678\n"),
              std::string::npos)
        << askedStream.pjlHeader;
    EXPECT_NE(askedStream.pjlHeader.find("\n@PJL SET SPECIALREDMODE=RECOMMEND\n"), std::string::npos) << askedStream.pjlHeader;
    EXPECT_NE(askedStream.pjlHeader.find("\n@PJL SET OUTBIN=UPPER\n"), std::string::npos) << askedStream.pjlHeader;
}

// A title of 100 000 bytes with bytes that are no UTF-8, C1 controls, a C0 control and quotes,
// and a user name with a bad byte: the PJL name lines hold at most 80 bytes of valid UTF-8
// without controls, cut between characters.
TEST_F(PdftokelvaneTest, AHugeTitleWithBadBytesReachesThePjlHeaderShortAndClean) {
    const std::string euro = "\xE2\x82\xAC";
    std::string title = "Caf\xC3\xA9 \x85\xC2\x85\x01\"Q\"\xFF\xFE";
    while (title.size() + euro.size() <= 100000) title += euro;
    const ProcessResult result = Filter("al\x9B" "ice", title, "1", "");
    ASSERT_EQ(result.nExitStatus, 0) << result.err.substr(0, 2000);
    const PrinterStream stream = SplitPrinterStream(result.out);
    ASSERT_TRUE(stream.bValid) << stream.error;
    // "Café ?Q?" (9 bytes) and the 23 whole euro signs that fit in 80 bytes: 78 bytes.
    std::string expected = "Caf\xC3\xA9 ?Q?";
    for (int i = 0; i < 23; ++i) expected += euro;
    struct Line {
        const std::string* pPart;
        const char* pszPrefix;
        std::string expected;
    } const lines[] = {
        {&stream.pjlHeader, "@PJL SET JOBNAME=", expected},
        {&stream.pjlHeader, "@PJL JOB NAME=", expected},
        {&stream.trailer, "@PJL EOJ NAME=", expected},
        {&stream.pjlHeader, "@PJL SET USERNAME=", "al?ice"},
        {&stream.pjlHeader, "@PJL SET LOGINUSER=", "al?ice"},
    };
    for (const Line& line : lines) {
        const std::vector<std::string> values = PjlLineValues(*line.pPart, line.pszPrefix);
        ASSERT_EQ(values.size(), 1U) << line.pszPrefix << "\n" << line.pPart->substr(0, 2000);
        EXPECT_EQ(PjlNameFault(values[0], 80), "") << line.pszPrefix;
        // A value that is far off is shown by its start only.
        EXPECT_TRUE(values[0] == line.expected) << line.pszPrefix << " " << values[0].substr(0, 120);
    }
}

// The filter alone (no pdftopdf before it, as when CUPS is given a queue of another chain) on
// documents at fault: each fault named in an ERROR: or WARNING: line CUPS shows, never as the
// driver's own failure; a document that cannot print fails the filter with nothing sent (CUPS
// then stops that job, not the queue), one without pages (also as pdftopdf passes it on: no
// bytes) and a damaged one that prints end well, the damaged one naming what it lost.
TEST_F(PdftokelvaneTest, ADocumentAtFaultIsNamedInTheLineCupsShows) {
    const std::string docs = m_dir / "docs";
    fs::create_directories(docs);
    std::string error;
    ASSERT_TRUE(MakeFaultyDocuments(docs, &error)) << error;
    WriteFile(docs + "/no-bytes.pdf", "");
    struct Case {
        const char* pszDocument;
        int nExitStatus;
        const char* pszLine;  // the line the filter says it in
        size_t nPages;        // pages the printer gets; 0: no job at all
    };
    const Case cases[] = {
        {kEmptyPdf, 0, "WARNING: The document has no pages: nothing was printed\n", 0},
        {"no-bytes.pdf", 0, "WARNING: The document has no pages: nothing was printed\n", 0},
        {kPasswordPdf, 1, "ERROR: The document needs a password to be opened: nothing was printed\n", 0},
        {kNoPrintingPdf, 1, "ERROR: The document's permissions do not allow printing it: nothing was printed\n", 0},
        {kNotAPdf, 1, "ERROR: The document is not a PDF file, though it was sent as one: nothing was printed\n", 0},
        {kHeaderOnlyPdf, 1, "ERROR: The document is damaged beyond repair: no page of it can be read: nothing was printed\n", 0},
        {kTruncatedPdf, 0, "WARNING: The document is damaged: it was repaired as it was read\n", 3},
        {kUndrawnPdf, 0, "WARNING: The document is damaged: pages 2 and 3 could not be drawn and are missing, blank or incomplete\n", 4},
        {kMillionPdf, 0, "WARNING: The document is damaged: it claims 1000000 pages, but only 3 can be found, and only those were printed\n",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszDocument);
        ProcessOptions run;
        run.env["PPD"] = m_dir / "kctiny.ppd";
        run.env["TMPDIR"] = tempFolder();
        const ProcessResult result = RunProcess(PDFTOKELVANE_BINARY, {"1", "alice", "faults", "1", "", docs + "/" + c.pszDocument}, run,
                                                "pdftokelvane");
        EXPECT_EQ(result.nExitStatus, c.nExitStatus) << result.err;
        EXPECT_NE(("\n" + result.err).find("\n" + std::string(c.pszLine)), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("printfilter"), std::string::npos) << result.err;
        if (c.nPages == 0) {
            EXPECT_EQ(result.out.size(), 0U);
            continue;
        }
        const PrinterStream stream = SplitPrinterStream(result.out);
        ASSERT_TRUE(stream.bValid) << stream.error;
        std::vector<RasterPage> pages;
        ASSERT_TRUE(ReadPwgPages(stream.raster, &pages, &error)) << error;
        EXPECT_EQ(pages.size(), c.nPages);
    }
}

}  // namespace
