// kelvane-printer-app as a server with JPEG and PNG documents that PAPPL would decode itself:
// damaged files and images too large to print each end aborted at once with their reason,
// say so once in the log, and leave the printer to the next job; Cancel-Job ends a job whose
// image is being checked; SIGTERM still ends the server; colour images to a monochrome model
// print grey by printfilter's own formula.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filter/pwg_encoder.h"
#include "tests/printer_app/app_server.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"
#include "tests/printer_app/test_images.h"

namespace {

using namespace printer_app_test;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The values of one of the job's attributes, joined by commas.
std::string JobAttribute(const AppServer& server, const std::string& printer, int nJob, const char* pszName) {
    IppPtr pResponse = server.JobAttributes(printer, nJob, "alice");
    ipp_attribute_t* pAttr = pResponse ? ippFindAttribute(pResponse.get(), pszName, IPP_TAG_ZERO) : nullptr;
    std::string values;
    for (int i = 0; pAttr != nullptr && i < ippGetCount(pAttr); ++i) {
        const char* pszValue = ippGetString(pAttr, i, nullptr);
        values += (i > 0 ? "," : "") + std::string(pszValue != nullptr ? pszValue : "");
    }
    return values;
}

// How many lines of the log are the job's and hold text.
int JobLogLines(const std::string& log, int nJob, const std::string& text) {
    const std::string tag = "[Job " + std::to_string(nJob) + "] ";
    int nLines = 0;
    for (size_t nAt = 0; nAt < log.size();) {
        const size_t nEnd = std::min(log.find('\n', nAt), log.size());
        const std::string line = log.substr(nAt, nEnd - nAt);
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos) ++nLines;
        nAt = nEnd + 1;
    }
    return nLines;
}

long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// The printer's complete connections that carried data, polled until there are nCount or
// nSeconds pass.
std::vector<std::string> WaitForPrintedStreams(const AppServer& server, size_t nCount, int nSeconds) {
    std::vector<std::string> printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    for (;;) {
        printed.clear();
        for (const std::string& output : server.AllPrinterOutputs()) {
            if (!output.empty()) printed.push_back(output);
        }
        if (printed.size() >= nCount || std::chrono::steady_clock::now() > deadline) return printed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A small good image of each kind, which must print after a damaged one.
std::string GoodPng() { return MakePng(PngPicture{}); }

struct DamagedCase {
    const char* pszWhat;
    std::string document;
    const char* pszFormat;
    const char* pszReason;   // in job-state-reasons
    const char* pszMessage;  // in job-state-message, and once in the job's log
};

std::vector<DamagedCase> DamagedImages() {
    const std::string png = MakePng(PngPicture{});
    const size_t nIdat = FindPngChunk(png, "IDAT");
    const size_t nIdatLength = PngChunkLength(png, nIdat);
    std::string badCrc = png;
    badCrc[nIdat + 8 + nIdatLength] = static_cast<char>(badCrc[nIdat + 8 + nIdatLength] ^ 0x5A);
    PngPicture wide;
    wide.nWidth = 20000;
    wide.nHeight = 8;
    wide.bNoise = false;
    PngPicture tall;  // pixels twice as high as wide: 300 x 600 dpi
    tall.nXPixelsPerMetre = 11811;
    tall.nYPixelsPerMetre = 23622;
    const std::string jpeg = MakeJpeg(JpegPicture{});
    const size_t nScan = FindJpegMarker(jpeg, 0xDA);
    const char* kFormat = "document-format-error";
    const char* kUnprintable = "document-unprintable-error";
    return {
        {"PNG, the signature only", png.substr(0, 8), "image/png", kFormat, "The PNG image is damaged"},
        {"PNG cut after 378 bytes", png.substr(0, 378), "image/png", kFormat, "The PNG image is damaged"},
        {"PNG cut within its image data", png.substr(0, nIdat + 8 + nIdatLength / 2), "image/png", kFormat,
         "The PNG image is damaged"},
        {"PNG image data with a wrong checksum", badCrc, "image/png", kFormat, "The PNG image is damaged"},
        {"PNG of 100000 x 100000 pixels by its header", WithPngSize(png, 100000, 100000), "image/png", kUnprintable,
         "The PNG image is too large to print"},
        {"PNG of 20000 x 8 pixels, complete", MakePng(wide), "image/png", kUnprintable, "The PNG image is too large to print"},
        {"PNG whose pixels are not square", MakePng(tall), "image/png", kUnprintable, "pixels that are not square"},
        {"JPEG, the start marker only", jpeg.substr(0, 2), "image/jpeg", kFormat, "The JPEG image is damaged"},
        {"JPEG cut within its scan", jpeg.substr(0, nScan + (jpeg.size() - nScan) / 2), "image/jpeg", kFormat,
         "The JPEG image is damaged"},
        {"JPEG of 60000 x 60000 pixels by its frame header", WithJpegSize(jpeg, 60000, 60000), "image/jpeg", kUnprintable,
         "The JPEG image is too large to print"},
        {"JPEG with garbage after a valid header", WithGarbageScan(jpeg, 6000), "image/jpeg", kFormat, "The JPEG image is damaged"},
    };
}

class ImageDocumentTest : public ::testing::Test {
protected:
    TempDir m_docs;

    std::string Document(const std::string& name, const std::string& content) {
        WriteFile(m_docs / name, content);
        return m_docs / name;
    }
};

TEST_F(ImageDocumentTest, DamagedOrOversizedImagesEndAbortedAtOnceAndTheNextJobPrints) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    const std::string logFile = server.folder() + "/server.log";
    const std::string good = Document("good.png", GoodPng());
    size_t nPrinted = 0;
    int nCase = 0;
    for (const DamagedCase& c : DamagedImages()) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_FALSE(c.document.empty());
        const std::string file = Document("damaged-" + std::to_string(++nCase), c.document);
        const long nLogBefore = FileSize(logFile);
        const auto start = std::chrono::steady_clock::now();
        const int nJob = server.Print("tiny", file, c.pszFormat);
        ASSERT_GT(nJob, 0);
        // A job that does not end here holds the printer for every later one: the case stops.
        ASSERT_EQ(server.WaitForJobEnd("tiny", nJob, 5), IPP_JSTATE_ABORTED);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(JobAttribute(server, "tiny", nJob, "job-state-reasons").find(c.pszReason), std::string::npos)
            << JobAttribute(server, "tiny", nJob, "job-state-reasons");
        const std::string message = JobAttribute(server, "tiny", nJob, "job-state-message");
        EXPECT_NE(message.find(c.pszMessage), std::string::npos) << message;
        // Said once, and no flood: the job's whole log is a few lines, and it never rotated.
        const std::string log = server.Log();
        EXPECT_EQ(JobLogLines(log, nJob, c.pszMessage), 1) << log.substr(std::min(static_cast<size_t>(nLogBefore), log.size()));
        EXPECT_LT(FileSize(logFile) - nLogBefore, 8192);
        EXPECT_FALSE(FileExists(logFile + ".O"));

        // The printer is free for the next job, which prints whole.
        const int nGood = server.Print("tiny", good, "image/png");
        ASSERT_GT(nGood, 0);
        ASSERT_EQ(server.WaitForJobEnd("tiny", nGood, 30), IPP_JSTATE_COMPLETED);
        const std::vector<std::string> printed = WaitForPrintedStreams(server, ++nPrinted, 30);
        ASSERT_EQ(printed.size(), nPrinted) << "the damaged job's data reached the printer, or the good job's did not";
        const ReadBack readBack = ReadPrinterStream(printed.back());
        EXPECT_TRUE(readBack.bValid) << readBack.error;
        EXPECT_EQ(readBack.pages.size(), 1U);
    }
    // No job is left running: SIGTERM ends the server at once, and the decoders wrote nothing
    // to its standard error.
    const auto stopStart = std::chrono::steady_clock::now();
    const std::string err = server.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(10));
    EXPECT_EQ(err.find("libpng"), std::string::npos) << err.substr(0, 2000);
}

// The server's children named name (a process sets its name for ps and top with prctl).
std::vector<pid_t> ChildrenNamed(pid_t nServer, const std::string& name) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/" + std::to_string(nServer) + "/task";
    DIR* pDir = opendir(tasks.c_str());
    if (pDir == nullptr) return found;
    while (dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] == '.') continue;
        const std::string children = ReadFile(tasks + "/" + pEntry->d_name + "/children");
        for (size_t nAt = 0; nAt < children.size();) {
            const size_t nEnd = std::min(children.find(' ', nAt), children.size());
            const pid_t nChild = static_cast<pid_t>(std::atoi(children.substr(nAt, nEnd - nAt).c_str()));
            if (nChild > 0 && ReadFile("/proc/" + std::to_string(nChild) + "/comm") == name + "\n") found.push_back(nChild);
            nAt = nEnd + 1;
        }
    }
    closedir(pDir);
    return found;
}

char ProcessState(pid_t nPid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(nPid) + "/stat");
    const size_t nEnd = stat.rfind(')');
    return nEnd != std::string::npos && nEnd + 2 < stat.size() ? stat[nEnd + 2] : '\0';
}

TEST_F(ImageDocumentTest, CancelJobEndsAJobWhoseImageIsBeingChecked) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    // A large, valid image, whose check takes a while; the check is then stopped (SIGSTOP), as a
    // decoder that never finishes would be, so that only Cancel-Job can end the job.
    PngPicture large;
    large.nWidth = 16000;  // 118 million pixels, within the limits
    large.nHeight = 7400;
    large.bInterlaced = true;
    large.bNoise = false;
    large.nCompression = 9;
    const std::string file = Document("large.png", MakePng(large));
    const int nJob = server.Print("tiny", file, "image/png");
    ASSERT_GT(nJob, 0);
    pid_t nCheck = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (nCheck == 0 && std::chrono::steady_clock::now() < deadline) {
        const std::vector<pid_t> checks = ChildrenNamed(server.pid(), "kv-image-check");
        if (!checks.empty()) {
            nCheck = checks.front();
            kill(nCheck, SIGSTOP);
        }
    }
    ASSERT_NE(nCheck, 0) << "no image check ran for the job";
    for (int i = 0; i < 100 && ProcessState(nCheck) != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ProcessState(nCheck), 'T') << "the check ended before it could be stopped";

    IppPtr pCancel = server.JobOperation(IPP_OP_CANCEL_JOB, "tiny", nJob);
    ASSERT_TRUE(pCancel);
    EXPECT_EQ(ippGetStatusCode(pCancel.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob, 5), IPP_JSTATE_CANCELED);
    // The check was ended and reaped with its job.
    for (int i = 0; i < 100 && ProcessState(nCheck) != '\0'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ProcessState(nCheck), '\0');
    if (ProcessState(nCheck) != '\0' && ReadFile("/proc/" + std::to_string(nCheck) + "/comm") == "kv-image-check\n") {
        kill(nCheck, SIGKILL);
    }

    const int nGood = server.Print("tiny", Document("good.png", GoodPng()), "image/png");
    ASSERT_GT(nGood, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nGood, 30), IPP_JSTATE_COMPLETED);
    const std::vector<std::string> printed = WaitForPrintedStreams(server, 1, 30);
    ASSERT_EQ(printed.size(), 1U);
    EXPECT_TRUE(ReadPrinterStream(printed.front()).bValid);
}

// The grey levels of every page of a printer stream, each page's as a set (the margins' white
// among them); empty, with the reason in *pError, when the stream does not read back.
std::vector<std::set<uint8_t>> PageGreyLevels(const std::string& stream, std::string* pError) {
    const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(stream, false);
    std::vector<std::set<uint8_t>> pages;
    if (!parts.bValid) {
        *pError = parts.error;
        return pages;
    }
    const auto levels = [&pages, pError](const testing_support::RasterPage& page) {
        if (page.nBitsPerPixel != 8) {
            *pError = "a page of " + std::to_string(page.nBitsPerPixel) + " bits a pixel";
            return false;
        }
        std::set<uint8_t> seen;
        for (unsigned y = 0; y < page.nHeight; ++y) {
            const uint8_t* pRow = page.pixels.data() + static_cast<size_t>(y) * page.nBytesPerLine;
            seen.insert(pRow, pRow + page.nWidth);
        }
        pages.push_back(seen);
        return true;
    };
    if (!testing_support::ForEachPwgPage(parts.compressed, true, levels, pError)) pages.clear();
    return pages;
}

// The monochrome km200 takes colour JPEG and PNG, which PAPPL decodes itself: each prints grey
// by printfilter's own formula (RgbToGray), as colour raster and every other page of the model
// do, not by libjpeg's (blue 29, printfilter's 28) or by the red byte alone (PAPPL 1.3.1's PNG
// filter for a grey page). One colour an image makes this exact: the page holds that image's
// grey and the white above and below it (a wide image fitted to a tall page), and nothing else;
// scaling keeps a flat colour as it is.
TEST_F(ImageDocumentTest, ColourImagesToAMonochromeModelPrintGreyByPrintfiltersFormula) {
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("km200", "km200"));
    const uint32_t kColours[] = {0xFF0000U, 0x00FF00U, 0x0000FFU, 0x2850FAU};
    int nCase = 0;
    for (const bool bJpeg : {true, false}) {
        for (const uint32_t nColour : kColours) {
            const std::string what = std::string(bJpeg ? "JPEG" : "PNG") + " of colour " + std::to_string(nColour);
            std::string image;
            if (bJpeg) {
                JpegPicture picture;
                picture.nWidth = 40;
                picture.nHeight = 30;
                picture.bNoise = false;
                picture.nFlatRgb = nColour;
                image = MakeJpeg(picture);
            } else {
                PngPicture picture;
                picture.nWidth = 40;
                picture.nHeight = 30;
                picture.bNoise = false;
                picture.nFlatRgb = nColour;
                image = MakePng(picture);
            }
            ASSERT_FALSE(image.empty()) << what;
            // The pixel as the printer's decoder gives it: a JPEG's flat colour comes back near
            // the one it was written with, but the same for every pixel.
            uint8_t rgb[3] = {static_cast<uint8_t>(nColour >> 16), static_cast<uint8_t>(nColour >> 8), static_cast<uint8_t>(nColour)};
            if (bJpeg) {
                std::vector<uint8_t> decoded;
                ASSERT_TRUE(DecodeJpegRgb(image, &decoded)) << what;
                ASSERT_EQ(decoded.size(), 40U * 30U * 3U) << what;
                std::copy(decoded.begin(), decoded.begin() + 3, rgb);
                for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], rgb[i % 3]) << what << ", byte " << i;
            }
            uint8_t nGrey = 0;
            RgbToGray(&nGrey, rgb, 1);
            const int nJob = server.Print("km200", Document("flat-" + std::to_string(++nCase) + (bJpeg ? ".jpg" : ".png"), image),
                                          bJpeg ? "image/jpeg" : "image/png",
                                          [](ipp_t* p) { ippAddString(p, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fit"); });
            ASSERT_GT(nJob, 0) << what;
            EXPECT_EQ(server.WaitForJobEnd("km200", nJob), IPP_JSTATE_COMPLETED) << what;
            std::string error;
            const std::vector<std::set<uint8_t>> pages = PageGreyLevels(server.NextPrinterOutput(), &error);
            ASSERT_EQ(pages.size(), 1U) << what << ": " << error;
            EXPECT_EQ(pages.front(), (std::set<uint8_t>{nGrey, 255})) << what << ": printfilter's grey " << int(nGrey);
        }
    }
}

}  // namespace
