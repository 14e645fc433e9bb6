// kelvane-printer-app as a server, its queue of jobs: a restart with jobs in the spool, jobs
// arriving together, waiting jobs in the order they came, and the history of finished jobs under
// steady load.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ReadFile;
using testing_support::WriteFile;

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

}  // namespace
