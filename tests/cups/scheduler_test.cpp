// Printing through a real CUPS scheduler: a private cupsd (tests/tools/private-cupsd) with our
// filter and PPD installed into a temporary prefix, queues made as the README says on
// socket:// fake network printers (tests/tools/fake_printer), jobs submitted with lp. Every
// stream the printer receives is read back (PJL header, pages by content, order, size, colour
// or grey), and so are CUPS's own records (page_log, job attributes, error_log).
// Page k of a test document is filled with its own colour, so pages are told apart by content.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/private_cups.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Page colours of the test documents (RGB), page 1 first; white is a blank page.
constexpr unsigned char kPageColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};
constexpr int kDocumentPages = 6;

// The page numbers of a stream's pages by content: 1.. for the document colours, 0 for white,
// -1 for anything else. Grey pages are told apart by their grey level.
std::string PageOrder(const std::vector<RasterPage>& pages) {
    std::string order;
    for (const RasterPage& page : pages) {
        const size_t nBytes = page.nBitsPerPixel / 8;
        const size_t nAt = size_t{page.nHeight / 2} * page.nBytesPerLine + size_t{page.nWidth / 2} * nBytes;
        int nPage = -1;
        if (nAt + nBytes <= page.pixels.size()) {
            const unsigned char* p = &page.pixels[nAt];
            if (nBytes == 3 && p[0] == 255 && p[1] == 255 && p[2] == 255) nPage = 0;
            if (nBytes == 1 && p[0] == 255) nPage = 0;
            for (int k = 0; k < kDocumentPages && nPage < 0; ++k) {
                const unsigned char* c = kPageColours[k];
                if (nBytes == 3 && p[0] == c[0] && p[1] == c[1] && p[2] == c[2]) nPage = k + 1;
            }
        }
        order += (order.empty() ? "" : " ") + std::to_string(nPage);
    }
    return order;
}

std::string Attribute(const std::string& attributes, const std::string& name) {
    const size_t nAt = attributes.find(name + " (");
    if (nAt == std::string::npos) return "";
    const size_t nValue = attributes.find("= ", nAt);
    return attributes.substr(nValue + 2, attributes.find('\n', nValue) - nValue - 2);
}

// A PDF of nPages pages of 3 x 5 inches (the model's smallest paper, so jobs stay small),
// page k filled with colour k, made with Ghostscript from PostScript.
std::string MakeDocument(const std::string& folder, int nPages) {
    std::ostringstream ps;
    ps << "%!PS\n<< /PageSize [216 360] >> setpagedevice\n";
    for (int k = 0; k < nPages; ++k) {
        const unsigned char* c = kPageColours[k];
        ps << c[0] / 255 << " " << c[1] / 255 << " " << c[2] / 255 << " setrgbcolor 0 0 216 360 rectfill showpage\n";
    }
    std::string error;
    const std::string pdf = testing_support::WritePdfFromPostScript(folder + "/doc" + std::to_string(nPages), ps.str(), &error);
    EXPECT_FALSE(pdf.empty()) << error;
    return pdf;
}

struct Received {
    PrinterStream stream;
    std::vector<RasterPage> pages;
    std::string order;
    bool Has(const std::string& line) const { return stream.pjlHeader.find("\n" + line + "\n") != std::string::npos; }
};

// bCancelled: the job was cancelled; when the cancel came in the middle of a page, the filter's
// padding may sit anywhere in the stream and is taken out.
Received ReadBack(const std::string& data, bool bCancelled = false) {
    Received received;
    received.stream = bCancelled ? SplitStreamOfCancelledJob(data) : SplitPrinterStream(data);
    EXPECT_TRUE(received.stream.bValid) << received.stream.error;
    std::string error;
    if (received.stream.bValid) {
        EXPECT_TRUE(ReadPwgPages(received.stream.raster, &received.pages, &error)) << error;
    }
    received.order = PageOrder(received.pages);
    return received;
}

// The total pages CUPS's page log holds for a job: "printer user id [date] total N ...".
int PageLogTotal(const std::string& pageLog, const std::string& queue, int nJob) {
    std::istringstream lines(pageLog);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string printer, user, id, date, time, total;
        int nPages = -1;
        words >> printer >> user >> id >> date >> time >> total >> nPages;
        if (printer == queue && id == std::to_string(nJob) && total == "total") return nPages;
    }
    return -1;
}

// The filter's "PAGE: page copies" lines for a job, as the scheduler logged them.
std::vector<std::pair<int, int>> ReportedPages(const std::string& errorLog, int nJob) {
    std::vector<std::pair<int, int>> pages;
    const std::string marker = "[Job " + std::to_string(nJob) + "] PAGE: ";
    std::istringstream lines(errorLog);
    for (std::string line; std::getline(lines, line);) {
        const size_t nAt = line.find(marker);
        if (nAt == std::string::npos) continue;
        std::istringstream numbers(line.substr(nAt + marker.size()));
        int nPage = 0, nCopies = 0;
        numbers >> nPage >> nCopies;
        pages.emplace_back(nPage, nCopies);
    }
    return pages;
}

// A PDF of nPages pages of 3 x 5 inches of noise (each random pixel 4 x 4 device pixels).
std::string MakeNoiseDocument(const std::string& folder, int nPages) {
    const std::string path = folder + "/noise" + std::to_string(nPages) + ".pdf";
    std::string error;
    EXPECT_TRUE(WriteNoisePdf(path, nPages, 216, 360, 450, 750, &error)) << error;
    chmod(path.c_str(), 0644);
    return path;
}

// Processes whose program or command line lies under folder, other than the scheduler and the
// fake printers: what a job could leave running.
std::vector<std::string> JobProcessesUnder(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
        std::string cmdline;
        std::ifstream(entry.path() / "cmdline") >> std::noskipws >> cmdline;
        std::ifstream file(entry.path() / "cmdline");
        cmdline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        for (char& c : cmdline) c = c == '\0' ? ' ' : c;
        if (exe.find("cupsd") != std::string::npos || cmdline.find("fake_printer") != std::string::npos) continue;
        if (exe.rfind(folder, 0) == 0 || cmdline.find(folder) != std::string::npos) found.push_back(pid + ": " + cmdline);
    }
    return found;
}

class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/bin/lp", "/usr/bin/ipptool", "/usr/bin/gs"}) {
            if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
        }
        if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root";
        cups_ = std::make_unique<PrivateCups>("kc350", std::string(KV_SOURCE_DIR) + "/model/kc350");
        ASSERT_TRUE(cups_->started());
    }
    std::unique_ptr<PrivateCups> cups_;
    TempDir docs_;
};

// What a user gets from any printer without copy hardware: collated copies are whole
// documents; uncollated one-sided copies repeat each page; uncollated two-sided copies repeat
// each sheet; an odd two-sided document gets a blank back (0) so each copy starts a new sheet.
std::string ExpectedOrder(int nPages, int nCopies, bool bCollate, bool bDuplex) {
    std::vector<std::vector<int>> sheets;
    for (int k = 1; k <= nPages; k += bDuplex ? 2 : 1) {
        sheets.push_back(bDuplex ? std::vector<int>{k, k + 1 <= nPages ? k + 1 : 0} : std::vector<int>{k});
    }
    std::vector<int> pages;
    if (bCollate) {
        for (int c = 0; c < nCopies; ++c) {
            for (const auto& sheet : sheets) pages.insert(pages.end(), sheet.begin(), sheet.end());
        }
    } else {
        for (const auto& sheet : sheets) {
            for (int c = 0; c < nCopies; ++c) pages.insert(pages.end(), sheet.begin(), sheet.end());
        }
    }
    if (!pages.empty() && pages.back() == 0) pages.pop_back();
    std::string order;
    for (int n : pages) order += (order.empty() ? "" : " ") + std::to_string(n);
    return order;
}

// Copies (1, 2, 3) x collate x sides x odd and even page counts, all through the scheduler:
// the page order on paper, the two-sided PJL lines, one rendering for uncollated one-sided
// copies (printfilter's copy loop, seen in the page log), and every page counted by CUPS.
TEST_F(SchedulerTest, CopiesCollationAndSidesGiveTheOrderOfAnyPrinter) {
    const std::string odd = MakeDocument(docs_.path(), 3), even = MakeDocument(docs_.path(), 2);
    const char* sides[] = {"one-sided", "two-sided-long-edge", "two-sided-short-edge"};
    struct Job {
        std::string queue;
        int nConnection, nId, nPages, nCopies;
        bool bCollate;
        int nSides;
    };
    std::vector<Job> jobs;
    for (int nSides = 0; nSides < 3; ++nSides) {
        const std::string queue = std::string("sides") + std::to_string(nSides);
        cups_->AddQueue(queue);
        int nConnection = 0;
        for (int nCopies = 1; nCopies <= 3; ++nCopies) {
            for (bool bCollate : {false, true}) {
                for (int nPages : {3, 2}) {
                    const int nId = cups_->Submit(queue, nPages == 3 ? odd : even,
                                                  {"-n", std::to_string(nCopies), "-o", bCollate ? "collate=true" : "collate=false",
                                                   "-o", std::string("sides=") + sides[nSides], "-o", "media=Kv3x5"});
                    ASSERT_GT(nId, 0);
                    jobs.push_back({queue, ++nConnection, nId, nPages, nCopies, bCollate, nSides});
                }
            }
        }
    }
    ASSERT_TRUE(cups_->WaitForJobs());
    const std::string pageLog = cups_->log("page_log");
    const std::string errorLog = cups_->log("error_log");
    for (const Job& job : jobs) {
        SCOPED_TRACE(::testing::Message() << job.nPages << " pages, " << job.nCopies << " copies, collate " << job.bCollate
                                          << ", " << sides[job.nSides] << ", job " << job.nId);
        const Received received = ReadBack(cups_->Received(job.queue, job.nConnection));
        const bool bDuplex = job.nSides > 0;
        EXPECT_EQ(received.order, ExpectedOrder(job.nPages, job.nCopies, job.bCollate, bDuplex));
        ASSERT_FALSE(received.pages.empty());
        EXPECT_EQ(received.pages[0].nWidth, 1800u);
        EXPECT_EQ(received.pages[0].nHeight, 3000u);
        EXPECT_TRUE(received.Has(bDuplex ? "@PJL SET DUPLEX=ON" : "@PJL SET DUPLEX=OFF"));
        const char* pszBinding[] = {nullptr, "@PJL SET BINDING=LONGEDGE", "@PJL SET BINDING=SHORTEDGE"};
        if (bDuplex) {
            EXPECT_TRUE(received.Has(pszBinding[job.nSides]));
        }
        // Page accounting: CUPS's page log totals every copy ("printer user id [date] total N ...").
        EXPECT_NE(pageLog.find(job.queue + " root " + std::to_string(job.nId) + " "), std::string::npos);
        EXPECT_EQ(PageLogTotal(pageLog, job.queue, job.nId), job.nPages * job.nCopies);
        // The filter's PAGE: lines: uncollated one-sided copies come from printfilter's copy
        // loop, one rendering with "PAGE: n copies" for each page.
        const std::vector<std::pair<int, int>> reported = ReportedPages(errorLog, job.nId);
        if (!bDuplex && !job.bCollate) {
            ASSERT_EQ(reported.size(), static_cast<size_t>(job.nPages));
            EXPECT_EQ(reported.back().second, job.nCopies);
        }
        EXPECT_EQ(Attribute(cups_->JobAttributes(job.nId), "job-impressions-completed"), std::to_string(job.nCopies * job.nPages));
    }
}

// A new queue prints in colour and CUPS says so; the colour mode and the other settings follow
// the job, then the queue's administrator defaults, then the model's stored defaults.
TEST_F(SchedulerTest, NewQueuePrintsInColourAndDefaultsTakeTheirTurn) {
    const std::string doc = MakeDocument(docs_.path(), 1);
    cups_->AddQueue("fresh");
    cups_->AddQueue("admin", "", {"MediaType=Thin", "ColorModel=Gray"});
    const ProcessResult options = RunProcess("/usr/bin/lpoptions", {"-h", cups_->server(), "-p", "fresh"});
    EXPECT_NE(options.out.find("print-color-mode=color"), std::string::npos) << options.out;
    const ProcessResult choices = RunProcess("/usr/bin/lpoptions", {"-h", cups_->server(), "-p", "fresh", "-l"});
    EXPECT_NE(choices.out.find("ColorModel/Color Mode: *RGB Gray"), std::string::npos) << choices.out;

    struct Case {
        const char* pszQueue;
        std::vector<std::string> options;
        bool bModelChanged;  // after kvprintconf stored Mono and Thick as the model's defaults
        const char* pszColour;
        unsigned nBitsPerPixel;
        const char* pszMedia;
    };
    const Case cases[] = {
        {"fresh", {}, false, "@PJL SET RENDERMODE=COLOR", 24, "@PJL SET MEDIATYPE=REGULAR"},
        {"fresh", {"-o", "print-color-mode=monochrome"}, false, "@PJL SET RENDERMODE=GRAYSCALE", 8, "@PJL SET MEDIATYPE=REGULAR"},
        {"admin", {}, false, "@PJL SET RENDERMODE=GRAYSCALE", 8, "@PJL SET MEDIATYPE=THIN"},
        {"admin", {"-o", "print-color-mode=color", "-o", "MediaType=Glossy"}, false, "@PJL SET RENDERMODE=COLOR", 24,
         "@PJL SET MEDIATYPE=GLOSSY"},
        {"fresh", {}, true, "@PJL SET RENDERMODE=GRAYSCALE", 8, "@PJL SET MEDIATYPE=THICK"},
        {"fresh", {"-o", "ColorModel=RGB"}, true, "@PJL SET RENDERMODE=COLOR", 24, "@PJL SET MEDIATYPE=THICK"},
        {"admin", {}, true, "@PJL SET RENDERMODE=GRAYSCALE", 8, "@PJL SET MEDIATYPE=THIN"},
    };
    std::map<std::string, int> connections;
    bool bModelChanged = false;
    for (const Case& c : cases) {
        if (c.bModelChanged && !bModelChanged) {
            ASSERT_TRUE(cups_->WaitForJobs());
            // What kvprintconf_kc350 -corm Mono -md Thick stores.
            std::string rc = ReadFile(cups_->modelRc());
            rc.replace(rc.find("KVMonoColor=Auto"), 16, "KVMonoColor=Mono");
            rc.replace(rc.find("MediaType=Plain"), 15, "MediaType=Thick");
            WriteFile(cups_->modelRc(), rc);
            bModelChanged = true;
        }
        std::vector<std::string> jobOptions = c.options;
        jobOptions.insert(jobOptions.end(), {"-o", "media=Kv3x5"});
        ASSERT_GT(cups_->Submit(c.pszQueue, doc, jobOptions), 0);
        const int nConnection = ++connections[c.pszQueue];
        ASSERT_TRUE(cups_->WaitForJobs());
        SCOPED_TRACE(::testing::Message() << c.pszQueue << " job " << nConnection);
        const Received received = ReadBack(cups_->Received(c.pszQueue, nConnection));
        EXPECT_TRUE(received.Has(c.pszColour)) << received.stream.pjlHeader;
        EXPECT_TRUE(received.Has(c.pszMedia)) << received.stream.pjlHeader;
        ASSERT_EQ(received.pages.size(), 1u);
        EXPECT_EQ(received.pages[0].nBitsPerPixel, c.nBitsPerPixel);
    }
}

// A cancel while a slow printer holds the filter back: the printer gets a whole stream (every
// page that went out complete, the trailer after it), and no process or file of the job stays.
TEST_F(SchedulerTest, CancelWithASlowPrinterLeavesAWholeStreamAndNothingBehind) {
    const std::string doc = MakeNoiseDocument(docs_.path(), 4);
    cups_->AddQueue("slow", "16384:10");
    const int nJob = cups_->Submit("slow", doc, {"-n", "2", "-o", "collate=true", "-o", "media=Kv3x5"});
    ASSERT_GT(nJob, 0);
    // Cancel once the printer has taken part of the job.
    const std::string part = cups_->PartialPath("slow", 1);
    for (int i = 0; i < 1200 && (!FileExists(part) || fs::file_size(part) < 200000); ++i) usleep(50000);
    ASSERT_TRUE(FileExists(part)) << "the printer got no data";
    const ProcessResult cancel = RunProcess("/usr/bin/cancel", {"-h", cups_->server(), std::to_string(nJob)});
    ASSERT_EQ(cancel.nExitStatus, 0) << cancel.err;
    EXPECT_EQ(cups_->WaitForJob(nJob), "canceled");

    const Received received = ReadBack(cups_->Received("slow", 1), true);
    EXPECT_EQ(received.stream.trailer.rfind("\033%-12345X@PJL EOJ", 0), 0u) << received.stream.trailer.substr(0, 40);
    EXPECT_LT(received.pages.size(), 8u) << "the cancel came too late to test anything";
    for (const RasterPage& page : received.pages) {
        EXPECT_EQ(page.nWidth, 1800u);
        EXPECT_EQ(page.nHeight, 3000u);
        EXPECT_EQ(page.pixels.size(), size_t{page.nHeight} * page.nBytesPerLine);
    }
    for (int i = 0; i < 100 && !JobProcessesUnder(cups_->dir()).empty(); ++i) usleep(50000);
    EXPECT_EQ(JobProcessesUnder(cups_->dir()), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(cups_->dir() + "/cupsd/spool/tmp")) {
        if (entry.path().filename().string().rfind("kelvane-job-", 0) == 0) left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

// What a user sees and what reaches the printer: a refused job says why as its state message;
// the hold PIN goes to the printer and into no log or file of ours; output bin, special red and
// reverse order work; options that were applied are not called ignored.
TEST_F(SchedulerTest, MessagesPinAndPrinterOptions) {
    const std::string doc = MakeDocument(docs_.path(), 3);
    cups_->AddQueue("q");
    cups_->AddQueue("refused");
    const int nPin = cups_->Submit("q", doc, {"-o", "job-password=4711", "-o", "media=Kv3x5", "-o", "sides=one-sided",
                                              "-o", "Brightness=-5", "-o", "KVColorMatching=Normal", "-o", "OutputBin=Upper", "-o", "KVSpecialRed=Recommend",
                                              "-o", "KVReverse=ON"});
    ASSERT_GT(nPin, 0);
    std::string error;
    const int nTooMany = cups_->Submit("refused", doc, {"-n", "1000", "-o", "media=Kv3x5"}, &error);
    ASSERT_EQ(cups_->WaitForJob(nPin), "completed");
    const Received received = ReadBack(cups_->Received("q", 1));
    for (const char* pszLine : {"@PJL SET HOLD=STORE", "@PJL SET HOLDKEY=4711", "@PJL SET OUTBIN=UPPER",
                                "@PJL SET SPECIALREDMODE=RECOMMEND", "@PJL SET BRIGHTNESS=-5"}) {
        EXPECT_TRUE(received.Has(pszLine)) << pszLine << "\n" << received.stream.pjlHeader;
    }
    EXPECT_EQ(received.order, "3 2 1");
    // The scheduler's own debug dump of the job's options ("argv[5]=") is the only log line
    // with the PIN, and no file the job made holds it (cupsd itself keeps the job's attributes
    // in its root-only control file while the job's history is kept).
    std::istringstream lines(cups_->log("error_log"));
    bool bSeenInDump = false;
    for (std::string line; std::getline(lines, line);) {
        if (ContainsNumber(line, "4711")) {
            EXPECT_NE(line.find("argv[5]="), std::string::npos) << line;
            bSeenInDump = true;
        }
        if (line.find("[Job " + std::to_string(nPin) + "]") != std::string::npos) {
            EXPECT_EQ(line.find("is not one of this printer's"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(bSeenInDump) << "the PIN search found not even the scheduler's dump";
    for (const char* pszLog : {"page_log", "access_log"}) EXPECT_FALSE(ContainsNumber(cups_->log(pszLog), "4711")) << pszLog;
    EXPECT_TRUE(fs::is_empty(cups_->dir() + "/cupsd/spool/tmp"));

    // cupsd 2.4 takes copies up to its own limit (9999) whatever the PPD's cupsMaxCopies says;
    // then the filter stops the job, with the reason as its message, before the printer gets
    // anything.
    if (nTooMany > 0) {
        EXPECT_EQ(cups_->WaitForJob(nTooMany), "processing-stopped");
        const std::string attributes = cups_->JobAttributes(nTooMany);
        EXPECT_NE(Attribute(attributes, "job-printer-state-message").find("Copies=1000 is outside 1 to 999"), std::string::npos)
            << attributes;
    } else {
        EXPECT_NE(error.find("copies"), std::string::npos) << error;
    }
    // A model file the filter may not read: the job stops with the reason as its message.
    chmod(cups_->modelRc().c_str(), 0600);
    const int nUnreadable = cups_->Submit("refused", doc, {"-o", "media=Kv3x5"});
    ASSERT_GT(nUnreadable, 0);
    EXPECT_EQ(cups_->WaitForJob(nUnreadable), "processing-stopped");
    chmod(cups_->modelRc().c_str(), 0644);
    const std::string attributes = cups_->JobAttributes(nUnreadable);
    EXPECT_NE(Attribute(attributes, "job-printer-state-message").find("Cannot read the printer model's settings file"),
              std::string::npos)
        << attributes;
    for (int n = 1; n <= cups_->ConnectionCount("refused"); ++n) {
        EXPECT_EQ(cups_->Received("refused", n).find("@PJL"), std::string::npos);
    }

    // With the scheduler's own limit set to the model's, as the README sets up the server,
    // too many copies are refused when the job is submitted. The scheduler restarts to take
    // the setting: until it has, a job may still be taken (and is cancelled again).
    const ProcessResult limit = RunProcess("/usr/sbin/cupsctl", {"-h", cups_->server(), "MaxCopies=999"});
    ASSERT_EQ(limit.nExitStatus, 0) << limit.err;
    std::string refusal;
    for (int nTry = 0; nTry < 100 && refusal.find("copies") == std::string::npos; ++nTry) {
        refusal.clear();
        const int nTaken = cups_->Submit("refused", doc, {"-n", "1000", "-H", "hold"}, &refusal);
        if (nTaken > 0) RunProcess("/usr/bin/cancel", {"-h", cups_->server(), std::to_string(nTaken)});
        if (refusal.find("copies") == std::string::npos) usleep(100000);
    }
    EXPECT_NE(refusal.find("copies value 1000"), std::string::npos) << refusal;
}

}  // namespace
