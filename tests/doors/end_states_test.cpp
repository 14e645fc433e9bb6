// How a job ends through either front door when its document is at fault: the CUPS queue
// (cups-filters' pdftopdf, then pdftokelvane, behind a private cupsd) and the Printer
// Application (kelvane-printer-app), each on its own fake network printer. For every fault,
// each door's end state, job-state-reasons and message are read back, and whether its printer
// got the job (tests/support/faulty_documents.h makes the documents). And for printers that read
// slowly or never, when each door calls a job ended: never before the printer took its last byte.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/faulty_documents.h"
#include "tests/support/private_cups.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace testing_support;
using printer_app_test::AppServer;
using printer_app_test::IppPtr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "alice";
constexpr const char* kModel = "kctiny";
constexpr const char* kQueue = "ends";
constexpr const char* kPrinter = "ends";
constexpr int kJobSeconds = 180;  // for the whole table, per door

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// One document fault and how each door ends its job.
struct DoorEnd {
    ipp_jstate_t state;
    const char* pszReason;   // among the job-state-reasons; null: not checked
    const char* pszMessage;  // in the job's message
    bool bPrints;            // whether the printer gets the job
    // Where pdftopdf refuses the document: cupsd shows its last line, or "Filter failed" when
    // pdftopdf ended before cupsd had read that line (it does not wait, as pdftokelvane does).
    bool bOrFilterFailed = false;
};
struct Row {
    const char* pszName;
    const char* pszDocument;  // its file in the test's folder
    DoorEnd app;
    DoorEnd cups;
};

// The CUPS queue puts cups-filters' pdftopdf before pdftokelvane; where pdftopdf refuses a
// document, its failure ends the job before the driver sees it, and the job stops (CUPS's way
// with a failed filter), the next jobs printing. Where the driver sees the fault it ends the job
// the way the application does.
const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        {"a PDF with no pages", kEmptyPdf,
         {IPP_JSTATE_COMPLETED, "job-completed-with-warnings", "The document has no pages: nothing was printed", false},
         {IPP_JSTATE_COMPLETED, nullptr, "The document has no pages: nothing was printed", false}},
        {"a PDF that needs a password", kPasswordPdf,
         {IPP_JSTATE_ABORTED, "document-password-error", "The document needs a password to be opened", false},
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "invalid password", false, true}},
        {"a PDF whose permissions forbid printing", kNoPrintingPdf,
         {IPP_JSTATE_ABORTED, "document-permission-error", "The document's permissions do not allow printing it", false},
         // pdftopdf says "Not allowed to print" in no line CUPS shows.
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "", false}},
        {"a file that is not a PDF, sent as one", kNotAPdf,
         {IPP_JSTATE_ABORTED, "document-format-error", "The document is not a PDF file", false},
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "unable to find trailer dictionary", false, true}},
        {"a PDF header and nothing readable", kHeaderOnlyPdf,
         {IPP_JSTATE_ABORTED, "document-unprintable-error", "The document is damaged beyond repair", false},
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "unable to find trailer dictionary", false, true}},
        {"a truncated PDF", kTruncatedPdf,
         {IPP_JSTATE_COMPLETED, "job-completed-with-warnings", "The document is damaged", true},
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "unable to find trailer dictionary", false, true}},
        {"a PDF whose pages 2 and 3 do not draw", kUndrawnPdf,
         {IPP_JSTATE_COMPLETED, "job-completed-with-warnings", "pages 2 and 3 could not be drawn", true},
         // pdftopdf warns of the streams it cannot decode and passes the pages on drawable.
         {IPP_JSTATE_COMPLETED, nullptr, "error decoding stream data", true}},
        {"a PDF that claims a million pages and has three", kMillionPdf,
         {IPP_JSTATE_COMPLETED, "job-completed-with-warnings", "it claims 1000000 pages, but only 3 can be found", true},
         {IPP_JSTATE_STOPPED, "job-completed-with-errors", "/Count is wrong", false, true}},
        // After all of them, each door still prints.
        {"a good PDF after them", kGoodPdf, {IPP_JSTATE_COMPLETED, "job-completed-successfully", "", true},
         {IPP_JSTATE_COMPLETED, nullptr, "", true}},
    };
    return rows;
}

std::string TitleOfRow(size_t nRow) { return "ends " + std::to_string(nRow + 1); }

int SubmitToApp(const AppServer& app, const std::string& document, const std::string& title, std::string* pError) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, app.PrinterUri(kPrinter).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    IppPtr pResponse = app.Send(pRequest, std::string("/ipp/print/") + kPrinter, document);
    const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
    ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || pId == nullptr) {
        *pError = std::string(ippErrorString(status)) + ": " + cupsLastErrorString();
        return 0;
    }
    return ippGetInteger(pId, 0);
}

// How a job ended, as its door reports it.
struct JobEnd {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::vector<std::string> reasons;
    std::string message;
};

JobEnd AppJobEnd(const AppServer& app, int nJob, const std::string& printer = kPrinter) {
    JobEnd end;
    IppPtr pJob = app.JobAttributes(printer, nJob, kUser);
    if (!pJob) return end;
    if (ipp_attribute_t* pState = ippFindAttribute(pJob.get(), "job-state", IPP_TAG_ENUM)) {
        end.state = static_cast<ipp_jstate_t>(ippGetInteger(pState, 0));
    }
    if (ipp_attribute_t* pReasons = ippFindAttribute(pJob.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(pReasons); ++i) end.reasons.emplace_back(ippGetString(pReasons, i, nullptr));
    }
    if (ipp_attribute_t* pMessage = ippFindAttribute(pJob.get(), "job-state-message", IPP_TAG_TEXT)) {
        end.message = ippGetString(pMessage, 0, nullptr);
    }
    return end;
}

// The value of ipptool's line "name (type) = value", or "".
std::string IpptoolValue(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t nName = line.find(name + " (");
        const size_t nEquals = line.find(" = ");
        if (nName != std::string::npos && nEquals != std::string::npos && line.find_first_not_of(' ') == nName) {
            return line.substr(nEquals + 3);
        }
    }
    return "";
}

JobEnd CupsJobEnd(PrivateCups& cups, int nJob) {
    JobEnd end;
    end.state = cups.JobState(nJob, kUser, &end.message);
    std::istringstream reasons(IpptoolValue(cups.JobAttributes(nJob), "job-state-reasons"));
    for (std::string reason; std::getline(reasons, reason, ',');) end.reasons.push_back(reason);
    return end;
}

bool IsFinal(ipp_jstate_t state) { return state >= IPP_JSTATE_STOPPED && state != IPP_JSTATE_PROCESSING; }

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
    return text;
}

// Whether any connection a fake printer saved in folder carried a job of this title.
bool PrinterGot(const std::string& folder, const std::string& title) {
    const std::string name = "@PJL SET JOBNAME=\"" + title + "\"";
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".prn" && ReadFile(entry.path()).find(name) != std::string::npos) return true;
    }
    return false;
}

void ExpectEnd(const char* pszDoor, const DoorEnd& expected, const JobEnd& actual, bool bPrinted, bool bFault) {
    SCOPED_TRACE(pszDoor);
    EXPECT_EQ(actual.state, expected.state) << "reasons " << Joined(actual.reasons) << ", message \"" << actual.message << "\"";
    if (expected.pszReason != nullptr) {
        EXPECT_NE(std::find(actual.reasons.begin(), actual.reasons.end(), expected.pszReason), actual.reasons.end())
            << expected.pszReason << " is not among " << Joined(actual.reasons);
    }
    const bool bFilterFailed = expected.bOrFilterFailed && actual.message == "Filter failed";
    EXPECT_TRUE(actual.message.find(expected.pszMessage) != std::string::npos || bFilterFailed)
        << "the message: \"" << actual.message << "\"";
    // A document's fault is never told as the driver's own.
    if (bFault) {
        EXPECT_EQ(actual.message.find("printfilter"), std::string::npos) << actual.message;
    }
    EXPECT_EQ(bPrinted, expected.bPrints) << "whether the printer got the job";
}

// Every row through both doors (one queue, one printer of the application, each job titled
// after its row, in the table's order), then each job's end read back from its door.
TEST(EndStatesTest, ADocumentAtFaultEndsTheJobAsItsFaultSaysThroughEitherDoor) {
    for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/gs", "/usr/bin/qpdf", "/usr/bin/ipptool"}) {
        if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root (it checks the owners of its folders and programs)";

    TempDir docs;
    chmod(docs.path().c_str(), 0755);
    std::string error;
    ASSERT_TRUE(MakeFaultyDocuments(docs.path(), &error)) << error;

    PrivateCups cups(kModel, std::string(KV_APP_TEST_PREFIX) + "/" + kModel + "/bin/inf");
    ASSERT_TRUE(cups.started());
    ASSERT_TRUE(cups.AddQueue(kQueue));
    AppServer app;
    ASSERT_TRUE(app.Running());
    ASSERT_TRUE(app.AddPrinter(kPrinter, kModel));

    const std::vector<Row>& rows = Table();
    std::vector<int> cupsJobs(rows.size()), appJobs(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string document = docs.path() + "/" + rows[i].pszDocument;
        // Sent as a PDF, as an application that thinks it is one would send it.
        cupsJobs[i] = cups.Submit(kQueue, document, {"-o", "document-format=application/pdf"}, &error, TitleOfRow(i), kUser);
        EXPECT_GT(cupsJobs[i], 0) << rows[i].pszName << ": lp refused the job: " << error;
        appJobs[i] = SubmitToApp(app, document, TitleOfRow(i), &error);
        EXPECT_GT(appJobs[i], 0) << rows[i].pszName << ": the application refused the job: " << error;
    }

    // Every job ends; then the printers' saved connections of the jobs that print are waited
    // for (a fake printer saves a connection once it has closed).
    const auto end = Clock::now() + std::chrono::seconds(kJobSeconds);
    std::vector<JobEnd> cupsEnds(rows.size()), appEnds(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (cupsJobs[i] > 0) {
            while (!IsFinal((cupsEnds[i] = CupsJobEnd(cups, cupsJobs[i])).state) && Clock::now() < end) Pause();
        }
        if (appJobs[i] > 0) {
            const int nLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count());
            app.WaitForJobEnd(kPrinter, appJobs[i], std::max(nLeft, 1));
            appEnds[i] = AppJobEnd(app, appJobs[i]);
        }
    }
    const std::string cupsPrinter = cups.printerFolder(kQueue), appPrinter = app.folder() + "/printer";
    const auto printed = Clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < rows.size(); ++i) {
        while (rows[i].app.bPrints && !PrinterGot(appPrinter, TitleOfRow(i)) && Clock::now() < printed) Pause();
        while (rows[i].cups.bPrints && !PrinterGot(cupsPrinter, TitleOfRow(i)) && Clock::now() < printed) Pause();
    }

    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(::testing::Message() << "row \"" << row.pszName << "\" (CUPS job " << cupsJobs[i] << ", application job "
                                          << appJobs[i] << ")");
        const bool bFault = std::string(row.pszDocument) != kGoodPdf;
        ExpectEnd("Printer Application", row.app, appEnds[i], PrinterGot(appPrinter, TitleOfRow(i)), bFault);
        ExpectEnd("CUPS queue", row.cups, cupsEnds[i], PrinterGot(cupsPrinter, TitleOfRow(i)), bFault);
    }
}

// ---------------------------------------------------------------------------------------------
// Printer faults: a printer that reads at its own pace, slowly, or never (it took the connection
// and reads nothing, as one whose paper ran out mid-job). A job ends only once its printer took
// the whole stream: its completion is checked against the printer's record of the arrival of
// the connection's last byte (the same machine's clock).

struct PrinterRow {
    const char* pszName;
    const char* pszPrinter;  // the fake printer's way of reading: "", "BYTES:MILLISECONDS" or "no-read"
    bool bReads;
};

const PrinterRow kPrinterRows[] = {
    {"a printer that reads at once", "", true},
    {"a slow printer", "256:100", true},
    {"a printer that never reads", "no-read", false},
};

// The arrival of the last byte of a printer's n-th connection, in seconds since the epoch, or -1.
double LastByteAt(const std::string& folder, int n) {
    const std::string text = ReadFile(folder + "/last-byte-" + std::to_string(n));
    return text.empty() ? -1 : std::atof(text.c_str());
}

// The job's completion as each door tells it, in seconds since the epoch, or -1.
time_t AppCompletedAt(const AppServer& app, const std::string& printer, int nJob) {
    IppPtr pJob = app.JobAttributes(printer, nJob, kUser);
    ipp_attribute_t* pDate = pJob ? ippFindAttribute(pJob.get(), "date-time-at-completed", IPP_TAG_DATE) : nullptr;
    return pDate != nullptr ? ippDateToTime(ippGetDate(pDate, 0)) : -1;
}
time_t CupsCompletedAt(PrivateCups& cups, int nJob) {
    const std::string value = IpptoolValue(cups.JobAttributes(nJob), "time-at-completed");
    return value.empty() ? -1 : static_cast<time_t>(std::atoll(value.c_str()));
}

std::string AppPrinterName(size_t nRow) { return "printer" + std::to_string(nRow + 1); }
std::string QueueName(size_t nRow) { return "queue" + std::to_string(nRow + 1); }

TEST(EndStatesTest, AJobEndsOnlyOnceItsPrinterTookEveryByteThroughEitherDoor) {
    for (const char* pszTool : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp", "/usr/bin/cancel", "/usr/bin/gs", "/usr/bin/ipptool"}) {
        if (access(pszTool, X_OK) != 0) GTEST_SKIP() << pszTool << " is not installed";
    }
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd needs root (it checks the owners of its folders and programs)";

    TempDir docs;
    chmod(docs.path().c_str(), 0755);
    // Noise does not compress: about 12 KB for the printer on the tiny paper, five seconds at
    // the slow one.
    const std::string noise = docs.path() + "/noise.pdf";
    std::string error;
    ASSERT_TRUE(WriteNoisePdf(noise, 1, 595, 842, 310, 438, &error)) << error;

    PrivateCups cups(kModel, std::string(KV_APP_TEST_PREFIX) + "/" + kModel + "/bin/inf");
    ASSERT_TRUE(cups.started());
    std::vector<std::unique_ptr<AppServer>> apps;
    std::vector<int> cupsJobs, appJobs;
    for (size_t i = 0; i < std::size(kPrinterRows); ++i) {
        const PrinterRow& row = kPrinterRows[i];
        const std::string printerWay = row.pszPrinter;
        ASSERT_TRUE(cups.AddQueue(QueueName(i), printerWay));
        printer_app_test::ServerOptions options;
        if (printerWay == "no-read") options.printerNeverReads = true;
        else options.slowPrinter = printerWay;
        apps.push_back(std::make_unique<AppServer>(options));
        ASSERT_TRUE(apps.back()->Running());
        ASSERT_TRUE(apps.back()->AddPrinter(AppPrinterName(i), kModel));
        // A printer's system acknowledges what fits in its receive buffer whether or not the
        // printer reads it (a sender knows no more of a raw socket): the job is larger than
        // that buffer of the printer that never reads.
        const std::string& document = noise;
        cupsJobs.push_back(cups.Submit(QueueName(i), document, {"-o", "document-format=application/pdf"}, &error, TitleOfRow(i), kUser));
        EXPECT_GT(cupsJobs.back(), 0) << row.pszName << ": lp refused the job: " << error;
        ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, apps.back()->PrinterUri(AppPrinterName(i)).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
        IppPtr pResponse = apps.back()->Send(pRequest, "/ipp/print/" + AppPrinterName(i), document);
        ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
        appJobs.push_back(pId != nullptr ? ippGetInteger(pId, 0) : 0);
        EXPECT_GT(appJobs.back(), 0) << row.pszName << ": the application refused the job";
    }

    for (size_t i = 0; i < std::size(kPrinterRows); ++i) {
        const PrinterRow& row = kPrinterRows[i];
        SCOPED_TRACE(row.pszName);
        AppServer& app = *apps[i];
        const std::string appPrinter = app.folder() + "/printer", cupsPrinter = cups.printerFolder(QueueName(i));
        if (row.bReads) {
            // Both end completed, and not before the printer had the job's last byte.
            EXPECT_EQ(app.WaitForJobEnd(AppPrinterName(i), appJobs[i], 120), IPP_JSTATE_COMPLETED);
            EXPECT_EQ(cups.WaitForJob(cupsJobs[i], 120), "completed");
            for (const auto& [pszDoor, folder, nCompleted] :
                 {std::tuple{"Printer Application", appPrinter, AppCompletedAt(app, AppPrinterName(i), appJobs[i])},
                  std::tuple{"CUPS queue", cupsPrinter, CupsCompletedAt(cups, cupsJobs[i])}}) {
                SCOPED_TRACE(pszDoor);
                // The record is written as the connection ends, which follows the job's end.
                double dLastByte = -1;
                for (const auto end = Clock::now() + std::chrono::seconds(30); (dLastByte = LastByteAt(folder, 1)) < 0 && Clock::now() < end;) Pause();
                ASSERT_GT(dLastByte, 0) << "no record of the connection's last byte in " << folder;
                ASSERT_GT(nCompleted, 0);
                // Both clocks' whole seconds: a job told completed before the last byte came is
                // a second or more early for the slow printer.
                EXPECT_GE(nCompleted, static_cast<time_t>(std::floor(dLastByte))) << "completed at " << nCompleted << ", last byte at "
                                                                                  << std::fixed << dLastByte;
            }
            continue;
        }
        // A printer that never reads: both doors keep the job processing, the application
        // saying why; a cancel ends it.
        std::string message;
        for (const auto end = Clock::now() + std::chrono::seconds(60);
             AppJobEnd(app, appJobs[i], AppPrinterName(i)).message.find("Waiting for the printer to take the rest of the job") == std::string::npos &&
             Clock::now() < end;) {
            Pause();
        }
        const JobEnd appWaiting = AppJobEnd(app, appJobs[i], AppPrinterName(i));
        EXPECT_EQ(appWaiting.state, IPP_JSTATE_PROCESSING);
        EXPECT_NE(appWaiting.message.find("Waiting for the printer to take the rest of the job"), std::string::npos) << appWaiting.message;
        // CUPS's socket backend has its connection once the printer notes it (job-1.unread),
        // and has written the job into it by the time the application, given the same
        // printer, says it waits: the job is still printing.
        for (const auto end = Clock::now() + std::chrono::seconds(60); !FileExists(cupsPrinter + "/job-1.unread") && Clock::now() < end;) Pause();
        ASSERT_TRUE(FileExists(cupsPrinter + "/job-1.unread")) << "the CUPS queue's printer got no connection";
        EXPECT_EQ(cups.JobState(cupsJobs[i], kUser, &message), IPP_JSTATE_PROCESSING) << message;

        IppPtr pCancel = app.JobOperation(IPP_OP_CANCEL_JOB, AppPrinterName(i), appJobs[i], kUser);
        ASSERT_TRUE(pCancel);
        EXPECT_EQ(ippGetStatusCode(pCancel.get()), IPP_STATUS_OK);
        EXPECT_EQ(app.WaitForJobEnd(AppPrinterName(i), appJobs[i], 60), IPP_JSTATE_CANCELED);
        const ProcessResult cancelled = RunProcess("/usr/bin/cancel", {"-h", cups.server(), "-U", kUser, std::to_string(cupsJobs[i])});
        EXPECT_EQ(cancelled.nExitStatus, 0) << cancelled.err;
        EXPECT_EQ(cups.WaitForJob(cupsJobs[i], 60), "canceled");
    }
}

}  // namespace
