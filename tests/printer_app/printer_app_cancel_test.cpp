// kelvane-printer-app as a server, Cancel-Job: as the job starts, with a slow printer, and in the
// middle of a raster job's upload; each ends the job cancelled and leaves the server serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FileExists;
using testing_support::ReadFile;

// Whether a printfilter runs as a child of process nPid.
bool PrintfilterRunsUnder(int nPid) {
    for (int nChild : ChildrenOf(nPid)) {
        if (ReadFile("/proc/" + std::to_string(nChild) + "/comm") == "printfilter\n") return true;
    }
    return false;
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

}  // namespace
