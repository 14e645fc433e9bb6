// What the Printer Application tells of a job and sends in its header, through the real server:
// a job whose printer did not get every page and copy (the temporary folder full when printfilter
// keeps a page for its copies) never ends completed; the job's name reaches the PJL header as a
// short, clean name whatever the client sent; and the server's own environment never stands in
// for what a job asks.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/pjl_lines.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::RunProcess;
using testing_support::SmallTmpfs;
using testing_support::TempDir;

// A PDF of solid pages, one letter per page (R, G, B).
std::string SolidPdf(const TempDir& dir, const std::string& colours) {
    const std::string program = testing_support::SolidPagesPostScript(colours);
    const std::string path = dir / "pages.pdf";
    const testing_support::ProcessResult result =
        RunProcess("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + path, "-c", program});
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// A PWG raster document of solid sRGB pages of the tiny model's A4 (42 x 60 pixels).
std::string SolidPwg(const TempDir& dir, const std::vector<uint32_t>& colours) {
    const std::string path = dir / "pages.pwg";
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
    for (uint32_t rgb : colours) {
        cups_page_header2_t header;
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "srgb_8", 600, 600, "one-sided", "normal");
        header.cupsWidth = 42;
        header.cupsHeight = 60;
        header.cupsBytesPerLine = 42 * 3;
        header.PageSize[0] = 42 * 72 / 600;
        header.PageSize[1] = 60 * 72 / 600;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(colours.size());
        cupsRasterWriteHeader2(pRaster, &header);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (size_t x = 0; x < 42; ++x) {
            line[3 * x] = static_cast<uint8_t>(rgb >> 16);
            line[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
            line[3 * x + 2] = static_cast<uint8_t>(rgb);
        }
        for (unsigned y = 0; y < 60; ++y) cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine);
    }
    cupsRasterClose(pRaster);
    close(nFd);
    return path;
}

std::optional<std::string> JobStateMessage(const AppServer& server, int nJob) {
    IppPtr pJob = server.JobAttributes("tiny", nJob, "alice");
    ipp_attribute_t* pMessage = pJob ? ippFindAttribute(pJob.get(), "job-state-message", IPP_TAG_TEXT) : nullptr;
    if (pMessage == nullptr) return std::nullopt;
    return std::string(ippGetString(pMessage, 0, nullptr));
}

int JobImpressionsCompleted(const AppServer& server, int nJob) {
    IppPtr pJob = server.JobAttributes("tiny", nJob, "alice");
    ipp_attribute_t* pCount = pJob ? ippFindAttribute(pJob.get(), "job-impressions-completed", IPP_TAG_INTEGER) : nullptr;
    return pCount != nullptr ? ippGetInteger(pCount, 0) : -1;
}

void UncollatedCopies(ipp_t* pRequest, int nCopies) {
    ippAddInteger(pRequest, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", nCopies);
    ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "multiple-document-handling", nullptr,
                 "separate-documents-uncollated-copies");
}

// 3 uncollated copies of 3 pages, as a PDF (kvrender, which reports each page it printed) and as
// raster pages (printfilter fed page by page). The job's temporary folder is a tmpfs with room
// for the job's settings file and not for a page kept for its copies: printfilter prints the
// copy it has, says it prints just one, and ends the job with exit status 0. The printer gets 1
// page of 9; the job must say so and end aborted. With room, the same job prints all 9.
TEST(WholeJobTest, CopiesThatFindNoRoomInTheTemporaryFolderAbortTheJobWithWhatWasPrinted) {
    TempDir docs;
    struct Case {
        const char* pszWhat;
        std::string file;
        const char* pszFormat;
        const char* pszMessage;  // a part of the job's message
        // The one page the printer gets, by colour; "?" for a page whose content this test
        // cannot hold to: Ghostscript keeps its band lists in the same full folder and prints
        // what its failed writes left (a fault of its own, reported apart from this one).
        const char* pszPrinted;
    };
    const Case cases[] = {
        {"PDF", SolidPdf(docs, "RGB"), "application/pdf", "Only 1 of 9 pages were printed: no room for the copies in the temporary folder", "?"},
        {"PWG raster", SolidPwg(docs, {0xFF0000, 0x00FF00, 0x0000FF}), "image/pwg-raster",
         "Not all of the 9 pages asked for were printed: no room for the copies in the temporary folder", "R"},
    };
    for (const Case& c : cases) {
        AppServer server;
        ASSERT_TRUE(server.AddPrinter("tiny")) << c.pszWhat;
        {
            // The server makes its folder for jobs in TMPDIR as it starts: it starts on the tmpfs.
            server.Stop();
            const SmallTmpfs full(server.tempFolder(), 8192);
            if (!full.Mounted()) GTEST_SKIP() << "no tmpfs for a full temporary folder: " << full.Error();
            ASSERT_TRUE(server.Start()) << c.pszWhat;
            const int nJob = server.Print("tiny", c.file, c.pszFormat, [](ipp_t* p) { UncollatedCopies(p, 3); });
            ASSERT_GT(nJob, 0) << c.pszWhat;
            EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_ABORTED) << c.pszWhat << "\n" << server.Log();
            const std::optional<std::string> message = JobStateMessage(server, nJob);
            ASSERT_TRUE(message.has_value()) << c.pszWhat;
            EXPECT_NE(message->find(c.pszMessage), std::string::npos) << c.pszWhat << ": " << *message;
            const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
            ASSERT_TRUE(readBack.bValid) << c.pszWhat << ": " << readBack.error;
            ASSERT_EQ(readBack.pages.size(), 1U) << c.pszWhat;
            if (std::strcmp(c.pszPrinted, "?") != 0) {
                EXPECT_EQ(PageColours(readBack), c.pszPrinted) << c.pszWhat;
            }
            server.Stop();
        }
        ASSERT_TRUE(server.Start()) << c.pszWhat;
        const int nJob = server.Print("tiny", c.file, c.pszFormat, [](ipp_t* p) { UncollatedCopies(p, 3); });
        ASSERT_GT(nJob, 0) << c.pszWhat;
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << c.pszWhat << "\n" << server.Log();
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << c.pszWhat << ": " << readBack.error;
        EXPECT_EQ(PageColours(readBack), "RRRGGGBBB") << c.pszWhat;
        // Every copy is an impression of the job.
        if (std::strcmp(c.pszFormat, "application/pdf") == 0) {
            EXPECT_EQ(JobImpressionsCompleted(server, nJob), 9);
        }
    }
}

// A job-name of 32 000 bytes (about the most one IPP value carries) with bytes that are no
// UTF-8, C1 controls, a C0 control and quotes: every PJL name line of the stream the printer
// gets holds valid UTF-8 without controls, at most 80 bytes, cut between characters.
TEST(WholeJobTest, AHugeJobNameWithBadBytesReachesThePjlHeaderShortAndClean) {
    TempDir docs;
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string euro = "\xE2\x82\xAC";
    std::string jobName = "Caf\xC3\xA9 \x85\xC2\x85\x01\"Q\"\xFF\xFE";
    while (jobName.size() + euro.size() <= 32000) jobName += euro;
    const int nJob = server.Print("tiny", SolidPdf(docs, "R"), "application/pdf", [&](ipp_t* p) {
        ippDeleteAttribute(p, ippFindAttribute(p, "job-name", IPP_TAG_NAME));
        ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    });
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << server.Log();
    const std::string stream = server.NextPrinterOutput();
    const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(stream);
    ASSERT_TRUE(parts.bValid) << parts.error;

    // "Café ?Q?" (9 bytes: a run of bad bytes is one '?', controls and quotes go) and as many
    // whole euro signs as fit in 80 bytes: 23, 78 bytes in all.
    std::string expected = "Caf\xC3\xA9 ?Q?";
    for (int i = 0; i < 23; ++i) expected += euro;
    struct Line {
        const std::string* pPart;
        const char* pszPrefix;
        const char* pszExpected;
    } const lines[] = {
        {&parts.pjlHeader, "@PJL SET JOBNAME=", expected.c_str()},
        {&parts.pjlHeader, "@PJL JOB NAME=", expected.c_str()},
        {&parts.trailer, "@PJL EOJ NAME=", expected.c_str()},
        {&parts.pjlHeader, "@PJL SET USERNAME=", "alice"},
    };
    for (const Line& line : lines) {
        const std::vector<std::string> values = testing_support::PjlLineValues(*line.pPart, line.pszPrefix);
        ASSERT_EQ(values.size(), 1U) << line.pszPrefix << "\n" << *line.pPart;
        EXPECT_EQ(testing_support::PjlNameFault(values[0], 80), "") << line.pszPrefix;
        // A value that is far off is shown by its start only.
        EXPECT_TRUE(values[0] == line.pszExpected) << line.pszPrefix << " " << values[0].substr(0, 120);
    }
}

// The server started with the variables through which a job's PIN, special red and output bin
// reach printfilter: a job that asks for none of them gets none of them.
TEST(WholeJobTest, TheServersEnvironmentIsNoPartOfAJob) {
    TempDir docs;
    const std::string pdf = SolidPdf(docs, "R");
    setenv("PASSWORD", "1234", 1);
    setenv("KVREDVAL", "100", 1);
    setenv("OUTPUTTRAY", "AUTO", 1);
    AppServer server;
    unsetenv("PASSWORD");
    unsetenv("KVREDVAL");
    unsetenv("OUTPUTTRAY");
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const int nJob = server.Print("tiny", pdf, "application/pdf");
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << server.Log();
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_NE(readBack.pjlHeader.find("\n@PJL SET HOLD=OFF\n"), std::string::npos) << readBack.pjlHeader;
    EXPECT_NE(readBack.pjlHeader.find("\n@PJL SET SPECIALREDMODE=OFF\n"), std::string::npos) << readBack.pjlHeader;
    EXPECT_EQ(readBack.pjlHeader.find("OUTBIN"), std::string::npos) << readBack.pjlHeader;
}

}  // namespace
