// kelvane-printer-app as a server: documents in every format through IPP to a printer
// emulator and read back page by page, copies and two-sided sheets, the PIN, the same bytes as
// printfilter, unsupported formats, a restart with jobs in the spool, jobs arriving together,
// no avahi-daemon, cancel with a slow printer, listening and authentication.
#include <gtest/gtest.h>

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ContainsNumber;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::RunProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

// PostScript for solid pages, one letter per page: R, G, B, K (black) or W.
std::string SolidPages(const std::string& colours) {
    std::string program;
    for (char c : colours) {
        const char* pszColour = c == 'R' ? "1 0 0" : c == 'G' ? "0 1 0" : c == 'B' ? "0 0 1" : c == 'K' ? "0 0 0" : "1 1 1";
        program += std::string(pszColour) + " setrgbcolor clippath fill showpage ";
    }
    return program;
}

// Renders solid pages with Ghostscript's device (pdfwrite, jpeg, png16m, urf ...).
std::string MakeDocument(const TempDir& dir, const std::string& name, const std::string& device, const std::string& colours,
                         const std::vector<std::string>& extra = {}) {
    const std::string path = dir / name;
    std::vector<std::string> args = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-sOutputFile=" + path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c", SolidPages(colours)});
    const testing_support::ProcessResult result = RunProcess("/usr/bin/gs", args);
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// A PWG raster document written with libcups: nPages pages of width x height pixels at
// 600 dpi whose pixels come from colour(page, x, y) as 0xRRGGBB (grey pages use the red byte).
std::string MakePwgRaster(const TempDir& dir, const std::string& name, int nPages, unsigned nWidth, unsigned nHeight,
                          bool bGrey, const std::function<uint32_t(int, unsigned, unsigned)>& colour) {
    const std::string path = dir / name;
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
    for (int nPage = 0; nPage < nPages; ++nPage) {
        cups_page_header2_t header;
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), bGrey ? "sgray_8" : "srgb_8", 600, 600,
                                "one-sided", "normal");
        header.cupsWidth = nWidth;
        header.cupsHeight = nHeight;
        header.cupsBytesPerLine = nWidth * (bGrey ? 1 : 3);
        header.PageSize[0] = nWidth * 72 / 600;
        header.PageSize[1] = nHeight * 72 / 600;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(nPages);
        cupsRasterWriteHeader2(pRaster, &header);
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < nHeight; ++y) {
            for (unsigned x = 0; x < nWidth; ++x) {
                const uint32_t rgb = colour(nPage, x, y);
                if (bGrey) {
                    line[x] = static_cast<uint8_t>(rgb >> 16);
                } else {
                    line[3 * x] = static_cast<uint8_t>(rgb >> 16);
                    line[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
                    line[3 * x + 2] = static_cast<uint8_t>(rgb);
                }
            }
            cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(pRaster);
    close(nFd);
    return path;
}

// An Apple raster (URF) document of solid sRGB pages, width x height pixels at 600 dpi: per page
// a 32-byte header, then one line whose repeat count covers the page, one run for the width.
std::string MakeUrf(const TempDir& dir, const std::string& name, const std::vector<uint32_t>& pages, unsigned nWidth,
                    unsigned nHeight) {
    const auto be32 = [](std::string* pOut, uint32_t n) {
        for (int nShift = 24; nShift >= 0; nShift -= 8) *pOut += static_cast<char>(n >> nShift);
    };
    std::string urf("UNIRAST\0", 8);
    be32(&urf, static_cast<uint32_t>(pages.size()));
    for (uint32_t rgb : pages) {
        urf += std::string{24, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0};  // 24 bits sRGB, one-sided, normal quality
        be32(&urf, nWidth);
        be32(&urf, nHeight);
        be32(&urf, 600);
        urf += std::string(8, '\0');
        for (unsigned nLeft = nHeight; nLeft > 0;) {
            const unsigned nLines = std::min(nLeft, 256U);
            urf += static_cast<char>(nLines - 1);
            for (unsigned nPixels = nWidth; nPixels > 0;) {
                const unsigned nRun = std::min(nPixels, 128U);
                urf += static_cast<char>(nRun - 1);
                urf += {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8), static_cast<char>(rgb)};
                nPixels -= nRun;
            }
            nLeft -= nLines;
        }
    }
    WriteFile(dir / name, urf);
    return dir / name;
}

void AddKeyword(ipp_t* pRequest, const char* pszName, const char* pszValue) {
    ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, pszName, nullptr, pszValue);
}

// Every value of every attribute of a response, as text.
std::string ResponseText(ipp_t* pResponse) {
    std::string text;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr; pAttr = ippNextAttribute(pResponse)) {
        char szValue[4096];
        ippAttributeString(pAttr, szValue, sizeof(szValue));
        text += std::string(ippGetName(pAttr) != nullptr ? ippGetName(pAttr) : "") + "=" + szValue + "\n";
    }
    return text;
}

// The HTTP status of a GET of path on the server, or 0 when none came.
int HttpStatus(int nPort, const std::string& path) {
    http_t* pHttp = httpConnect2("localhost", nPort, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (pHttp == nullptr) return 0;
    http_status_t status = HTTP_STATUS_ERROR;
    httpClearFields(pHttp);
    httpSetField(pHttp, HTTP_FIELD_HOST, ("localhost:" + std::to_string(nPort)).c_str());
    if (httpGet(pHttp, path.c_str()) == 0) {
        while ((status = httpUpdate(pHttp)) == HTTP_STATUS_CONTINUE) {
        }
        httpFlush(pHttp);
    }
    httpClose(pHttp);
    return status == HTTP_STATUS_ERROR ? 0 : static_cast<int>(status);
}

// Process ids whose parent is nPid.
std::vector<int> ChildrenOf(int nPid) {
    std::vector<int> children;
    DIR* pDir = opendir("/proc");
    while (dirent* pEntry = readdir(pDir)) {
        const int nChild = std::atoi(pEntry->d_name);
        if (nChild <= 0) continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(nChild) + "/stat");
        const size_t nEnd = stat.rfind(')');
        if (nEnd == std::string::npos) continue;
        int nParent = 0;
        char cState = 0;
        if (std::sscanf(stat.c_str() + nEnd + 1, " %c %d", &cState, &nParent) == 2 && nParent == nPid) children.push_back(nChild);
    }
    closedir(pDir);
    return children;
}

// Whether a printfilter runs as a child of process nPid.
bool PrintfilterRunsUnder(int nPid) {
    for (int nChild : ChildrenOf(nPid)) {
        if (ReadFile("/proc/" + std::to_string(nChild) + "/comm") == "printfilter\n") return true;
    }
    return false;
}

// A job's job-state-message as its owner reads it, or nothing when it has none.
std::optional<std::string> JobStateMessage(const AppServer& server, const std::string& printer, int nJob) {
    IppPtr pJob = server.JobAttributes(printer, nJob, "alice");
    ipp_attribute_t* pMessage = pJob ? ippFindAttribute(pJob.get(), "job-state-message", IPP_TAG_TEXT) : nullptr;
    if (pMessage == nullptr) return std::nullopt;
    return std::string(ippGetString(pMessage, 0, nullptr));
}

class PrinterAppTest : public ::testing::Test {
protected:
    TempDir m_docs;
};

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
            if (c.bUncollated) AddKeyword(p, "multiple-document-handling", "separate-documents-uncollated-copies");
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

TEST_F(PrinterAppTest, PinReachesThePrinterAndNothingElse) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string pdf = MakeDocument(m_docs, "k.pdf", "pdfwrite", "K");
    const int nJob = server.Print("tiny", pdf, "application/pdf", [](ipp_t* p) {
        ippAddOctetString(p, IPP_TAG_JOB, "job-password", "0739", 4);
        AddKeyword(p, "job-hold-until", "indefinite");
    });
    ASSERT_GT(nJob, 0);
    // Held: the PIN is neither in what another user reads nor in the spool.
    IppPtr pAttributes = server.JobAttributes("tiny", nJob, "mallory");
    ASSERT_TRUE(pAttributes);
    EXPECT_FALSE(ContainsNumber(ResponseText(pAttributes.get()), "0739")) << ResponseText(pAttributes.get());
    for (const std::string& name : testing_support::FilesWithPrefix(server.spoolFolder(), "")) {
        if (name == "." || name == "..") continue;
        EXPECT_FALSE(ContainsNumber(ReadFile(server.spoolFolder() + "/" + name), "0739")) << name;
    }
    server.JobOperation(IPP_OP_RELEASE_JOB, "tiny", nJob);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=0739\n"), std::string::npos) << readBack.pjlHeader;
    EXPECT_EQ(PageColours(readBack), "K");
    EXPECT_FALSE(ContainsNumber(server.Log(), "0739")) << server.Log();

    // The printer's panel takes four digits, as the CUPS queue asks for: another PIN is refused
    // with the reason, never printed openly.
    const int nLong = server.Print("tiny", pdf, "application/pdf",
                                   [](ipp_t* p) { ippAddOctetString(p, IPP_TAG_JOB, "job-password", "73519", 5); });
    ASSERT_GT(nLong, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nLong), IPP_JSTATE_ABORTED);
    const std::optional<std::string> message = JobStateMessage(server, "tiny", nLong);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("must be 4 digits"), std::string::npos);
}

// The output bin and special red, as the CUPS queue offers them: the printer's choice and off by
// default, the upper bin and the recommended special red when the job asks, refused otherwise.
TEST_F(PrinterAppTest, OutputBinAndSpecialRedReachTheJobHeader) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    IppPtr pPrinter = server.PrinterAttributes("tiny");
    ASSERT_TRUE(pPrinter);
    EXPECT_NE(ResponseText(pPrinter.get()).find("\noutput-bin-supported=auto,top\n"), std::string::npos);
    EXPECT_NE(ResponseText(pPrinter.get()).find("\nspecial-red-supported=off,recommend\n"), std::string::npos);
    const std::string pdf = MakeDocument(m_docs, "k.pdf", "pdfwrite", "K");
    struct Case {
        const char* pszBin;    // output-bin, or null
        const char* pszRed;    // special-red, or null
        const char* pszHeader; // what the job header says, or null when the job is refused
        const char* pszAbsent;
    };
    for (const Case& c : {Case{nullptr, nullptr, "@PJL SET SPECIALREDMODE=OFF\n", "OUTBIN"},
                          Case{"top", "recommend", "@PJL SET SPECIALREDMODE=RECOMMEND\n", "SPECIALREDMODE=OFF"},
                          Case{"top", nullptr, "@PJL SET OUTBIN=UPPER\n", "OUTBIN=AUTO"},
                          Case{nullptr, "vivid", nullptr, nullptr}}) {
        const int nJob = server.Print("tiny", pdf, "application/pdf", [&c](ipp_t* p) {
            if (c.pszBin != nullptr) AddKeyword(p, "output-bin", c.pszBin);
            if (c.pszRed != nullptr) AddKeyword(p, "special-red", c.pszRed);
        });
        const std::string what = std::string(c.pszBin ? c.pszBin : "-") + "/" + (c.pszRed ? c.pszRed : "-");
        ASSERT_GT(nJob, 0) << what;
        if (c.pszHeader == nullptr) {
            EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_ABORTED) << what;
            continue;
        }
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << what;
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
        ASSERT_TRUE(readBack.bValid) << what << ": " << readBack.error;
        EXPECT_NE(readBack.pjlHeader.find(c.pszHeader), std::string::npos) << what << "\n" << readBack.pjlHeader;
        EXPECT_EQ(readBack.pjlHeader.find(c.pszAbsent), std::string::npos) << what << "\n" << readBack.pjlHeader;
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
    // that it cannot process a document, so aborted jobs leave empty connections).
    std::string colours;
    for (const std::string& output : server.AllPrinterOutputs()) {
        if (!output.empty()) colours += PageColours(ReadPrinterStream(output));
    }
    EXPECT_EQ(colours, "K");
}

TEST_F(PrinterAppTest, RestartWithJobsInTheSpool) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    WriteFile(m_docs / "note.txt", "plain text\n");
    const std::string pdf = MakeDocument(m_docs, "g.pdf", "pdfwrite", "G");
    const auto held = [](ipp_t* p) { AddKeyword(p, "job-hold-until", "indefinite"); };
    const int nText = server.Print("tiny", m_docs / "note.txt", "text/plain", held);
    const int nPin = server.Print("tiny", pdf, "application/pdf", [&](ipp_t* p) {
        held(p);
        ippAddOctetString(p, IPP_TAG_JOB, "job-password", "2468", 4);
    });
    const int nPlain = server.Print("tiny", pdf, "application/pdf", held);
    ASSERT_GT(nText * nPin * nPlain, 0);
    // PAPPL writes a job's attribute file when it saves its state, which a job's creation
    // triggers before the document has arrived; a settings change saves it again.
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "restart test");
    server.Send(pSet, "/ipp/print/tiny");
    // Killed, as in a crash (PAPPL would otherwise wait a minute for the held jobs to end), once
    // PAPPL has saved its state with the three jobs and their attribute files.
    const std::string stateFile = server.spoolFolder() + "/kelvane-printer-app.state";
    const auto jobFiles = [&] {
        int nFiles = 0;
        for (const std::string& name : testing_support::FilesWithPrefix(server.spoolFolder(), "p")) {
            nFiles += name.size() > 4 && name.compare(name.size() - 4, 4, ".ipp") == 0;
        }
        return nFiles;
    };
    for (int i = 0; i < 200 && (ReadFile(stateFile).find("NextJobId 4") == std::string::npos || jobFiles() < 3); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server.Kill();
    ASSERT_TRUE(server.Start());
    for (int nJob : {nText, nPin, nPlain}) server.JobOperation(IPP_OP_RELEASE_JOB, "tiny", nJob);
    // The unsupported document and the private job whose PIN went with the old process are
    // aborted; the plain job prints; the server is still there.
    EXPECT_EQ(server.WaitForJobEnd("tiny", nText), IPP_JSTATE_ABORTED);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nPin), IPP_JSTATE_ABORTED);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nPlain), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(server.Running());
    std::string outputs;
    for (const std::string& output : server.AllPrinterOutputs()) {
        EXPECT_EQ(output.find("HOLDKEY"), std::string::npos);
        if (!output.empty()) outputs += PageColours(ReadPrinterStream(output));
    }
    EXPECT_EQ(outputs, "G");
    EXPECT_NE(server.Log().find("PIN was lost"), std::string::npos);
}

// PAPPL starts a thread for the next pending job, and the job leaves the pending state only once
// that thread runs: jobs that arrive while others end must still each run exactly once.
TEST_F(PrinterAppTest, JobsArrivingTogetherEachRunOnce) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string stream = "printer-ready bytes\n";
    WriteFile(m_docs / "ready.prn", stream);
    constexpr int kClients = 4, kJobsEach = 6;
    std::vector<int> jobs(kClients * kJobsEach, 0);
    std::vector<std::thread> clients;
    for (int nClient = 0; nClient < kClients; ++nClient) {
        clients.emplace_back([&, nClient] {
            for (int i = 0; i < kJobsEach; ++i) {
                jobs[nClient * kJobsEach + i] = server.Print("tiny", m_docs / "ready.prn", "application/vnd.kelvane-printer-stream");
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (int nJob : jobs) {
        ASSERT_GT(nJob, 0);
        EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << "job " << nJob;
    }
    ASSERT_TRUE(server.Running());
    const std::string log = server.Log();
    for (int nJob : jobs) {
        const std::string start = "[Job " + std::to_string(nJob) + "] Starting print job.";
        size_t nStarts = 0;
        for (size_t nAt = log.find(start); nAt != std::string::npos; nAt = log.find(start, nAt + 1)) ++nStarts;
        EXPECT_EQ(nStarts, 1u) << "job " << nJob;
    }
    // PAPPL keeps the connection open while more jobs wait, so one connection may carry several.
    std::string printed, expected;
    for (const std::string& output : server.AllPrinterOutputs()) printed += output;
    for (size_t i = 0; i < jobs.size(); ++i) expected += stream;
    EXPECT_EQ(printed, expected);
}

bool AvahiDaemonRuns() {
    const int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/avahi-daemon/socket");
    const bool bConnected = connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(nFd);
    return bConnected;
}

TEST_F(PrinterAppTest, WithoutAvahiDeviceListsFindNothingAndTheServerStays) {
    if (AvahiDaemonRuns()) GTEST_SKIP() << "an avahi-daemon runs here; this checks the case without one";
    AppServer server;
    const testing_support::ProcessResult devices = server.Command({"devices"});
    EXPECT_EQ(devices.nSignal, 0) << devices.err;
    EXPECT_EQ(devices.nExitStatus, 0) << devices.err;
    // The web interface's add-printer page lists devices in the server itself.
    EXPECT_EQ(HttpStatus(server.port(), "/addprinter"), 200);
    EXPECT_TRUE(server.Running());
    EXPECT_TRUE(server.AddPrinter("tiny"));
}

// PAPPL runs a job's thread while the job is still pending: a Cancel-Job sent right after the
// job was accepted meets it there now and then (about one job in six here), and the server must
// outlive that and end the job as cancelled.
TEST_F(PrinterAppTest, CancelAsTheJobStartsEndsItCancelledAndKeepsTheServerUp) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("kc"));
    const std::string pdf = MakeDocument(m_docs, "page.pdf", "pdfwrite", "K");
    for (int nRound = 0; nRound < 30 && server.Running(); ++nRound) {
        const int nJob = server.Print("kc", pdf, "application/pdf");
        ASSERT_GT(nJob, 0);
        IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "kc", nJob);
        ASSERT_TRUE(pResponse) << "round " << nRound;
        // A job that finished before the cancel came is refused; a cancelled one ends cancelled.
        if (ippGetStatusCode(pResponse.get()) == IPP_STATUS_OK) {
            EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 60), IPP_JSTATE_CANCELED) << "round " << nRound;
        }
    }
    EXPECT_TRUE(server.Running());
}

// The pages are noise (each random pixel 16 x 16 device pixels, about 0.4 MB a page for the
// printer), so that the slow printer holds printfilter back when the cancel comes.
TEST_F(PrinterAppTest, CancelWithASlowPrinterEndsTheStreamInOrderPromptly) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    // More pages than the pipes and the connection's buffers hold at once: rendering is fast,
    // and the job must still be printing when the cancel comes.
    constexpr int kPages = 24;
    const std::string pdf = m_docs / "noise.pdf";
    std::string noiseError;
    ASSERT_TRUE(testing_support::WriteNoisePdf(pdf, kPages, 595, 842, 310, 438, &noiseError)) << noiseError;
    const int nJob = server.Print("kc", pdf, "application/pdf");
    ASSERT_GT(nJob, 0);
    // Wait until printfilter has begun the first page (its job header reached the printer; the
    // connection alone opens before Ghostscript has rendered anything), then cancel.
    const std::string part = server.folder() + "/printer/job-1.part";
    for (int i = 0; i < 1200 && ReadFile(part).find("@PJL ENTER LANGUAGE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(FileExists(part)) << "the job ended before the cancel";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "kc", nJob);
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 60), IPP_JSTATE_CANCELED);
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(dSeconds, 30.0);  // not the whole job through a slow printer
    const std::string output = server.NextPrinterOutput(60);
    const testing_support::PrinterStream parts = testing_support::SplitStreamOfCancelledJob(output);
    ASSERT_TRUE(parts.bValid) << parts.error;
    std::vector<testing_support::RasterPage> pages;
    std::string error;
    EXPECT_TRUE(testing_support::ReadPwgPages(parts.raster, &pages, &error)) << error;
    EXPECT_LT(pages.size(), static_cast<size_t>(kPages));
    // No printfilter or Ghostscript left, no job folder left.
    EXPECT_TRUE(ChildrenOf(server.pid()).empty());
    EXPECT_TRUE(server.JobFolders().empty());
    EXPECT_TRUE(server.Running());
}

// Jobs that wait for a busy printer print in the order they came: PAPPL 1.3.1 keeps its
// active jobs newest first and starts the first pending one, so under steady load the oldest
// job would wait for ever.
TEST_F(PrinterAppTest, WaitingJobsPrintInTheOrderTheyCame) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::string noise = m_docs / "noise.pdf";
    std::string noiseError;
    ASSERT_TRUE(testing_support::WriteNoisePdf(noise, 2, 595, 842, 310, 438, &noiseError)) << noiseError;
    const std::string small = MakeDocument(m_docs, "small.pdf", "pdfwrite", "R", {"-dDEVICEWIDTHPOINTS=216", "-dDEVICEHEIGHTPOINTS=360"});
    const auto named = [](const char* pszName) {
        return [pszName](ipp_t* p) {
            ippDeleteAttribute(p, ippFindAttribute(p, "job-name", IPP_TAG_NAME));
            ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, pszName);
        };
    };
    const int nFirst = server.Print("kc", noise, "application/pdf", named("first"));
    ASSERT_GT(nFirst, 0);
    for (int i = 0; i < 600 && server.JobState("kc", nFirst) == IPP_JSTATE_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(server.JobState("kc", nFirst), IPP_JSTATE_PROCESSING);
    std::vector<int> jobs = {nFirst};
    for (const char* pszName : {"second", "third", "fourth"}) {
        jobs.push_back(server.Print("kc", small, "application/pdf", named(pszName)));
        ASSERT_GT(jobs.back(), 0);
    }
    for (int nJob : jobs) EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 120), IPP_JSTATE_COMPLETED);
    // PAPPL keeps the printer's connection open for the next waiting job: one connection may
    // carry several jobs, each beginning with its own PJL header.
    std::vector<std::string> order;
    while (order.size() < jobs.size()) {
        const std::string output = server.NextPrinterOutput(60);
        if (output.empty()) break;
        const std::string kName = "@PJL JOB NAME=\"";
        for (size_t nStart = output.find(kName); nStart != std::string::npos; nStart = output.find(kName, nStart + 1)) {
            const size_t nEnd = output.find('"', nStart + kName.size());
            if (nEnd != std::string::npos) order.push_back(output.substr(nStart + kName.size(), nEnd - nStart - kName.size()));
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

// PAPPL lets every connection on its control socket administer the server (add and delete
// printers, shut it down): only the server's owner may connect to it.
TEST_F(PrinterAppTest, OnlyTheServersOwnerReachesItsControlSocket) {
    AppServer server;
    struct stat info {};
    ASSERT_EQ(stat(server.ControlSocket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700U);
    EXPECT_EQ(info.st_uid, geteuid());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", server.ControlSocket().c_str());
    // Connects as user nobody: the child's exit status is the errno of the refusal, 0 if let in.
    const pid_t nChild = fork();
    if (nChild == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        const int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(nChild, &nStatus, 0), nChild);
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), EACCES);
    // The owner's sub-commands still work.
    EXPECT_TRUE(server.AddPrinter("tiny"));
}

// Adds a job's "overrides": pages nFirst..nLast in the colour mode given.
void AddColorOverride(ipp_t* pRequest, int nFirst, int nLast, const char* pszMode) {
    ipp_t* pOverride = ippNew();
    ippAddRange(pOverride, IPP_TAG_ZERO, "pages", nFirst, nLast);
    ippAddString(pOverride, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "print-color-mode", nullptr, pszMode);
    ippAddCollection(pRequest, IPP_TAG_JOB, "overrides", pOverride);
    ippDelete(pOverride);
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

// A PWG raster job streamed to the server whose upload the test holds in the middle of page 1:
// the server prints it while it arrives, so until the rest comes the job sits in the raster
// callbacks, printfilter started, for as long as the test wants.
class HeldRasterUpload {
public:
    HeldRasterUpload(const AppServer& server, const std::string& printer, const std::string& document) {
        m_pHttp = httpConnect2("localhost", server.port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
        if (m_pHttp == nullptr) return;
        httpSetTimeout(m_pHttp, 30, nullptr, nullptr);
        ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
        const std::string resource = "/ipp/print/" + printer;
        const bool bSent = cupsSendRequest(m_pHttp, pRequest, resource.c_str(), CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE;
        ippDelete(pRequest);
        // "RaS2", the first page's header and a few of its lines.
        const std::string data = ReadFile(document);
        m_rest = data.substr(std::min(data.size(), kHeldBytes));
        m_bOpen = bSent && cupsWriteRequestData(m_pHttp, data.data(), std::min(data.size(), kHeldBytes)) == HTTP_STATUS_CONTINUE &&
                  httpFlushWrite(m_pHttp) >= 0;
    }
    ~HeldRasterUpload() {
        if (m_pHttp != nullptr) httpClose(m_pHttp);
    }
    HeldRasterUpload(const HeldRasterUpload&) = delete;
    HeldRasterUpload& operator=(const HeldRasterUpload&) = delete;

    bool Open() const { return m_bOpen; }
    // Sends the rest of the document; the server's answer to the Print-Job, or null.
    IppPtr Finish() {
        if (!m_bOpen) return nullptr;
        if (cupsWriteRequestData(m_pHttp, m_rest.data(), m_rest.size()) != HTTP_STATUS_CONTINUE) return nullptr;
        return IppPtr(cupsGetResponse(m_pHttp, "/"));
    }

private:
    static constexpr size_t kHeldBytes = 4 + 1796 + 500;
    http_t* m_pHttp = nullptr;
    std::string m_rest;
    bool m_bOpen = false;
};

// The job ids of the printer's jobs in the given state.
std::vector<int> JobsInState(const AppServer& server, const std::string& printer, ipp_jstate_t state) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kWanted[] = {"job-id", "job-state"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    std::vector<int> jobs;
    IppPtr pResponse = server.Send(pRequest, "/ipp/print/" + printer);
    if (!pResponse) return jobs;
    int nId = 0;
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse.get()); pAttr; pAttr = ippNextAttribute(pResponse.get())) {
        const char* pszName = ippGetName(pAttr);
        if (pszName == nullptr) continue;
        if (std::strcmp(pszName, "job-id") == 0) nId = ippGetInteger(pAttr, 0);
        if (std::strcmp(pszName, "job-state") == 0 && ippGetInteger(pAttr, 0) == state) jobs.push_back(nId);
    }
    return jobs;
}

// PAPPL tells the application of a cancelled job while it holds the job's lock (and more).
// A Cancel-Job that reaches a job in the middle of its raster callbacks must still be answered
// at once, end the job cancelled and leave the server serving. The test holds the job there by
// holding back the rest of its upload, so every round meets that moment. Rounds:
// KV_CANCEL_ROUNDS (default 200).
TEST_F(PrinterAppTest, CancelInTheMiddleOfARasterJobIsAnsweredAndEndsIt) {
    AppServer server;
    server.SetRequestTimeout(10);
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string document =
        MakePwgRaster(m_docs, "held.pwg", 2, 60, 80, false, [](int, unsigned x, unsigned y) { return (x * 7 + y * 13) * 0x010203U; });
    const char* pszRounds = std::getenv("KV_CANCEL_ROUNDS");
    const int nRounds = pszRounds != nullptr ? std::atoi(pszRounds) : 200;
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        HeldRasterUpload upload(server, "tiny", document);
        ASSERT_TRUE(upload.Open()) << "round " << nRound;
        // The job has its state in the raster callbacks once printfilter runs for it (the
        // previous round's printfilter was reaped before its job ended).
        std::vector<int> processing;
        for (int i = 0; i < 500 && processing.empty(); ++i) {
            if (PrintfilterRunsUnder(server.pid())) processing = JobsInState(server, "tiny", IPP_JSTATE_PROCESSING);
            if (processing.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(processing.size(), 1U) << "round " << nRound << ": the job did not start printing";
        const int nJob = processing[0];

        IppPtr pCancel = server.JobOperation(IPP_OP_CANCEL_JOB, "tiny", nJob);
        ASSERT_TRUE(pCancel) << "round " << nRound << ": no answer to Cancel-Job within 10 s";
        EXPECT_EQ(ippGetStatusCode(pCancel.get()), IPP_STATUS_OK) << "round " << nRound;
        upload.Finish();
        ASSERT_EQ(server.WaitForJobEnd("tiny", nJob, 10), IPP_JSTATE_CANCELED) << "round " << nRound;
        ASSERT_TRUE(server.PrinterAttributes("tiny")) << "round " << nRound << ": the server stopped answering";
    }
    EXPECT_TRUE(ChildrenOf(server.pid()).empty());
    EXPECT_TRUE(server.Running());
}

// A server that prints job after job keeps a bounded history: PAPPL drops finished jobs beyond
// its limit (100 a printer) only once they are a minute old, and under steady load its clean-up
// never reached them, so the history, the memory and the state file rewritten at every job's
// change grew without end. The minute is PAPPL's own rule: the test has to let it pass.
TEST_F(PrinterAppTest, FinishedJobsBeyondTheLimitLeaveTheHistoryUnderSteadyLoad) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string document = MakePwgRaster(m_docs, "small.pwg", 1, 60, 80, false, [](int, unsigned, unsigned) { return 0U; });
    constexpr int kJobs = 210;  // more than twice the limit
    for (int i = 0; i < kJobs; ++i) ASSERT_GT(server.Print("tiny", document, "image/pwg-raster"), 0) << "job " << i;
    const int nLast = server.Print("tiny", document, "image/pwg-raster");
    ASSERT_EQ(server.WaitForJobEnd("tiny", nLast, 60), IPP_JSTATE_COMPLETED);
    EXPECT_GT(JobsInState(server, "tiny", IPP_JSTATE_COMPLETED).size(), 200U);
    std::this_thread::sleep_for(std::chrono::seconds(61));
    const int nNext = server.Print("tiny", document, "image/pwg-raster");
    ASSERT_EQ(server.WaitForJobEnd("tiny", nNext, 60), IPP_JSTATE_COMPLETED);
    // The job that ends next finds the history over its limit and trims it to the limit.
    const int nNextAfter = server.Print("tiny", document, "image/pwg-raster");
    ASSERT_EQ(server.WaitForJobEnd("tiny", nNextAfter, 60), IPP_JSTATE_COMPLETED);
    EXPECT_LE(JobsInState(server, "tiny", IPP_JSTATE_COMPLETED).size(), 102U);
}

// A network printer that takes connections and never reads from them (unplugged, or switched
// off in the middle of a job): once the connection's buffers are full, the sender's writes block.
class UnpluggedPrinter {
public:
    UnpluggedPrinter() {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int nSmall = 4096;  // accepted connections inherit it: the buffers fill soon
        setsockopt(m_nListener, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(address);
        if (bind(m_nListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_nListener, 8) != 0 ||
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
            ADD_FAILURE() << "the unplugged printer cannot listen";
            return;
        }
        m_nPort = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int nFd = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (nFd < 0) return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(nFd);
            }
        });
    }
    ~UnpluggedPrinter() {
        shutdown(m_nListener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_nListener);
        for (int nFd : m_connections) close(nFd);
    }
    UnpluggedPrinter(const UnpluggedPrinter&) = delete;
    UnpluggedPrinter& operator=(const UnpluggedPrinter&) = delete;
    int port() const { return m_nPort; }

private:
    int m_nListener = -1;
    int m_nPort = 0;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::thread m_thread;
};

// Whether a thread of process nPid sits blocked in a write to a TCP connection whose peer is
// loopback port nPort: the kernel's view (the thread's system call, its descriptor's socket, the
// socket's connection), not a guess from time.
bool BlockedWritingTo(int nPid, int nPort) {
    const std::string proc = "/proc/" + std::to_string(nPid);
    char szPeer[16];
    std::snprintf(szPeer, sizeof(szPeer), ":%04X ", nPort);
    const std::string connections = ReadFile("/proc/net/tcp") + ReadFile("/proc/net/tcp6");
    DIR* pTasks = opendir((proc + "/task").c_str());
    if (pTasks == nullptr) return false;
    bool bBlocked = false;
    while (dirent* pEntry = readdir(pTasks)) {
        if (bBlocked || pEntry->d_name[0] == '.') continue;
        // "1 0x<fd> ...": in write(fd, ...); a thread that runs shows "running".
        unsigned long nFd = 0;
        const std::string syscall = ReadFile(proc + "/task/" + pEntry->d_name + "/syscall");
        if (std::sscanf(syscall.c_str(), "1 0x%lx ", &nFd) != 1) continue;
        char szLink[64] = "";
        const ssize_t nLink = readlink((proc + "/fd/" + std::to_string(nFd)).c_str(), szLink, sizeof(szLink) - 1);
        unsigned long nInode = 0;
        if (nLink <= 0 || std::sscanf(szLink, "socket:[%lu]", &nInode) != 1) continue;
        // A connection's line: "sl local rem st ... inode ...": the peer port, then the inode.
        size_t nLine = 0;
        while (!bBlocked && (nLine = connections.find('\n', nLine)) != std::string::npos) {
            ++nLine;
            char szLocal[64] = "", szRemote[64] = "";
            unsigned long nLineInode = 0;
            if (std::sscanf(connections.c_str() + nLine, "%*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", szLocal, szRemote, &nLineInode) == 3 &&
                nLineInode == nInode && (std::string(szRemote) + " ").find(szPeer) != std::string::npos) {
                bBlocked = true;
            }
        }
    }
    closedir(pTasks);
    return bBlocked;
}

// A job on an unplugged network printer: printing into its connection until the connection
// holds no more. Returns the job's id, or 0 (after a test failure) when it never got there.
class UnpluggedPrinterTest : public ::testing::Test {
protected:
    int StartStuckJob() {
        const std::string uri = "socket://127.0.0.1:" + std::to_string(m_printer.port());
        if (m_server.Command({"add", "-d", "off", "-m", "kc350", "-v", uri}).nExitStatus != 0) {
            ADD_FAILURE() << "cannot add the printer";
            return 0;
        }
        // Noise, so that the printer stream (about 9 MB) is more than the buffers on the way
        // hold (a loopback connection takes up to 4 MB).
        const std::string pdf = m_docs / "noise.pdf";
        std::string error;
        if (!testing_support::WriteNoisePdf(pdf, 1, 595, 842, 1240, 1754, &error)) {
            ADD_FAILURE() << error;
            return 0;
        }
        const int nJob = m_server.Print("off", pdf, "application/pdf");
        for (int i = 0; nJob > 0 && i < 1200; ++i) {
            if (BlockedWritingTo(m_server.pid(), m_printer.port())) return nJob;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the job never waited for the printer";
        return 0;
    }

    TempDir m_docs;
    UnpluggedPrinter m_printer;
    AppServer m_server;
};

// A printer that takes no data holds the job's writes; a Cancel-Job must still end the job
// within 5 s, and leave nothing behind.
TEST_F(UnpluggedPrinterTest, CancelEndsTheJobWithinFiveSeconds) {
    AppServer& server = m_server;
    UnpluggedPrinter& printer = m_printer;
    const int nJob = StartStuckJob();
    ASSERT_GT(nJob, 0);

    const auto start = std::chrono::steady_clock::now();
    IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "off", nJob);
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("off", nJob, 10), IPP_JSTATE_CANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(BlockedWritingTo(server.pid(), printer.port()));
    EXPECT_TRUE(ChildrenOf(server.pid()).empty());
    EXPECT_TRUE(server.JobFolders().empty());
    EXPECT_TRUE(server.PrinterAttributes("off"));
}

// systemd stops the service with SIGTERM. PAPPL 1.3.1 then gives the active jobs 60 s before
// it ends anyway (its own rule; the unit allows 90 s): a job that a printer taking no data holds
// must not keep the server beyond that.
TEST_F(UnpluggedPrinterTest, SigtermEndsTheServerWithinTheUnitsStopTimeout) {
    ASSERT_GT(StartStuckJob(), 0);
    const auto start = std::chrono::steady_clock::now();
    m_server.Stop();  // fails the test when the server outlives 75 s
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 75);
    std::printf("the server ended %lld s after SIGTERM\n", static_cast<long long>(seconds));
}

// The ports the kernel has a listening socket on, with the local address in hexadecimal.
std::vector<std::string> ListeningAddresses(int nPort) {
    std::vector<std::string> addresses;
    char szPort[8];
    std::snprintf(szPort, sizeof(szPort), ":%04X", nPort);
    for (const char* pszTable : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const std::string table = ReadFile(pszTable);
        size_t nLine = 0;
        while ((nLine = table.find('\n', nLine)) != std::string::npos) {
            ++nLine;
            char szLocal[64] = "", szRemote[64] = "", szState[8] = "";
            if (std::sscanf(table.c_str() + nLine, "%*s %63s %63s %7s", szLocal, szRemote, szState) == 3 &&
                std::strcmp(szState, "0A") == 0 && std::strstr(szLocal, szPort) != nullptr) {
                addresses.push_back(szLocal);
            }
        }
    }
    return addresses;
}

TEST_F(PrinterAppTest, ListensOnLoopbackAndRefusesAnonymousChangesWithAuthentication) {
    {
        AppServer server;
        const std::vector<std::string> addresses = ListeningAddresses(server.port());
        ASSERT_FALSE(addresses.empty());
        for (const std::string& address : addresses) {
            // 127.0.0.1 (0100007F) or ::1 only, never the wildcard address.
            EXPECT_TRUE(address.rfind("0100007F:", 0) == 0 || address.rfind("00000000000000000000000001000000:", 0) == 0) << address;
        }
    }
    AppServer server({.extraOptions = {"auth-service=login"}});
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "mallory");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
    IppPtr pResponse = server.Send(pSet, "/ipp/print/tiny");
    const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : cupsLastError();
    // libcups answers HTTP's 401 with "authentication canceled" when it has no credentials to give.
    EXPECT_TRUE(status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
                status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED)
        << ippErrorString(status);
    IppPtr pAttributes = server.PrinterAttributes("tiny");
    ASSERT_TRUE(pAttributes);
    ipp_attribute_t* pMode = ippFindAttribute(pAttributes.get(), "print-color-mode-default", IPP_TAG_KEYWORD);
    ASSERT_NE(pMode, nullptr);
    EXPECT_STREQ(ippGetString(pMode, 0, nullptr), "auto");
    // The web interface's settings page asks for a login.
    EXPECT_EQ(HttpStatus(server.port(), "/tiny/printing"), 401);
}

TEST_F(PrinterAppTest, DefaultsChangedOverIppAreKeptAndPrinted) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
    ippAddInteger(pSet, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 5);
    ippAddBoolean(pSet, IPP_TAG_PRINTER, "toner-save-default", 1);
    IppPtr pResponse = server.Send(pSet, "/ipp/print/tiny");
    ASSERT_TRUE(pResponse);
    ASSERT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK) << cupsLastErrorString();
    server.Stop();
    ASSERT_TRUE(server.Start());
    const int nJob = server.Print("tiny", MakeDocument(m_docs, "r.pdf", "pdfwrite", "R"), "application/pdf");
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    ASSERT_EQ(readBack.pages.size(), 1U);
    EXPECT_EQ(readBack.pages[0].nBitsPerPixel, 8U);                                          // printed in grey
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET ECONOMODE=ON"), std::string::npos);         // toner save
    EXPECT_NE(readBack.pjlHeader.find("@PJL SET RENDERMODE=GRAYSCALE"), std::string::npos);
}

// The keyword values of a printer attribute.
std::vector<std::string> Keywords(ipp_t* pAttributes, const char* pszName) {
    std::vector<std::string> values;
    ipp_attribute_t* pAttr = ippFindAttribute(pAttributes, pszName, IPP_TAG_ZERO);
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) values.push_back(ippGetString(pAttr, i, nullptr));
    return values;
}

// Every sample model is a driver of the application, with the capabilities of its own files
// over IPP, and prints: the colour model in colour, the monochrome model in 8-bit grey, also
// when the job asks for colour or two sides, which that printer does not offer; special red,
// which it does not announce, it ignores. More copies than the model makes are refused (PAPPL
// announces and takes 999 for every printer).
TEST_F(PrinterAppTest, EachSampleModelIsADriverWithItsOwnCapabilitiesAndPrints) {
    struct Case {
        const char* pszModel;
        const char* pszMakeAndModel;
        std::vector<std::string> colorModes, sides, sources, supplies;
        const char* pszMedia;
        unsigned nBitsPerPixel;
        bool bSpecialRed;
        int nMaxCopies;
    };
    const Case cases[] = {
        {"kc350", "Kelvane KC350", {"auto", "color", "monochrome"}, {"one-sided", "two-sided-long-edge", "two-sided-short-edge"},
         {"auto", "tray-1", "tray-2", "by-pass-tray", "manual"}, {"Cyan Toner", "Magenta Toner", "Yellow Toner", "Black Toner"},
         "iso_a4_210x297mm", 24, true, 999},
        {"km200", "Kelvane KM200", {"monochrome"}, {"one-sided"}, {"auto", "tray-1", "tray-3", "tray-4", "manual"}, {"Black Toner"},
         "na_letter_8.5x11in", 8, false, 99},
    };
    AppServer server;
    const testing_support::ProcessResult drivers = server.Command({"drivers"});
    ASSERT_EQ(drivers.nExitStatus, 0) << drivers.err;
    const std::string pdf = MakeDocument(m_docs, "red.pdf", "pdfwrite", "R", {"-dDEVICEWIDTHPOINTS=216", "-dDEVICEHEIGHTPOINTS=360"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszModel);
        EXPECT_NE(drivers.out.find(c.pszModel), std::string::npos) << drivers.out;
        ASSERT_TRUE(server.AddPrinter(c.pszModel, c.pszModel));
        IppPtr pAttributes = server.PrinterAttributes(c.pszModel);
        ASSERT_TRUE(pAttributes);
        EXPECT_EQ(Keywords(pAttributes.get(), "printer-make-and-model"), std::vector<std::string>{c.pszMakeAndModel});
        EXPECT_EQ(Keywords(pAttributes.get(), "print-color-mode-supported"), c.colorModes);
        EXPECT_EQ(Keywords(pAttributes.get(), "sides-supported"), c.sides);
        // Each source once (PAPPL adds "auto" a second time, which the application drops).
        EXPECT_EQ(Keywords(pAttributes.get(), "media-source-supported"), c.sources);
        // Clients pair each input tray with the source at its position.
        std::vector<std::string> trays;
        ipp_attribute_t* pTrays = ippFindAttribute(pAttributes.get(), "printer-input-tray", IPP_TAG_STRING);
        for (int i = 0; pTrays != nullptr && i < ippGetCount(pTrays); ++i) {
            int nLength = 0;
            const void* pValue = ippGetOctetString(pTrays, i, &nLength);
            const std::string value(static_cast<const char*>(pValue), static_cast<size_t>(nLength));
            const size_t nName = value.find(";name=");
            trays.push_back(nName == std::string::npos ? value : value.substr(nName + 6, value.size() - nName - 7));
        }
        EXPECT_EQ(trays, c.sources);
        EXPECT_EQ(ippFindAttribute(pAttributes.get(), "special-red-supported", IPP_TAG_ZERO) != nullptr, c.bSpecialRed);
        EXPECT_EQ(Keywords(pAttributes.get(), "printer-supply-description"), c.supplies);
        ipp_attribute_t* pMedia = ippFindAttribute(pAttributes.get(), "media-default", IPP_TAG_ZERO);
        ASSERT_NE(pMedia, nullptr);
        EXPECT_STREQ(ippGetString(pMedia, 0, nullptr), c.pszMedia);

        for (const char* pszAsk : {"", "color", "two-sided-long-edge", "special-red"}) {
            SCOPED_TRACE(pszAsk);
            ipp_status_t status = IPP_STATUS_OK;
            const int nJob = server.Print(c.pszModel, pdf, "application/pdf", [&](ipp_t* p) {
                AddKeyword(p, "media", "na_index-3x5_3x5in");
                if (std::strcmp(pszAsk, "color") == 0) AddKeyword(p, "print-color-mode", "color");
                if (std::strcmp(pszAsk, "two-sided-long-edge") == 0) AddKeyword(p, "sides", "two-sided-long-edge");
                if (std::strcmp(pszAsk, "special-red") == 0) AddKeyword(p, "special-red", "recommend");
            }, "alice", &status);
            ASSERT_GT(nJob, 0) << ippErrorString(status);
            EXPECT_EQ(server.WaitForJobEnd(c.pszModel, nJob), IPP_JSTATE_COMPLETED);
            const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
            ASSERT_TRUE(readBack.bValid) << readBack.error;
            ASSERT_EQ(readBack.pages.size(), 1U);
            EXPECT_EQ(readBack.pages[0].nWidth, 1800U);
            EXPECT_EQ(readBack.pages[0].nHeight, 3000U);
            EXPECT_EQ(readBack.pages[0].nBitsPerPixel, c.nBitsPerPixel);
            EXPECT_EQ(readBack.pjlHeader.find("@PJL SET DUPLEX=ON") != std::string::npos,
                      c.sides.size() > 1 && std::strcmp(pszAsk, "two-sided-long-edge") == 0)
                << readBack.pjlHeader;
            if (std::strcmp(pszAsk, "special-red") == 0) {
                EXPECT_NE(readBack.pjlHeader.find(c.bSpecialRed ? "@PJL SET SPECIALREDMODE=RECOMMEND" : "@PJL SET SPECIALREDMODE=OFF"),
                          std::string::npos)
                    << readBack.pjlHeader;
            }
        }

        if (c.nMaxCopies < 999) {
            const int nJob = server.Print(c.pszModel, pdf, "application/pdf", [&](ipp_t* p) {
                ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", c.nMaxCopies + 1);
            });
            ASSERT_GT(nJob, 0);
            EXPECT_EQ(server.WaitForJobEnd(c.pszModel, nJob), IPP_JSTATE_ABORTED);
            const std::optional<std::string> message = JobStateMessage(server, c.pszModel, nJob);
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(*message, "copies must lie within 1 to " + std::to_string(c.nMaxCopies));
        }
    }
}

}  // namespace
