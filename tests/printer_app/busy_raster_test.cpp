// kelvane-printer-app as a server, PWG and Apple raster documents that come while the printer
// prints another job: each is spooled and prints in its turn, the same bytes as when the printer
// was idle (PAPPL 1.3.1 answered server-error-busy and left a cancelled job for every one), and
// after a restart too; a queued one cancelled prints nothing, and a request the server still
// refuses leaves no job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filter/pwg_encoder.h"
#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::TempDir;

// The request's job-name in place of the test's default: how a job is told apart at the printer.
auto Named(const std::string& name) {
    return [name](ipp_t* p) {
        ippDeleteAttribute(p, ippFindAttribute(p, "job-name", IPP_TAG_NAME));
        ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    };
}


// The printer's connections cut into one stream a job: each begins with the PJL header's
// "UEL @PJL" line (PAPPL keeps the connection open for the next waiting job, so one connection
// may carry several).
std::vector<std::string> JobStreams(const std::vector<std::string>& outputs) {
    const std::string kStart = "\033%-12345X@PJL \n";
    std::vector<std::string> streams;
    for (const std::string& output : outputs) {
        for (size_t nAt = output.find(kStart); nAt != std::string::npos;) {
            const size_t nNext = output.find(kStart, nAt + 1);
            streams.push_back(output.substr(nAt, nNext == std::string::npos ? std::string::npos : nNext - nAt));
            nAt = nNext;
        }
    }
    return streams;
}

// The job streams once the printer has n of them (its connections are saved once closed), or
// what it has after nSeconds.
std::vector<std::string> WaitForJobStreams(const AppServer& server, size_t n, int nSeconds = 60) {
    std::vector<std::string> streams = JobStreams(server.AllPrinterOutputs());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (streams.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        streams = JobStreams(server.AllPrinterOutputs());
    }
    return streams;
}

std::string JobName(const std::string& stream) {
    const std::string kName = "@PJL JOB NAME=\"";
    const size_t nStart = stream.find(kName);
    if (nStart == std::string::npos) return "";
    const size_t nEnd = stream.find('"', nStart + kName.size());
    return nEnd == std::string::npos ? "" : stream.substr(nStart + kName.size(), nEnd - nStart - kName.size());
}

// The printer busy with a long PDF job (the emulator reads slowly): its job id once it prints.
int StartLongJob(AppServer& server, const std::string& printer, const TempDir& docs) {
    const std::string noise = docs / "noise.pdf";
    std::string error;
    if (!testing_support::WriteNoisePdf(noise, 2, 595, 842, 310, 438, &error)) {
        ADD_FAILURE() << error;
        return 0;
    }
    const int nJob = server.Print(printer, noise, "application/pdf", Named("busy"));
    for (int i = 0; i < 600 && nJob > 0 && server.JobState(printer, nJob) == IPP_JSTATE_PENDING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nJob > 0 && server.JobState(printer, nJob) == IPP_JSTATE_PROCESSING ? nJob : 0;
}

// Create-Job, then Send-Document of file (as CUPS sends a job); the job id, or 0 with the status
// of the refused request in *pStatus.
int CreateAndSend(const AppServer& server, const std::string& printer, const std::string& file, const char* pszFormat,
                  const std::string& name, ipp_status_t* pStatus) {
    ipp_t* pCreate = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(pCreate, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pCreate, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pCreate, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    IppPtr pCreated = server.Send(pCreate, "/ipp/print/" + printer);
    ipp_attribute_t* pId = pCreated ? ippFindAttribute(pCreated.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    *pStatus = pCreated ? ippGetStatusCode(pCreated.get()) : IPP_STATUS_ERROR_INTERNAL;
    if (pId == nullptr || *pStatus != IPP_STATUS_OK) return 0;
    const int nJob = ippGetInteger(pId, 0);
    ipp_t* pSend = ippNewRequest(IPP_OP_SEND_DOCUMENT);
    ippAddString(pSend, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddInteger(pSend, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", nJob);
    ippAddString(pSend, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pSend, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, pszFormat);
    ippAddBoolean(pSend, IPP_TAG_OPERATION, "last-document", 1);
    IppPtr pSent = server.Send(pSend, "/ipp/print/" + printer, file);
    *pStatus = pSent ? ippGetStatusCode(pSent.get()) : IPP_STATUS_ERROR_INTERNAL;
    ipp_attribute_t* pSentId = pSent ? ippFindAttribute(pSent.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    return *pStatus == IPP_STATUS_OK && pSentId != nullptr && ippGetInteger(pSentId, 0) == nJob ? nJob : 0;
}

struct Document {
    std::string name;
    std::string file;
    const char* pszFormat;
    bool bCreateAndSend = false;  // Create-Job and Send-Document rather than Print-Job
};

// PWG raster documents of several pages and a pattern, an Apple raster one.
std::vector<Document> RasterDocuments(const TempDir& docs) {
    const auto pattern = [](int nPage, unsigned x, unsigned y) {
        return static_cast<uint32_t>(((x * 7 + static_cast<unsigned>(nPage) * 40) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF));
    };
    return {
        {"pwg-colour", MakePwgRaster(docs, "colour.pwg", 2, 60, 80, false, pattern), "image/pwg-raster"},
        {"pwg-grey", MakePwgRaster(docs, "grey.pwg", 1, 60, 80, true, pattern), "image/pwg-raster"},
        {"pwg-three", MakePwgRaster(docs, "three.pwg", 3, 50, 70, false, [](int p, unsigned, unsigned) { return 0xFF0000U >> (8 * p); }),
         "image/pwg-raster"},
        {"urf", MakeUrf(docs, "doc.urf", {0x0000FF, 0xFF0000}, 60, 80), "image/urf"},
        {"pwg-sent", MakePwgRaster(docs, "sent.pwg", 2, 40, 90, false, pattern), "image/pwg-raster", true},
    };
}

// Raster jobs sent while the printer prints another job (Print-Job, or Create-Job and
// Send-Document) are accepted (successful-ok), not answered server-error-busy; they print in the
// order they came, each the same stream, read back with libcups, as the same document sent to
// the idle printer; no job ends cancelled or aborted.
TEST_F(PrinterAppTest, RasterJobsForABusyPrinterAreQueuedAndPrintAsWhenIdle) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::vector<Document> documents = RasterDocuments(m_docs);
    const int nBusy = StartLongJob(server, "kc", m_docs);
    ASSERT_GT(nBusy, 0);
    std::vector<int> jobs = {nBusy};
    for (const Document& document : documents) {
        ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
        jobs.push_back(document.bCreateAndSend
                           ? CreateAndSend(server, "kc", document.file, document.pszFormat, document.name, &status)
                           : server.Print("kc", document.file, document.pszFormat, Named(document.name), "alice", &status));
        EXPECT_EQ(status, IPP_STATUS_OK) << document.name << ": " << ippErrorString(status);
        ASSERT_GT(jobs.back(), 0) << document.name;
    }
    // Each came while the first printed: it waited for its turn.
    ASSERT_EQ(server.JobState("kc", nBusy), IPP_JSTATE_PROCESSING) << "the busy job ended before the raster jobs came";
    for (int nJob : jobs) EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 180), IPP_JSTATE_COMPLETED) << "job " << nJob;
    const std::vector<std::string> queued = WaitForJobStreams(server, jobs.size());
    ASSERT_EQ(queued.size(), jobs.size());
    EXPECT_EQ(JobName(queued[0]), "busy");
    // The same documents sent to the idle printer, one after another: printed as they arrive.
    for (size_t i = 0; i < documents.size(); ++i) {
        const Document& document = documents[i];
        EXPECT_EQ(JobName(queued[i + 1]), document.name) << "the jobs printed out of order";
        const size_t nBefore = jobs.size() + i;
        const int nIdle = server.Print("kc", document.file, document.pszFormat, Named(document.name));
        ASSERT_GT(nIdle, 0) << document.name;
        ASSERT_EQ(server.WaitForJobEnd("kc", nIdle, 120), IPP_JSTATE_COMPLETED) << document.name;
        const std::vector<std::string> streams = WaitForJobStreams(server, nBefore + 1);
        ASSERT_EQ(streams.size(), nBefore + 1) << document.name;
        const std::string& idle = streams.back();
        const ReadBack readQueued = ReadPrinterStream(queued[i + 1]);
        const ReadBack readIdle = ReadPrinterStream(idle);
        ASSERT_TRUE(readQueued.bValid) << document.name << ": " << readQueued.error;
        ASSERT_TRUE(readIdle.bValid) << document.name << ": " << readIdle.error;
        EXPECT_EQ(readQueued.pages.size(), readIdle.pages.size()) << document.name;
        EXPECT_EQ(PageColours(readQueued), PageColours(readIdle)) << document.name;
        EXPECT_TRUE(queued[i + 1] == idle) << document.name << ": the queued job's stream differs from the idle one's";
    }
    for (const auto& [nJob, nState] : AllJobs(server, "kc")) {
        EXPECT_EQ(nState, IPP_JSTATE_COMPLETED) << "job " << nJob;
    }
}

// A queued raster job cancelled before its turn prints nothing; the job behind it prints.
TEST_F(PrinterAppTest, CancelledQueuedRasterJobPrintsNothing) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::vector<Document> documents = RasterDocuments(m_docs);
    const int nBusy = StartLongJob(server, "kc", m_docs);
    ASSERT_GT(nBusy, 0);
    const int nCancelled = server.Print("kc", documents[0].file, documents[0].pszFormat, Named("cancelled"));
    const int nNext = server.Print("kc", documents[3].file, documents[3].pszFormat, Named("next"));
    ASSERT_GT(nCancelled, 0);
    ASSERT_GT(nNext, 0);
    ASSERT_EQ(server.JobState("kc", nCancelled), IPP_JSTATE_PENDING);
    const IppPtr pCancel = server.JobOperation(IPP_OP_CANCEL_JOB, "kc", nCancelled);
    ASSERT_TRUE(pCancel);
    EXPECT_EQ(ippGetStatusCode(pCancel.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("kc", nCancelled), IPP_JSTATE_CANCELED);
    EXPECT_EQ(server.WaitForJobEnd("kc", nBusy, 180), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(server.WaitForJobEnd("kc", nNext, 180), IPP_JSTATE_COMPLETED);
    std::vector<std::string> names;
    for (const std::string& stream : WaitForJobStreams(server, 2)) names.push_back(JobName(stream));
    EXPECT_EQ(names, (std::vector<std::string>{"busy", "next"}));
}

// A raster job queued when the server ends (killed, as in a crash) prints after the restart
// from its spool file, the same stream as the document sent to the idle printer.
TEST_F(PrinterAppTest, QueuedRasterJobPrintsAfterARestart) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const Document document = RasterDocuments(m_docs)[0];
    const int nBusy = StartLongJob(server, "kc", m_docs);
    ASSERT_GT(nBusy, 0);
    const int nQueued = server.Print("kc", document.file, document.pszFormat, Named("queued"));
    ASSERT_GT(nQueued, 0);
    ASSERT_EQ(server.JobState("kc", nQueued), IPP_JSTATE_PENDING);
    // A settings change has PAPPL save its state, the queued job with its print file in it.
    ipp_t* pSet = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("kc").c_str());
    ippAddString(pSet, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pSet, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "restart test");
    server.Send(pSet, "/ipp/print/kc");
    const std::string stateFile = server.spoolFolder() + "/kelvane-printer-app.state";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing_support::ReadFile(stateFile).find("-queued.pwg") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(testing_support::ReadFile(stateFile).find("-queued.pwg"), std::string::npos) << "the state was not saved";
    ASSERT_EQ(server.JobState("kc", nQueued), IPP_JSTATE_PENDING);
    server.Kill();
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForJobEnd("kc", nQueued, 180), IPP_JSTATE_COMPLETED);
    server.WaitForJobEnd("kc", nBusy, 180);  // whatever became of it: it is not this test's
    const auto printedQueued = [&server] {
        for (const std::string& stream : JobStreams(server.AllPrinterOutputs())) {
            if (JobName(stream) == "queued") return stream;
        }
        return std::string();
    };
    std::string queued = printedQueued();
    for (int i = 0; i < 1200 && queued.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queued = printedQueued();
    }
    ASSERT_FALSE(queued.empty()) << "the queued job's stream did not reach the printer";
    const size_t nBefore = JobStreams(server.AllPrinterOutputs()).size();
    const int nIdle = server.Print("kc", document.file, document.pszFormat, Named("queued"));
    ASSERT_GT(nIdle, 0);
    ASSERT_EQ(server.WaitForJobEnd("kc", nIdle, 120), IPP_JSTATE_COMPLETED);
    const std::vector<std::string> streams = WaitForJobStreams(server, nBefore + 1);
    ASSERT_EQ(streams.size(), nBefore + 1);
    const ReadBack readBack = ReadPrinterStream(queued);
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(readBack.pages.size(), 2U);
    EXPECT_TRUE(queued == streams.back()) << "the restarted job's stream differs from the idle one's";
}

// Requests the server refuses leave no job behind, whether refused before a job is made (the
// printer not accepting, attributes it does not support) or after (a printer holding new
// jobs, idle or busy: PAPPL aborted the job it had made, and the busy answer cancelled it).
TEST_F(PrinterAppTest, RefusedRasterRequestsLeaveNoJob) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::vector<Document> documents = RasterDocuments(m_docs);
    struct Case {
        const char* pszWhat;
        bool bBusy;
        ipp_op_t before, after;  // printer operations around the request
        std::function<void(ipp_t*)> attributes;
    };
    const Case cases[] = {
        {"holding new jobs", false, IPP_OP_HOLD_NEW_JOBS, IPP_OP_RELEASE_HELD_NEW_JOBS, {}},
        {"holding new jobs, busy", true, IPP_OP_HOLD_NEW_JOBS, IPP_OP_RELEASE_HELD_NEW_JOBS, {}},
        {"not accepting jobs", false, IPP_OP_DISABLE_PRINTER, IPP_OP_ENABLE_PRINTER, {}},
        {"unsupported copies", false, IPP_OP_CUPS_NONE, IPP_OP_CUPS_NONE,
         [](ipp_t* p) { ippAddInteger(p, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        const int nBusy = c.bBusy ? StartLongJob(server, "kc", m_docs) : 0;
        if (c.bBusy) {
            ASSERT_GT(nBusy, 0);
        }
        const std::map<int, int> jobsBefore = AllJobs(server, "kc");
        if (c.before != IPP_OP_CUPS_NONE) {
            ASSERT_EQ(server.PrinterOperation(c.before, "kc"), IPP_STATUS_OK);
        }
        for (const Document& document : {documents[0], documents[3]}) {
            ipp_status_t status = IPP_STATUS_OK;
            const int nJob = server.Print("kc", document.file, document.pszFormat, c.attributes, "alice", &status);
            EXPECT_EQ(nJob, 0) << document.name;
            EXPECT_GE(status, IPP_STATUS_ERROR_BAD_REQUEST) << document.name;
            EXPECT_EQ(AllJobs(server, "kc"), jobsBefore) << document.name << ": the refused request left a job";
        }
        if (c.after != IPP_OP_CUPS_NONE) {
            ASSERT_EQ(server.PrinterOperation(c.after, "kc"), IPP_STATUS_OK);
        }
        if (c.bBusy) {
            EXPECT_EQ(server.WaitForJobEnd("kc", nBusy, 180), IPP_JSTATE_COMPLETED);
        }
    }
    // The printer still takes raster jobs, and nothing but them is in its history.
    const int nJob = server.Print("kc", documents[1].file, documents[1].pszFormat);
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("kc", nJob), IPP_JSTATE_COMPLETED);
    for (const auto& [nId, nState] : AllJobs(server, "kc")) EXPECT_EQ(nState, IPP_JSTATE_COMPLETED) << "job " << nId;
}

// Documents the server cannot keep in its spool folder (a folder stands where the job's print
// file would go) are refused, and leave no job: a PDF (PAPPL aborted the job it had made) and
// raster documents for the busy printer.
TEST_F(PrinterAppTest, DocumentsThatCannotBeSpooledLeaveNoJob) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::vector<Document> documents = RasterDocuments(m_docs);
    const std::string pdf = MakeDocument(m_docs, "r.pdf", "pdfwrite", "R");
    const int nBusy = StartLongJob(server, "kc", m_docs);
    ASSERT_GT(nBusy, 0);
    // PAPPL names a print file p<printer>j<job>-<job name>.<type>: the busy job's shows the
    // printer's part, and the next jobs' ids follow its own.
    char szBusy[32];
    std::snprintf(szBusy, sizeof(szBusy), "j%09d-busy.pdf", nBusy);
    std::string prefix;
    for (const std::string& name : testing_support::FilesWithPrefix(server.spoolFolder(), "p")) {
        if (name.size() > std::strlen(szBusy) && name.compare(name.size() - std::strlen(szBusy), std::string::npos, szBusy) == 0) {
            prefix = name.substr(0, name.size() - std::strlen(szBusy));
        }
    }
    ASSERT_FALSE(prefix.empty()) << "the busy job's print file was not found";
    const std::vector<Document> refused = {Document{"pdf", pdf, "application/pdf"}, documents[0], documents[3]};
    for (int nJob = nBusy + 1; nJob <= nBusy + static_cast<int>(refused.size()); ++nJob) {
        for (const char* pszType : {"pdf", "pwg", "urf"}) {
            char szName[64];
            std::snprintf(szName, sizeof(szName), "j%09d-test_job.%s", nJob, pszType);
            ASSERT_EQ(mkdir((server.spoolFolder() + "/" + prefix + szName).c_str(), 0700), 0) << szName;
        }
    }
    const std::map<int, int> jobsBefore = AllJobs(server, "kc");
    for (const Document& document : refused) {
        ipp_status_t status = IPP_STATUS_OK;
        EXPECT_EQ(server.Print("kc", document.file, document.pszFormat, {}, "alice", &status), 0) << document.name;
        EXPECT_EQ(status, IPP_STATUS_ERROR_INTERNAL) << document.name << ": " << ippErrorString(status);  // no print file
        EXPECT_EQ(AllJobs(server, "kc"), jobsBefore) << document.name << ": the refused request left a job";
    }
    ASSERT_EQ(server.JobState("kc", nBusy), IPP_JSTATE_PROCESSING) << "the busy job ended before the raster jobs came";
    EXPECT_EQ(server.WaitForJobEnd("kc", nBusy, 180), IPP_JSTATE_COMPLETED);
    const int nJob = server.Print("kc", documents[1].file, documents[1].pszFormat);
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("kc", nJob), IPP_JSTATE_COMPLETED);
}

// A colour PWG raster job queued behind another on the monochrome km200 prints each page grey
// by printfilter's own formula, as it does when it streams in (colour_raster.h).
TEST_F(PrinterAppTest, ColourRasterQueuedOnAMonochromeModelPrintsGrey) {
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("km200", "km200"));
    constexpr unsigned kWidth = 5100, kHeight = 6600;  // whole Letter pages: each page's mean is its grey
    const uint32_t kColours[] = {0xFF0000U, 0x00FF00U, 0x0000FFU};
    std::vector<double> expected;
    for (uint32_t colour : kColours) {
        const uint8_t rgb[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)};
        uint8_t grey = 0;
        RgbToGray(&grey, rgb, 1);
        expected.push_back(grey);
    }
    const std::string colour = MakePwgRaster(m_docs, "rgb.pwg", 3, kWidth, kHeight, false, [&](int p, unsigned, unsigned) { return kColours[p]; });
    const int nBusy = StartLongJob(server, "km200", m_docs);
    ASSERT_GT(nBusy, 0);
    const int nJob = server.Print("km200", colour, "image/pwg-raster", Named("colour"));
    ASSERT_GT(nJob, 0);
    ASSERT_EQ(server.JobState("km200", nBusy), IPP_JSTATE_PROCESSING) << "the busy job ended before the raster job came";
    EXPECT_EQ(server.WaitForJobEnd("km200", nBusy, 180), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(server.WaitForJobEnd("km200", nJob, 180), IPP_JSTATE_COMPLETED);
    const std::vector<std::string> streams = WaitForJobStreams(server, 2);
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(JobName(streams[1]), "colour");
    const ReadBack readBack = ReadPrinterStream(streams[1]);
    ASSERT_TRUE(readBack.bValid) << readBack.error;
    std::vector<double> means;
    for (const PageSummary& page : readBack.pages) {
        EXPECT_EQ(page.nBitsPerPixel, 8U);
        EXPECT_EQ(page.nWidth * 10000 + page.nHeight, kWidth * 10000 + kHeight);
        means.push_back(page.dMeanRed);
    }
    EXPECT_EQ(means, expected);
}

}  // namespace
