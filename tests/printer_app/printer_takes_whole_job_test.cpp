// kelvane-printer-app as a server: a job ends only once its printer has taken the whole stream.
// A printer that stops reading keeps the job printing, with a reason that says so, until a
// Cancel-Job; one that closes the connection early fails the job; a slow printer's job
// completes no earlier than the printer received the stream's last byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FileExists;
using testing_support::ReadFile;

constexpr const char* kWaitingMessage = "Waiting for the printer to take the rest of the job";

using Clock = std::chrono::steady_clock;

bool HasReason(const AppServer& server, const std::string& printer, const std::string& reason) {
    IppPtr pAttributes = server.PrinterAttributes(printer);
    if (!pAttributes) return false;
    for (const std::string& value : Keywords(pAttributes.get(), "printer-state-reasons")) {
        if (value == reason) return true;
    }
    return false;
}

// Wall-clock seconds of a "SECONDS.NANOSECONDS" record (the emulator's last-byte-<n>), or NAN.
double RecordedSeconds(const std::string& text) {
    long long nSeconds = 0;
    long nNanoseconds = 0;
    if (std::sscanf(text.c_str(), "%lld.%9ld", &nSeconds, &nNanoseconds) != 2) return NAN;
    return static_cast<double>(nSeconds) + static_cast<double>(nNanoseconds) / 1e9;
}

// The wall-clock time (seconds, to the millisecond) of PAPPL's log line of the job's end,
// "[Job n] Completed" (or Canceled, Aborted), or NAN: its lines begin "I [YYYY-MM-DDTHH:MM:SS.mmmZ] ".
double LoggedEnd(const std::string& log, int nJob, const std::string& end = "Completed") {
    const std::string line = "] [Job " + std::to_string(nJob) + "] " + end + ", job-impressions-completed=";
    const size_t nAt = log.find(line);
    if (nAt == std::string::npos) return NAN;
    const size_t nStart = log.rfind('[', nAt - 1);
    std::tm date{};
    int nMilliseconds = 0;
    if (nStart == std::string::npos ||
        std::sscanf(log.c_str() + nStart, "[%d-%d-%dT%d:%d:%d.%dZ]", &date.tm_year, &date.tm_mon, &date.tm_mday, &date.tm_hour,
                    &date.tm_min, &date.tm_sec, &nMilliseconds) != 7) {
        return NAN;
    }
    date.tm_year -= 1900;
    date.tm_mon -= 1;
    return static_cast<double>(timegm(&date)) + nMilliseconds / 1000.0;
}

// The job's date-time-at-completed (whole seconds), or -1.
long long CompletedAt(const AppServer& server, const std::string& printer, int nJob) {
    IppPtr pJob = server.JobAttributes(printer, nJob, "alice");
    ipp_attribute_t* pDate = pJob ? ippFindAttribute(pJob.get(), "date-time-at-completed", IPP_TAG_DATE) : nullptr;
    return pDate != nullptr ? static_cast<long long>(ippDateToTime(ippGetDate(pDate, 0))) : -1;
}

// Polls the job until it is final: its end state and the wall-clock time it was first seen so.
struct SeenEnd {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    double dSeenAt = NAN;
};
SeenEnd WatchJobEnd(const AppServer& server, const std::string& printer, int nJob, int nSeconds) {
    SeenEnd seen;
    const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < deadline) {
        seen.state = server.JobState(printer, nJob);
        if (seen.state >= IPP_JSTATE_CANCELED) {
            seen.dSeenAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            return seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
}

// Waits until the job waits for its printer to take the rest of its stream (processing, the
// printer's "other" reason and the job's message), or it ends, or 60 s pass.
bool WaitForWaitingJob(const AppServer& server, const std::string& printer, int nJob) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        const ipp_jstate_t state = server.JobState(printer, nJob);
        if (state >= IPP_JSTATE_CANCELED) return false;
        if (state == IPP_JSTATE_PROCESSING && HasReason(server, printer, "other") &&
            JobStateMessage(server, printer, nJob) == std::optional<std::string>(kWaitingMessage)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Jobs of about 100 KB for the printer: more than a printer that never reads takes into its small
// receive buffer, less than the application's side of the connection holds (a loopback
// connection takes megabytes), so that every write returns and only the printer's
// acknowledgement is missing. A solid page is too small: the printer's buffer takes it whole.
// A PDF (a page of noise) ends through EndJob, printer-ready data through its own copy.
struct SmallJob {
    const char* pszName;
    const char* pszFormat;
};
constexpr SmallJob kSmallJobs[] = {{"noise.pdf", "application/pdf"}, {"ready.prn", "application/vnd.kelvane-printer-stream"}};

class PrinterTakesWholeJobTest : public PrinterAppTest {
protected:
    std::string MakeSmallJob(const SmallJob& job) {
        const std::string path = m_docs / job.pszName;
        if (std::string(job.pszFormat) == "application/pdf") {
            std::string error;
            EXPECT_TRUE(testing_support::WriteNoisePdf(path, 1, 595, 842, 155, 219, &error)) << error;
        } else {
            std::mt19937 random(7);
            std::string bytes(100000, '\0');
            for (char& byte : bytes) byte = static_cast<char>(random());
            testing_support::WriteFile(path, bytes);
        }
        return path;
    }
};

// A printer that stops reading: the job stays processing and says why; Cancel-Job ends the
// wait (the stuck-write guard closes the connection of a cancelled job that moves nothing for
// kStuckWriteSeconds) and the job ends cancelled, the reason gone.
TEST_F(PrinterTakesWholeJobTest, JobWaitsForAPrinterThatStopsReadingUntilCancelled) {
    for (const SmallJob& job : kSmallJobs) {
        SCOPED_TRACE(job.pszFormat);
        AppServer server({.printerNeverReads = true});
        ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
        const int nJob = server.Print("kc", MakeSmallJob(job), job.pszFormat);
        ASSERT_GT(nJob, 0);
        const bool bWaiting = WaitForWaitingJob(server, "kc", nJob);
        EXPECT_TRUE(bWaiting) << "state " << ippEnumString("job-state", server.JobState("kc", nJob)) << ", message "
                              << JobStateMessage(server, "kc", nJob).value_or("(none)");
        if (!bWaiting) continue;

        const auto start = Clock::now();
        IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "kc", nJob);
        ASSERT_TRUE(pResponse);
        EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK);
        EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 30), IPP_JSTATE_CANCELED);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
        EXPECT_FALSE(HasReason(server, "kc", "other"));
        EXPECT_TRUE(ChildrenOf(server.pid()).empty());
        EXPECT_TRUE(server.Running());
    }
}

// A Cancel-Job while a slow printer takes the stream's end: the wait ends at once, as the printer
// is seen taking data (the system delivers the rest), and the job ends cancelled before the
// printer got its last byte; the printer still gets the whole stream, its end included: the
// connection is not cut.
TEST_F(PrinterTakesWholeJobTest, CancelWhileASlowPrinterTakesTheEndEndsTheWaitAndKeepsTheStream) {
    const std::string noise = m_docs / "noise.pdf";
    std::string error;
    ASSERT_TRUE(testing_support::WriteNoisePdf(noise, 1, 595, 842, 310, 438, &error)) << error;
    AppServer server({.slowPrinter = "4096:20"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const int nJob = server.Print("kc", noise, "application/pdf");
    ASSERT_GT(nJob, 0);
    ASSERT_TRUE(WaitForWaitingJob(server, "kc", nJob)) << "state " << ippEnumString("job-state", server.JobState("kc", nJob));
    IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "kc", nJob);
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 30), IPP_JSTATE_CANCELED);
    EXPECT_EQ(JobStateMessage(server, "kc", nJob).value_or("(none)"), "Cancelled; the printer takes the rest of the job");
    EXPECT_FALSE(HasReason(server, "kc", "other"));
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput(30));
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(readBack.pages.size(), 1U);
    const double dLastByte = RecordedSeconds(ReadFile(server.folder() + "/printer/last-byte-1"));
    const double dCancelled = LoggedEnd(server.Log(), nJob, "Canceled");
    ASSERT_FALSE(std::isnan(dLastByte));
    ASSERT_FALSE(std::isnan(dCancelled));
    EXPECT_LT(dCancelled, dLastByte);
    std::cout << "cancelled " << static_cast<long long>(std::llround((dLastByte - dCancelled) * 1000))
              << " ms before the printer got the last byte\n";
}

// A printer that closes the connection (switched off) before it took the whole stream: the job
// fails, and says so plainly.
TEST_F(PrinterTakesWholeJobTest, PrinterClosingBeforeItTookEverythingFailsTheJob) {
    AppServer server({.printerNeverReads = true});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const int nJob = server.Print("kc", MakeSmallJob(kSmallJobs[0]), kSmallJobs[0].pszFormat);
    ASSERT_GT(nJob, 0);
    ASSERT_TRUE(WaitForWaitingJob(server, "kc", nJob)) << "state " << ippEnumString("job-state", server.JobState("kc", nJob));
    server.StopPrinter();
    EXPECT_EQ(server.WaitForJobEnd("kc", nJob, 30), IPP_JSTATE_ABORTED);
    EXPECT_EQ(JobStateMessage(server, "kc", nJob).value_or("(none)"),
              "The printer closed the connection before it took the whole job");
    EXPECT_FALSE(HasReason(server, "kc", "other"));
    EXPECT_TRUE(server.Running());
}

// A printer that takes the stream slowly (about 0.4 MB of noise at 200 KB/s: two seconds, all of
// it past the last write, since the connection's buffers hold it whole) and one that takes it at
// once: each job completes, no earlier than the printer's system received the stream's last
// byte (the emulator's record: the kernel's receive time, which precedes its acknowledgement).
// The completion is PAPPL's log line (to the millisecond) and date-time-at-completed (to the
// second); the lag after the last byte is printed.
TEST_F(PrinterTakesWholeJobTest, JobCompletesNoEarlierThanThePrinterGotItsLastByte) {
    const std::string noise = m_docs / "noise.pdf";
    std::string error;
    ASSERT_TRUE(testing_support::WriteNoisePdf(noise, 1, 595, 842, 310, 438, &error)) << error;
    for (const std::string& slow : {std::string("4096:20"), std::string()}) {
        SCOPED_TRACE(slow.empty() ? "a printer that reads at once" : "a printer that reads " + slow);
        AppServer server({.slowPrinter = slow});
        ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
        const int nJob = server.Print("kc", noise, "application/pdf");
        ASSERT_GT(nJob, 0);
        const SeenEnd end = WatchJobEnd(server, "kc", nJob, 60);
        ASSERT_EQ(end.state, IPP_JSTATE_COMPLETED) << JobStateMessage(server, "kc", nJob).value_or("(none)");
        const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput(30));
        EXPECT_TRUE(readBack.bValid) << readBack.error;
        const std::string record = server.folder() + "/printer/last-byte-1";
        ASSERT_TRUE(FileExists(record));
        const double dLastByte = RecordedSeconds(ReadFile(record));
        const double dCompleted = LoggedEnd(server.Log(), nJob);
        ASSERT_FALSE(std::isnan(dLastByte));
        ASSERT_FALSE(std::isnan(dCompleted));
        // The log's time is cut to the millisecond: the same cut of the last byte's.
        EXPECT_GE(std::floor(dCompleted * 1000), std::floor(dLastByte * 1000));
        EXPECT_GE(CompletedAt(server, "kc", nJob), static_cast<long long>(std::floor(dLastByte)));
        EXPECT_GE(end.dSeenAt, dLastByte);
        std::cout << (slow.empty() ? "reads at once" : "slow " + slow) << ": completed "
                  << static_cast<long long>(std::llround((dCompleted - dLastByte) * 1000)) << " ms after the last byte (log), seen "
                  << static_cast<long long>(std::llround((end.dSeenAt - dLastByte) * 1000)) << " ms after it\n";
        EXPECT_FALSE(HasReason(server, "kc", "other"));
    }
}

}  // namespace
