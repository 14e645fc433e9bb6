// kelvane-printer-app as a server, its documents: every format through IPP to a printer
// emulator and read back page by page, copies and two-sided sheets, the same bytes as
// printfilter, unsupported formats, and page overrides of the colour mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "filter/pwg_encoder.h"
#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// Adds a job's "overrides": pages nFirst..nLast in the colour mode given.
void AddColorOverride(ipp_t* pRequest, int nFirst, int nLast, const char* pszMode) {
    ipp_t* pOverride = ippNew();
    ippAddRange(pOverride, IPP_TAG_ZERO, "pages", nFirst, nLast);
    ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "print-color-mode", nullptr, pszMode);
    ippAddCollection(pRequest, IPP_TAG_JOB, "overrides", pOverride);
    ippDelete(pOverride);
}

TEST_F(PrinterAppTest, EveryDocumentFormatReachesThePrinterPageByPage) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const auto fill = [](ipp_t* p) { AddKeyword(p, "print-scaling", "fill"); };
    const auto mono = [](ipp_t* p) { AddKeyword(p, "print-color-mode", "monochrome"); };
    struct Case {
        const char* pszWhat;
        std::string file;
        const char* pszFormat;
        std::function<void(ipp_t*)> attrs;
        const char* pszColours;   // expected page colours, or null to check grey pages only
        unsigned nBitsPerPixel;   // of every page; 0 for any
    };
    const Case cases[] = {
        {"PWG raster, sRGB", MakePwgRaster(m_docs, "rgb.pwg", 2, 60, 80, false, [](int p, unsigned, unsigned) { return p == 0 ? 0xFF0000U : 0x00FF00U; }),
         "image/pwg-raster", {}, "RG", 0},
        {"PWG raster, grey", MakePwgRaster(m_docs, "grey.pwg", 1, 60, 80, true, [](int, unsigned, unsigned) { return 0U; }),
         "image/pwg-raster", {}, "K", 0},
        {"Apple raster", MakeUrf(m_docs, "doc.urf", {0x0000FF, 0xFF0000}, 60, 80), "image/urf", {}, "BR", 0},
        {"JPEG", MakeDocument(m_docs, "red.jpg", "jpeg", "R", {"-r10", "-g30x40"}), "image/jpeg", fill, "R", 0},
        {"PNG", MakeDocument(m_docs, "green.png", "png16m", "G", {"-r10", "-g30x40"}), "image/png", fill, "G", 0},
        {"PDF", MakeDocument(m_docs, "rgb.pdf", "pdfwrite", "RGB"), "application/pdf", {}, "RGB", 0},
        {"PDF, monochrome", m_docs / "rgb.pdf", "application/pdf", mono, nullptr, 8},
    };
    for (const Case& c : cases) {
        const int nJob = server.Print("tiny", c.file, c.pszFormat, c.attrs);
        ASSERT_GT(nJob, 0) << c.pszWhat;
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << c.pszWhat;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << c.pszWhat << ": " << readBack.error;
        if (c.pszColours != nullptr) {
            EXPECT_EQ(PageColours(readBack), c.pszColours) << c.pszWhat;
        } else {
            EXPECT_EQ(readBack.pages.size(), 3U) << c.pszWhat;
        }
        for (const PageSummary& page : readBack.pages) {
            EXPECT_EQ(page.nWidth * 1000 + page.nHeight, 42U * 1000 + 60U) << c.pszWhat;  // the tiny model's A4
            EXPECT_TRUE(c.nBitsPerPixel == 0 || page.nBitsPerPixel == c.nBitsPerPixel) << c.pszWhat;
        }
    }
    // A finished job's document is gone from the spool, and its private folder from TMPDIR.
    // PAPPL removes a job's own attribute file ("...-<name>.ipp") at its next state save. Its
    // main loop saves when it wakes, and with no request coming it may sleep for 30 s: each
    // look is preceded by a request, as a client watching the printer would send.
    std::vector<std::string> left = testing_support::FilesWithPrefix(server.spoolFolder(), "p");
    for (int nTry = 0; nTry < 100 && !left.empty(); ++nTry) {
        server.PrinterAttributes("tiny");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = testing_support::FilesWithPrefix(server.spoolFolder(), "p");
    }
    for (const std::string& name : left) {
        ADD_FAILURE() << "left in the spool: " << name;
    }
    EXPECT_TRUE(server.JobFolders().empty());
}

// The monochrome km200 announces srgb_8 among its raster types: colour raster (PWG and Apple)
// prints, each page grey by printfilter's own formula (RgbToGray: red 76, green 150, blue 28), as
// every page of a monochrome model is, and a grey page stays as it was sent.
TEST_F(PrinterAppTest, ColourRasterToAMonochromeModelPrintsGreyByPrintfiltersFormula) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("km200", "km200"));
    const IppPtr pAttributes = server.PrinterAttributes("km200");
    ASSERT_TRUE(pAttributes);
    const std::vector<std::string> types = Keywords(pAttributes.get(), "pwg-raster-document-type-supported");
    ASSERT_NE(std::find(types.begin(), types.end(), "srgb_8"), types.end());
    // Whole Letter pages at 600 dpi, so that each page's mean is its one grey.
    constexpr unsigned kWidth = 5100, kHeight = 6600;
    const uint32_t kColours[] = {0xFF0000U, 0x00FF00U, 0x0000FFU};
    uint8_t expected[3];
    for (int i = 0; i < 3; ++i) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(kColours[i] >> 16), static_cast<uint8_t>(kColours[i] >> 8),
                                static_cast<uint8_t>(kColours[i])};
        RgbToGray(&expected[i], rgb, 1);
    }
    struct Case {
        const char* pszWhat;
        std::string file;
        const char* pszFormat;
        std::vector<double> means;  // each page's grey
    };
    const Case cases[] = {
        {"PWG raster, sRGB", MakePwgRaster(m_docs, "rgb.pwg", 3, kWidth, kHeight, false,
                                           [&](int p, unsigned, unsigned) { return kColours[p]; }),
         "image/pwg-raster", {double(expected[0]), double(expected[1]), double(expected[2])}},
        {"Apple raster, sRGB", MakeUrf(m_docs, "rgb.urf", {kColours[2], kColours[0]}, kWidth, kHeight), "image/urf",
         {double(expected[2]), double(expected[0])}},
        {"PWG raster, grey", MakePwgRaster(m_docs, "grey.pwg", 1, kWidth, kHeight, true, [](int, unsigned, unsigned) { return 0x404040U; }),
         "image/pwg-raster", {64.0}},
    };
    for (const Case& c : cases) {
        const int nJob = server.Print("km200", c.file, c.pszFormat);
        ASSERT_GT(nJob, 0) << c.pszWhat;
        EXPECT_EQ(server.WaitForJobEnd("km200", nJob), IPP_JSTATE_COMPLETED) << c.pszWhat;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << c.pszWhat << ": " << readBack.error;
        std::vector<double> means;
        for (const PageSummary& page : readBack.pages) {
            EXPECT_EQ(page.nBitsPerPixel, 8U) << c.pszWhat;
            EXPECT_EQ(page.nWidth * 10000 + page.nHeight, kWidth * 10000 + kHeight) << c.pszWhat;
            means.push_back(page.dMeanRed);
        }
        EXPECT_EQ(means, c.means) << c.pszWhat;
    }
}

TEST_F(PrinterAppTest, CopiesAreWholeDocumentsAndTwoSidedSheetsNeverShareACopy) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string pdf = MakeDocument(m_docs, "rgb.pdf", "pdfwrite", "RGB");
    const std::string jpeg = MakeDocument(m_docs, "red.jpg", "jpeg", "R", {"-r10", "-g30x40"});
    struct Case {
        const char* pszWhat;
        std::string file;
        const char* pszFormat;
        const char* pszSides;
        bool bUncollated;
        const char* pszExpected;  // W: the white back before the next copy
    };
    for (const Case& c : {Case{"collated", pdf, "application/pdf", "one-sided", false, "RGBRGB"},
                          Case{"uncollated", pdf, "application/pdf", "one-sided", true, "RRGGBB"},
                          Case{"collated, two-sided", pdf, "application/pdf", "two-sided-long-edge", false, "RGBWRGB"},
                          Case{"uncollated, two-sided", pdf, "application/pdf", "two-sided-short-edge", true, "RGRGBWB"},
                          Case{"image, two-sided", jpeg, "image/jpeg", "two-sided-long-edge", false, "RWR"}}) {
        const int nJob = server.Print("tiny", c.file, c.pszFormat, [&](ipp_t* p) {
            ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 2);
            AddKeyword(p, "sides", c.pszSides);
            AddKeyword(p, "print-scaling", "fill");
            // Named either way: without it the model's stored default (uncollated) would apply.
            AddKeyword(p, "multiple-document-handling",
                       c.bUncollated ? "separate-documents-uncollated-copies" : "separate-documents-collated-copies");
        });
        ASSERT_GT(nJob, 0) << c.pszWhat;
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << c.pszWhat;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << readBack.error;
        EXPECT_EQ(PageColours(readBack), c.pszExpected) << c.pszWhat;
        const bool bTwoSided = std::strcmp(c.pszSides, "one-sided") != 0;
        EXPECT_EQ(readBack.pjlHeader.find("@PJL SET DUPLEX=ON") != std::string::npos, bTwoSided) << c.pszWhat;
    }
}

TEST_F(PrinterAppTest, PrinterGetsTheSameBytesAsFromPrintfilter) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    // A page of the sample model's exact A4 size, with content that is neither blank nor uniform.
    const auto pattern = [](int, unsigned x, unsigned y) {
        return ((x / 300 + y / 400) % 3 == 0 ? 0xFF0000U : 0U) | ((y / 97) % 2 ? 0x00FF00U : 0U) | (x % 7 == 0 ? 0x0000FFU : 0U);
    };
    const std::string pwg = MakePwgRaster(m_docs, "a4.pwg", 1, 4961, 7016, false, pattern);
    const int nJob = server.Print("kc", pwg, "image/pwg-raster");
    ASSERT_GT(nJob, 0);
    ASSERT_EQ(server.WaitForJobEnd("kc", nJob, 120), IPP_JSTATE_COMPLETED) << server.Log();
    const std::string fromApp = server.NextPrinterOutput();

    std::string ppm = "P6\n4961 7016\n255\n";
    ppm.reserve(ppm.size() + 4961UL * 7016 * 3);
    for (unsigned y = 0; y < 7016; ++y) {
        for (unsigned x = 0; x < 4961; ++x) {
            const uint32_t rgb = pattern(0, x, y);
            ppm += static_cast<char>(rgb >> 16);
            ppm += static_cast<char>(rgb >> 8);
            ppm += static_cast<char>(rgb);
        }
    }
    // The job's settings: the model's defaults, copies collated (the application's default).
    std::string rc = ReadFile(std::string(KV_APP_TEST_PREFIX) + "/kc350/bin/inf/kvkc350rc");
    rc.replace(rc.find("Collate=OFF"), 11, "Collate=ON");
    WriteFile(m_docs / "job.rc", rc);
    testing_support::ProcessOptions options;
    options.stdinData = ppm;
    options.env = {{"TITLE", "test job"}, {"OWNER", "alice"}, {"TMPDIR", m_docs.path()}};
    options.unsetEnv = {"PASSWORD", "KVREDVAL", "OUTPUTTRAY"};
    const testing_support::ProcessResult direct = RunProcess(
        std::string(KV_APP_TEST_PREFIX) + "/kc350/bin/printfilter",
        {"-pi", std::string(KV_APP_TEST_PREFIX) + "/kc350/bin/inf/paperinfij2", "-rc", m_docs / "job.rc"}, options);
    ASSERT_EQ(direct.nExitStatus, 0) << direct.err;
    EXPECT_GT(fromApp.size(), 1000U);
    EXPECT_TRUE(fromApp == direct.out) << "application " << fromApp.size() << " bytes, printfilter " << direct.out.size();
}

TEST_F(PrinterAppTest, UnsupportedFormatsAreAbortedAndTheServerCarriesOn) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    WriteFile(m_docs / "note.txt", "plain text\n");
    WriteFile(m_docs / "blob.bin", std::string("\x01\x02\x03garbage\x7f", 11));
    for (const auto& [file, format] : {std::pair<std::string, const char*>{m_docs / "note.txt", "text/plain"},
                                       {m_docs / "blob.bin", "application/octet-stream"},
                                       {m_docs / "note.txt", "application/vnd.ms-excel"}}) {
        ipp_status_t status = IPP_STATUS_OK;
        const int nJob = server.Print("tiny", file, format, {}, "alice", &status);
        if (nJob > 0) {
            EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_ABORTED) << format;
        } else {
            EXPECT_GE(status, IPP_STATUS_ERROR_BAD_REQUEST) << format;  // refused outright is as good
        }
        ASSERT_TRUE(server.Running()) << format;
    }
    // PAPPL refuses formats it has no filter for; the raw path refuses what reaches it.
    const std::string log = server.Log();
    EXPECT_TRUE(log.find("Unable to process job with format") != std::string::npos ||
                log.find("Unsupported document format") != std::string::npos);
    const int nJob = server.Print("tiny", MakeDocument(m_docs, "k.pdf", "pdfwrite", "K"), "application/pdf");
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    // Nothing but the good job reached the printer (PAPPL opens the connection before it finds
    // that it cannot process a document, so aborted jobs leave empty connections). The printer
    // saves a connection once PAPPL closes it, just after the job's end: read once none is open.
    const auto connectionOpen = [&server] {
        for (const std::string& file : testing_support::FilesWithPrefix(server.folder() + "/printer", "job-")) {
            if (file.ends_with(".part")) return true;
        }
        return false;
    };
    for (int i = 0; i < 200 && connectionOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(connectionOpen());
    std::string colours;
    for (const std::string& output : server.AllPrinterOutputs()) {
        if (!output.empty()) colours += PageColours(ReadPrinterStream(output));
    }
    EXPECT_EQ(colours, "K");
}

// Page overrides change a page's colour mode, and only that: through the raster callbacks and
// through the PDF filter, page 2 of a red, green, blue job comes out grey (printfilter's grey of
// green), the others in colour; a monochrome job with page 3 in colour prints it in colour and
// the others grey; an override of anything else is refused with the job's reason.
TEST_F(PrinterAppTest, PageOverridesMakeTheNamedPagesGreyOrColour) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string pwg = MakePwgRaster(m_docs, "rgb.pwg", 3, 60, 80, false,
                                          [](int p, unsigned, unsigned) { return p == 0 ? 0xFF0000U : p == 1 ? 0x00FF00U : 0x0000FFU; });
    const std::string pdf = MakeDocument(m_docs, "rgb.pdf", "pdfwrite", "RGB");
    const auto isGrey = [](const PageSummary& page, double dLevel) {
        return std::abs(page.dMeanRed - page.dMeanGreen) < 1 && std::abs(page.dMeanGreen - page.dMeanBlue) < 1 &&
               std::abs(page.dMeanRed - dLevel) < 3;
    };
    for (const auto& [file, format] : {std::pair<std::string, std::string>{pwg, "image/pwg-raster"}, {pdf, "application/pdf"}}) {
        const int nJob = server.Print("tiny", file, format, [](ipp_t* p) { AddColorOverride(p, 2, 2, "monochrome"); });
        ASSERT_GT(nJob, 0) << format;
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << format;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << format << ": " << readBack.error;
        ASSERT_EQ(readBack.pages.size(), 3U) << format;
        EXPECT_EQ(PageColours(readBack)[0], 'R') << format;
        EXPECT_TRUE(isGrey(readBack.pages[1], 150)) << format << ": " << readBack.pages[1].dMeanRed << " " << readBack.pages[1].dMeanGreen;
        EXPECT_EQ(PageColours(readBack)[2], 'B') << format;
    }
    const int nMono = server.Print("tiny", pwg, "image/pwg-raster", [](ipp_t* p) {
        AddKeyword(p, "print-color-mode", "monochrome");
        AddColorOverride(p, 3, 3, "color");
    });
    ASSERT_GT(nMono, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nMono), IPP_JSTATE_COMPLETED);
    const ReadBack mono = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(mono.bValid) << mono.error;
    ASSERT_EQ(mono.pages.size(), 3U);
    EXPECT_TRUE(isGrey(mono.pages[0], 76));
    EXPECT_TRUE(isGrey(mono.pages[1], 150));
    EXPECT_EQ(PageColours(mono)[2], 'B');

    const int nRefused = server.Print("tiny", pwg, "image/pwg-raster", [](ipp_t* p) {
        ipp_t* pOverride = ippNew();
        ippAddRange(pOverride, IPP_TAG_ZERO, "pages", 1, 1);
        ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media", nullptr, "iso_a6_105x148mm");
        ippAddCollection(p, IPP_TAG_JOB, "overrides", pOverride);
        ippDelete(pOverride);
    });
    ASSERT_GT(nRefused, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nRefused), IPP_JSTATE_ABORTED);
    const std::optional<std::string> message = JobStateMessage(server, "tiny", nRefused);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("media cannot change from page to page"), std::string::npos);
}

}  // namespace
