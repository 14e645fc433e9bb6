// kelvane-printer-app against requests a hostile or careless client sends: jobs without a
// document, printer settings of the wrong syntax or values, an attribute under the extension
// tag, web requests under host names that are not the server's. The server must answer each,
// keep nothing it refused, and print the next job.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::RunProcess;
using testing_support::TempDir;

// A one-page PDF made by Ghostscript.
std::string OnePagePdf(const TempDir& dir) {
    // The name is fixed, so a test that calls this twice with the same directory overwrites its
    // earlier page.pdf.
    const std::string path = dir / "page.pdf";
    // The PostScript sets red and fills the whole clip path, so the page is one solid colour. That
    // is why the tests expect PageColours to give "R" for it.
    const auto result = RunProcess("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + path, "-c",
                                          "1 0 0 setrgbcolor clippath fill showpage"});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so fit
    // only void functions. After a Ghostscript failure the path is still returned and the test
    // goes on with it, already marked as failed.
    EXPECT_EQ(result.nExitStatus, 0) << result.err;
    return path;
}

// Builds the common head of a request to the printer "tiny". ippNewRequest puts the charset and
// language first, and IPP wants the target URI right after them, so callers add their own
// attributes behind these. The callers hand the result to Send and do not touch or delete it
// afterwards.
ipp_t* PrinterRequest(const AppServer& server, ipp_op_t operation) {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri("tiny").c_str());
    // The same user that JobText asks as when it reads a job back.
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    return pRequest;
}

// A missing answer counts as an internal error, so a comparison with IPP_STATUS_OK, or with the
// particular refusal a test expects, fails instead of reading through a null pointer.
ipp_status_t StatusOf(const IppPtr& pResponse) { return pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL; }

// Create-Job, optionally with job-hold-until; the job's id or 0.
int CreateJob(const AppServer& server, const char* pszHoldUntil = nullptr) {
    ipp_t* pRequest = PrinterRequest(server, IPP_OP_CREATE_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "no document yet");
    // A job attribute, so it goes into the job group, behind the operation attributes. With a null
    // pszHoldUntil the request carries no hold at all.
    if (pszHoldUntil != nullptr) ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, pszHoldUntil);
    IppPtr pResponse = server.Send(pRequest, "/ipp/print/tiny");
    // The lookup asks for the integer syntax, so an answer without a proper job-id ends as 0, just
    // like no answer. Callers check for an id above 0 before they use it.
    ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    return pId != nullptr ? ippGetInteger(pId, 0) : 0;
}

// The second half of what CreateJob began: gives the existing job nJob its PDF. The answer is
// returned whole, so the caller can judge it with StatusOf.
IppPtr SendDocument(const AppServer& server, int nJob, const std::string& file) {
    ipp_t* pRequest = PrinterRequest(server, IPP_OP_SEND_DOCUMENT);
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", nJob);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "application/pdf");
    // Says that no further document follows. Without it the job would stay open for more and need
    // not come to an end.
    ippAddBoolean(pRequest, IPP_TAG_OPERATION, "last-document", 1);
    return server.Send(pRequest, "/ipp/print/tiny", file);
}

// Reads one attribute of a job as text. No answer and a missing attribute both give an empty
// string, so a comparison with an expected text fails in either case.
std::string JobText(const AppServer& server, int nJob, const char* pszName) {
    IppPtr pAttributes = server.JobAttributes("tiny", nJob, "alice");
    // IPP_TAG_ZERO matches an attribute of whatever syntax; ippAttributeString then turns numbers,
    // enums and keywords alike into text, cut to fit the buffer.
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), pszName, IPP_TAG_ZERO) : nullptr;
    char value[1024] = "";
    if (pAttr != nullptr) ippAttributeString(pAttr, value, sizeof(value));
    return value;
}

// Whether a normal job still prints: a one-page PDF that reaches the printer whole.
void ExpectAJobPrints(AppServer& server, const TempDir& dir) {
    const int nJob = server.Print("tiny", OnePagePdf(dir), "application/pdf");
    // An ASSERT in a helper leaves the helper, not the test that called it. The caller's next
    // lines still run after a failure here.
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << JobText(server, nJob, "job-state-message");
    // The job state is just the server's word for it. Parsing the stream the printer received
    // shows that the page arrived complete and in the right colour.
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput());
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(PageColours(readBack), "R");
}

// gtest builds a new fixture for each test, so every test here has a server of its own with the
// one printer "tiny", and no settings or jobs carry over from one test to the next.
class HostileRequestTest : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can take the printer as
    // given.
    void SetUp() override { ASSERT_TRUE(m_server.AddPrinter("tiny")); }

    AppServer m_server;
    TempDir m_docs;
};

// ---------------------------------------------------------------------------------------------
// Jobs without a document.

TEST_F(HostileRequestTest, ReleasedJobWithoutADocumentWaitsForItAndThenPrints) {
    const int nJob = CreateJob(m_server);
    ASSERT_GT(nJob, 0);
    // Release-Job would normally let a job start. Here there is nothing to print yet, and whether
    // the server accepts or refuses the operation is left open: the test asks just for an answer.
    IppPtr pRelease = m_server.JobOperation(IPP_OP_RELEASE_JOB, "tiny", nJob);
    ASSERT_TRUE(pRelease) << "no answer to Release-Job";
    // The server is alive, the job has not started, and nothing reached the printer.
    ASSERT_TRUE(m_server.PrinterAttributes("tiny")) << m_server.Log();
    // Polls every 20 ms for up to 10 s until the job is held. The loop itself decides nothing:
    // after a timeout the check below fails with the state found, and the test does not hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_server.JobState("tiny", nJob) != IPP_JSTATE_HELD && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(m_server.JobState("tiny", nJob), IPP_JSTATE_HELD);
    EXPECT_TRUE(m_server.Running());
    // Its document arrives: it prints.
    EXPECT_EQ(StatusOf(SendDocument(m_server, nJob, OnePagePdf(m_docs))), IPP_STATUS_OK) << cupsLastErrorString();
    EXPECT_EQ(m_server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << JobText(m_server, nJob, "job-state-message");
    const ReadBack readBack = ReadPrinterStream(m_server.NextPrinterOutput());
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(PageColours(readBack), "R");
    // One connection over the whole test: the release without a document opened none of its own,
    // and the one counted belongs to the real print.
    EXPECT_EQ(m_server.PrinterConnections(), 1);
}

TEST_F(HostileRequestTest, HoldTimersNeverStartAJobWithoutADocument) {
    // PAPPL releases a held job at the next look for work once its hold "time" has come (and
    // 1.3.1 takes a time to come for one that has): the print job below makes that look.
    std::vector<int> held;
    // The names are spread over the day and the week, so the test does not hang on the hour at
    // which it runs.
    for (const char* pszHold : {"day-time", "evening", "night", "second-shift", "third-shift", "weekend"}) {
        held.push_back(CreateJob(m_server, pszHold));
        // Also keeps a 0 out of the list, which the loop further down uses to ask for states and
        // to cancel.
        ASSERT_GT(held.back(), 0) << pszHold;
    }
    const int nJob = m_server.Print("tiny", OnePagePdf(m_docs), "application/pdf");
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(m_server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED) << JobText(m_server, nJob, "job-state-message");
    ASSERT_TRUE(m_server.Running()) << m_server.Log();
    // Held and pending both mean that the job has not started, so either passes. A job that went
    // on to processing, or was ended by the server, fails. Each is then cancelled, so none is left
    // waiting when the server stops.
    for (int nHeld : held) {
        const ipp_jstate_t state = m_server.JobState("tiny", nHeld);
        EXPECT_TRUE(state == IPP_JSTATE_HELD || state == IPP_JSTATE_PENDING) << "job " << nHeld << " state " << state;
        EXPECT_TRUE(m_server.JobOperation(IPP_OP_CANCEL_JOB, "tiny", nHeld));
    }
    // PAPPL keeps the printer's connection open while jobs wait: it ends with the server.
    m_server.Stop();
    const std::vector<std::string> outputs = m_server.AllPrinterOutputs();
    // Six jobs without a document and one with: a single output shows that none of the six sent
    // anything to the printer, not even an empty stream.
    ASSERT_EQ(outputs.size(), 1U);
    const ReadBack readBack = ReadPrinterStream(outputs[0]);
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    EXPECT_EQ(PageColours(readBack), "R");
}

TEST_F(HostileRequestTest, ClosedJobWithoutADocumentEndsAbortedSayingWhy) {
    const int nJob = CreateJob(m_server);
    ASSERT_GT(nJob, 0);
    // Close-Job says that no more documents will come. For a job that has none, waiting on would
    // be endless, so the server has to end it.
    EXPECT_TRUE(m_server.JobOperation(IPP_OP_CLOSE_JOB, "tiny", nJob));
    EXPECT_EQ(m_server.WaitForJobEnd("tiny", nJob, 10), IPP_JSTATE_ABORTED);
    EXPECT_EQ(JobText(m_server, nJob, "job-state-message"), "The job was closed without a document.");
    // Searched for rather than compared, since job-state-reasons can hold several keywords, which
    // come out as one text joined by commas.
    EXPECT_NE(JobText(m_server, nJob, "job-state-reasons").find("aborted-by-system"), std::string::npos);
    ExpectAJobPrints(m_server, m_docs);
}

// ---------------------------------------------------------------------------------------------
// Printer settings.

struct RefusedSetting {
    // Goes into SCOPED_TRACE, so a failure in the loop names the case.
    const char* pszCase;
    // Adds the case's attributes to a request that already has its operation attributes. Being a
    // function, it can add an integer, a collection, two values or two attributes, which a plain
    // name and value could not describe. The request stays the caller's.
    std::function<void(ipp_t*)> add;
    const char* pszAttribute;  // read back after: it must be as it was
};

std::vector<RefusedSetting> RefusedSettings() {
    // The returned lambda outlives this call, so it captures by value; references to the
    // parameters would dangle. What it copies are pointers, which is enough because the callers
    // pass string literals.
    const auto keyword = [](const char* pszName, const char* pszValue) {
        return [=](ipp_t* p) { ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, pszName, nullptr, pszValue); };
    };
    // The syntax is the right one for a geo-location here, so these cases are refused for their
    // value and not for their tag.
    const auto uri = [](const char* pszValue) {
        return [=](ipp_t* p) { ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-geo-location", nullptr, pszValue); };
    };
    // Each case breaks one rule. Some have the wrong syntax, such as text where a URI belongs.
    // Others have the right syntax and a bad value: latitude 91 is beyond 90, and print quality 1
    // is below the enum's first value, 3. "geo:1,2junk" begins like a good URI, so a reader that
    // stops after the second number would accept it. "brightness twice" holds two numbers, each
    // plausible alone, for a setting with one value.
    return {
        {"geo-location as an integer", [](ipp_t* p) { ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-geo-location", 5); }, "printer-geo-location"},
        {"geo-location as a boolean", [](ipp_t* p) { ippAddBoolean(p, IPP_TAG_PRINTER, "printer-geo-location", 1); }, "printer-geo-location"},
        {"geo-location as no-value", [](ipp_t* p) { ippAddOutOfBand(p, IPP_TAG_PRINTER, IPP_TAG_NOVALUE, "printer-geo-location"); }, "printer-geo-location"},
        {"geo-location as text", [](ipp_t* p) { ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-geo-location", nullptr, "geo:1,2"); }, "printer-geo-location"},
        {"geo-location latitude 91", uri("geo:91,0"), "printer-geo-location"},
        {"geo-location not geo:", uri("http://example.com/"), "printer-geo-location"},
        {"geo-location trailing junk", uri("geo:1,2junk"), "printer-geo-location"},
        {"special-red auto", keyword("special-red-default", "auto"), "special-red-default"},
        {"color-matching bogus", keyword("color-matching-default", "bogus"), "color-matching-default"},
        {"brightness 999", [](ipp_t* p) { ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 999); }, "brightness-default"},
        {"brightness as a keyword", keyword("brightness-default", "3"), "brightness-default"},
        {"brightness twice", [](ipp_t* p) { const int n[] = {1, 2}; ippAddIntegers(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 2, n); }, "brightness-default"},
        {"toner-save as an integer", [](ipp_t* p) { ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "toner-save-default", 1); }, "toner-save-default"},
        {"print-color-mode bogus", keyword("print-color-mode-default", "bogus"), "print-color-mode-default"},
        {"content-optimize bogus", keyword("print-content-optimize-default", "bogus"), "print-content-optimize-default"},
        {"orientation 99", [](ipp_t* p) { ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default", 99); }, "orientation-requested-default"},
        {"quality 1", [](ipp_t* p) { ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", 1); }, "print-quality-default"},
        {"media unknown", keyword("media-default", "na_bogus_1x1in"), "media-default"},
        {"media-col with a bad source", [](ipp_t* p) {
             // Members of a collection belong to no attribute group, hence IPP_TAG_ZERO.
             ipp_t* pCol = ippNew();
             ippAddString(pCol, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "no-such-tray");
             ippAddCollection(p, IPP_TAG_PRINTER, "media-col-default", pCol);
             // ippAddCollection takes its own reference to the collection, so this drops just the
             // local one. The request keeps its copy alive until it is itself deleted; leaving
             // this out would leak the collection.
             ippDelete(pCol);
         }, "media-col-default"},
        {"location as a keyword", keyword("printer-location", "x"), "printer-location"},
        {"location with a control character", [](ipp_t* p) { ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "a\x1b[2Jb"); }, "printer-location"},
        {"location not UTF-8", [](ipp_t* p) { ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "caf\xe9"); }, "printer-location"},
        {"a good and a bad value", [](ipp_t* p) {
             // The good value is the one read back afterwards. It must not be kept either: a
             // request with one bad attribute is refused as a whole, not applied up to the bad
             // one.
             ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
             ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "special-red-default", nullptr, "auto");
         }, "print-color-mode-default"},
    };
}

// Reads one printer attribute as text. "(none)" stands for a missing attribute, or no answer, and
// differs from an empty value, so a refused setting that left an empty attribute behind would
// still show as a change.
std::string PrinterValue(const AppServer& server, const char* pszName) {
    IppPtr pAttributes = server.PrinterAttributes("tiny");
    ipp_attribute_t* pAttr = pAttributes ? ippFindAttribute(pAttributes.get(), pszName, IPP_TAG_ZERO) : nullptr;
    char value[2048] = "(none)";
    if (pAttr != nullptr) ippAttributeString(pAttr, value, sizeof(value));
    return value;
}

TEST_F(HostileRequestTest, SettingsOfTheWrongSyntaxOrValueAreRefusedAndNothingIsKept) {
    for (const RefusedSetting& setting : RefusedSettings()) {
        SCOPED_TRACE(setting.pszCase);
        // Read anew for each case, so the comparison does not depend on the printer's defaults or
        // on the cases before it.
        const std::string before = PrinterValue(m_server, setting.pszAttribute);
        ipp_t* pRequest = PrinterRequest(m_server, IPP_OP_SET_PRINTER_ATTRIBUTES);
        setting.add(pRequest);
        IppPtr pResponse = m_server.Send(pRequest, "/ipp/print/tiny");
        // Fatal, because the code below reads the answer and the remaining cases would say little
        // without a server. The message tells a server that is silent from one that has ended.
        ASSERT_TRUE(pResponse) << "no answer; the server " << (m_server.Running() ? "runs" : "ended") << "\n" << m_server.Log();
        EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES) << ippErrorString(ippGetStatusCode(pResponse.get()));
        EXPECT_EQ(PrinterValue(m_server, setting.pszAttribute), before);
    }
    // Nothing refused was kept, so jobs print, also after a restart.
    ExpectAJobPrints(m_server, m_docs);
    m_server.Stop();
    // The test adds no printer after the restart, so "tiny" has to be there again by itself for
    // the next job to print.
    ASSERT_TRUE(m_server.Start());
    ExpectAJobPrints(m_server, m_docs);
}

TEST_F(HostileRequestTest, LocationTextsAndAGeoUriAreKeptWhereTheyBelong) {
    // The counterpart to the refusals above: good values of the same kinds must pass, or a server
    // that refuses everything would do as well. All five go in one request and are read back one
    // by one, so a text stored under a neighbour's name is noticed.
    ipp_t* pRequest = PrinterRequest(m_server, IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, "Room 4.12, next to the coffee machine");
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organization", nullptr, "Physics");
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-organizational-unit", nullptr, "Ground floor");
    ippAddString(pRequest, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-geo-location", nullptr, "geo:52.5163,13.3777");
    ippAddInteger(pRequest, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 3);
    IppPtr pResponse = m_server.Send(pRequest, "/ipp/print/tiny");
    ASSERT_EQ(StatusOf(pResponse), IPP_STATUS_OK) << cupsLastErrorString();
    EXPECT_EQ(PrinterValue(m_server, "printer-location"), "Room 4.12, next to the coffee machine");
    EXPECT_EQ(PrinterValue(m_server, "printer-organization"), "Physics");
    EXPECT_EQ(PrinterValue(m_server, "printer-organizational-unit"), "Ground floor");
    EXPECT_EQ(PrinterValue(m_server, "printer-geo-location"), "geo:52.5163,13.3777");
    EXPECT_EQ(PrinterValue(m_server, "brightness-default"), "3");
}

// ---------------------------------------------------------------------------------------------
// Raw requests.


// Sends bytes and reads the answer until the server closes or nSeconds pass; the answer.
std::string Exchange(int nPort, const std::string& bytes, int nSeconds = 5) {
    // A plain socket, because libcups would not put the malformed bytes and foreign host names of
    // these tests on the wire as they stand.
    const int nFd = testing_support::ConnectLoopback(nPort);
    // No connection, a failed write and a server that says nothing all give an empty answer, which
    // the callers treat as a failure.
    if (nFd < 0) return "";
    if (write(nFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(nFd);
        return "";
    }
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 100 ms, so the deadline is looked at regularly and a silent server
        // costs at most about nSeconds.
        pollfd ready{nFd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            // Needed for requests without "Connection: close", where the server may leave the
            // connection open. Once the blank line after the headers has come, 100 ms of quiet
            // count as the end; before that, quiet just means waiting on.
            if (answer.find("\r\n\r\n") != std::string::npos) break;  // the answer is in; the connection may stay open
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(nFd, buffer, sizeof(buffer));
        // 0 is the server closing the connection and a negative value an error. Either way, what
        // has arrived so far is returned.
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(nFd);
    return answer;
}

// Without a line end, find gives npos and substr returns the whole text, so an empty answer stays
// empty.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Wraps an IPP message in an HTTP POST to the printer. The length comes from body.size(), which
// counts zero bytes too, so the body must be built as a std::string with its full length. The host
// can be replaced to send the same message under another name.
std::string IppPost(int nPort, const std::string& body, const std::string& host = "localhost") {
    return "POST /ipp/print/tiny HTTP/1.1\r\nHost: " + host + ":" + std::to_string(nPort) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An IPP attribute in bytes: tag, name, value.
std::string Attribute(unsigned char tag, const std::string& name, const std::string& value) {
    // IPP writes each length as two bytes, high byte first. "attributes-charset" has 18
    // characters, so its name length is 00 12, and the value "utf-8" has 00 05. A name or value
    // over 65535 bytes would not fit.
    std::string bytes(1, static_cast<char>(tag));
    bytes += static_cast<char>(name.size() >> 8);
    bytes += static_cast<char>(name.size() & 0xFF);
    bytes += name;
    bytes += static_cast<char>(value.size() >> 8);
    bytes += static_cast<char>(value.size() & 0xFF);
    bytes += value;
    return bytes;
}

// An attribute under the extension tag: 0x7F, the real tag in four bytes, then name and value.
std::string ExtensionAttribute(uint32_t nTag, const std::string& name, const std::string& value) {
    // Builds an ordinary attribute with tag 0x7F and then pushes the real tag in behind that first
    // byte. For nTag 0x1000 and the name "x-ext" the bytes begin 7F 00 00 10 00, then 00 05 and
    // the name.
    std::string bytes = Attribute(0x7F, name, value);
    const char tag[4] = {static_cast<char>(nTag >> 24), static_cast<char>(nTag >> 16), static_cast<char>(nTag >> 8), static_cast<char>(nTag)};
    // The count of 4 matters: the tag often begins with a zero byte, and without the count it
    // would be read as a C string that ends there.
    bytes.insert(1, tag, 4);
    return bytes;
}

// How an IPP answer ends: its HTTP status line and, for a whole IPP answer, its status code.
struct IppAnswer {
    std::string statusLine;
    int nIppStatus = -1;  // -1: no whole IPP message
};

// Takes the IPP status out of a raw HTTP answer, but only when the whole message is there. In
// every other case nIppStatus stays -1, so a cut answer cannot pass for a real status.
IppAnswer ReadIppAnswer(const std::string& answer) {
    IppAnswer result{StatusLine(answer)};
    const size_t nBody = answer.find("\r\n\r\n");
    const size_t nLengthAt = answer.find("Content-Length: ");
    if (nBody == std::string::npos || nLengthAt == std::string::npos) return result;
    // 16 is the length of "Content-Length: ". stoul reads the digits and stops at the line end.
    const size_t nLength = std::stoul(answer.substr(nLengthAt + 16));
    // The 4 is the blank line's "\r\n\r\n". With nBody 100 and 120 bytes in all, 16 bytes of body
    // have come, so an announced length of 20 is an answer cut short. Below 8 bytes there is not
    // even a full IPP header: version, status and request id.
    if (answer.size() - nBody - 4 < nLength || nLength < 8) return result;
    const auto* p = reinterpret_cast<const unsigned char*>(answer.data() + nBody + 4);
    // Bytes 2 and 3 hold the status, high byte first: 04 0B gives 0x040B. The pointer is to
    // unsigned char so that bytes from 0x80 up do not turn negative.
    result.nIppStatus = (p[2] << 8) | p[3];
    return result;
}

TEST_F(HostileRequestTest, AnAttributeUnderTheExtensionTagIsAnsweredWithAnError) {
    // The eight bytes that open an IPP request: version 2.0, the operation in two bytes and
    // request id 1. The lengths 3 and 4 are given because the literals contain zero bytes, at
    // which a string built without them would end.
    const auto header = [](unsigned char nOperation) {
        return std::string("\x02\x00\x00", 3) + static_cast<char>(nOperation) + std::string("\x00\x00\x00\x01", 4);
    };
    // 0x01 opens the operation group; charset and language come first, as IPP demands. This part
    // is well formed, so what the server objects to is what each case adds behind it.
    const std::string operation = std::string("\x01", 1) + Attribute(0x47, "attributes-charset", "utf-8") +
                                  Attribute(0x48, "attributes-natural-language", "en") +
                                  Attribute(0x45, "printer-uri", m_server.PrinterUri("tiny")) + Attribute(0x42, "requesting-user-name", "alice");
    struct Case {
        const char* pszCase;
        std::string body;
    };
    // In the bodies "\x02" opens the job group, "\x04" the printer group, and "\x03" ends the
    // message. "a bare 0x7F at the end" has no end tag: its HTTP length is right, but the IPP
    // message stops inside an attribute. 0x80000000 sets the top bit of the four-byte tag, which
    // is how it gets above 0x7FFFFFFF.
    const std::vector<Case> cases = {
        {"Get-Printer-Attributes, tag 0x7F", header(0x0B) + operation + ExtensionAttribute(0x7F, "x-ext", "v") + "\x03"},
        {"Validate-Job, tag 0x7F", header(0x04) + operation + ExtensionAttribute(0x7F, "x-ext", "v") + "\x03"},
        {"Validate-Job, tag 0x40000000", header(0x04) + operation + ExtensionAttribute(0x40000000, "x-ext", "v") + "\x03"},
        {"Set-Printer-Attributes, tag 0x7F", header(0x13) + operation + "\x04" + ExtensionAttribute(0x7F, "printer-location", "v") + "\x03"},
        {"Set-Printer-Attributes, tag 0x1000", header(0x13) + operation + "\x04" + ExtensionAttribute(0x1000, "x-ext", "v") + "\x03"},
        {"Print-Job, job attribute tag 0x7F", header(0x02) + operation + "\x02" + ExtensionAttribute(0x7F, "x-ext", "v") + "\x03"},
        {"Create-Job, job attribute tag 0x7F", header(0x05) + operation + "\x02" + ExtensionAttribute(0x7F, "job-name-x", "v") + "\x03"},
        {"Validate-Job, a job keyword under 0x7F", header(0x04) + operation + "\x02" +
                                                       ExtensionAttribute(0x44, "multiple-document-handling", "separate-documents-collated-copies") + "\x03"},
        {"Validate-Job, value tag 0xD1", header(0x04) + operation + "\x02" + Attribute(0xD1, "multiple-document-handling", "x") + "\x03"},
        {"Validate-Job, value tag 0x80", header(0x04) + operation + "\x02" + Attribute(0x80, "multiple-document-handling", "x") + "\x03"},
        {"Set-Printer-Attributes, value tag 0xD6", header(0x13) + operation + "\x04" + Attribute(0xD6, "improve-output-default", "x") + "\x03"},
        {"a delimiter tag as a value tag", header(0x04) + operation + "\x02" + ExtensionAttribute(0x0A, "copies", std::string("\0\0\0\1", 4)) + "\x03"},
        {"a bare 0x7F at the end", header(0x0B) + operation + "\x7F"},
        {"0x7F with a tag above 0x7FFFFFFF", header(0x0B) + operation + ExtensionAttribute(0x80000000U, "x-ext", "v") + "\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszCase);
        // Each case has a connection of its own, so bytes left over from one message cannot be
        // read as the start of the next.
        const IppAnswer answer = ReadIppAnswer(Exchange(m_server.port(), IppPost(m_server.port(), c.body)));
        ASSERT_FALSE(answer.statusLine.empty()) << "no answer within 5 s";
        // An HTTP error, or a whole IPP answer that is an error.
        if (answer.statusLine == "HTTP/1.1 200 OK") {
            // IPP's error codes begin at 0x0400. The -1 of an incomplete message and the success
            // codes below 0x0100 both fail this one check.
            EXPECT_GE(answer.nIppStatus, 0x0400) << "an answer cut short, or a success";
        } else {
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 400 Bad Request");
        }
    }
    // Nothing of it stayed with a job or the printer: every job and printer answer is whole.
    EXPECT_TRUE(m_server.PrinterAttributes("tiny")) << cupsLastErrorString();
    // Asks for ended jobs as well and for all their attributes, so that an odd attribute kept with
    // some job would have to be written into this answer.
    ipp_t* pGetJobs = PrinterRequest(m_server, IPP_OP_GET_JOBS);
    ippAddString(pGetJobs, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(pGetJobs, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    EXPECT_EQ(StatusOf(m_server.Send(pGetJobs, "/ipp/print/tiny")), IPP_STATUS_OK) << cupsLastErrorString();
    ExpectAJobPrints(m_server, m_docs);
}

// ---------------------------------------------------------------------------------------------
// Host names.

TEST_F(HostileRequestTest, TheWebServerAnswersOnlyToItsOwnNames) {
    const std::string port = std::to_string(m_server.port());
    char hostName[256] = "";
    // The buffer starts zeroed and its last byte is not offered, so the name ends in a zero byte
    // even if gethostname cuts it.
    ASSERT_EQ(gethostname(hostName, sizeof(hostName) - 1), 0);
    struct Case {
        std::string host;
        bool bAnswered;
    };
    // The accepted hosts cover a missing port, an IPv6 address in brackets and a ".local" name
    // with a final dot. The refused ones come close: "localhost.evil.example" and
    // "127.0.0.1.evil.example" begin with an accepted name, "evil.local" shares its ending, and
    // "[evil.example]" has the brackets but no address. Comparing just a part of the name would
    // let them through.
    const std::vector<Case> cases = {
        {"localhost:" + port, true},       {"localhost", true},          {"127.0.0.1:" + port, true}, {"[::1]:" + port, true},
        {std::string(hostName) + ".local:" + port, true}, {std::string(hostName) + ".local.", true},
        {"1.evil.example", false},         {"1.evil.example:" + port, false}, {"[evil.example]", false}, {"evil.example", false},
        {"evil.local", false},             {"localhost.evil.example", false}, {"127.0.0.1.evil.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // With "Connection: close" the server ends the connection after the answer, so Exchange
        // can read to its end.
        const std::string answer = Exchange(m_server.port(), "GET / HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        ASSERT_FALSE(answer.empty()) << "no answer";
        if (c.bAnswered) {
            EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
        } else {
            EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request");
            // A refusal must not carry any of the page's session data along.
            EXPECT_EQ(answer.find("session"), std::string::npos);
        }
    }
    // A settings change under a foreign name changes nothing.
    const std::string before = PrinterValue(m_server, "print-color-mode-default");
    const std::string form = "print-color-mode=monochrome";
    // Origin and Host agree with each other here, so a check that merely compares the two would
    // let the form through. The refusal has to come from the name itself.
    const std::string post = "POST /tiny/printing HTTP/1.1\r\nHost: 1.evil.example:" + port + "\r\nOrigin: http://1.evil.example:" + port +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
                             "\r\nConnection: close\r\n\r\n" + form;
    EXPECT_EQ(StatusLine(Exchange(m_server.port(), post)), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(PrinterValue(m_server, "print-color-mode-default"), before);
    // IPP under a foreign name is refused as well.
    const std::string header("\x02\x00\x00\x0b\x00\x00\x00\x01\x01", 9);
    const std::string body = header + Attribute(0x47, "attributes-charset", "utf-8") + Attribute(0x48, "attributes-natural-language", "en") +
                             Attribute(0x45, "printer-uri", m_server.PrinterUri("tiny")) + "\x03";
    EXPECT_EQ(StatusLine(Exchange(m_server.port(), IppPost(m_server.port(), body, "1.evil.example"))), "HTTP/1.1 400 Bad Request");
    // The same body as in the line above, this time under "localhost". That it is answered shows
    // that the host name, not the message, was the reason for the refusal.
    EXPECT_EQ(StatusLine(Exchange(m_server.port(), IppPost(m_server.port(), body))), "HTTP/1.1 200 OK");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// A printer deleted while it prints.

TEST(DeletePrinterTest, APrinterDeletedWhileItPrintsIsDeletedAfterItsJobAndTheServerGoesOn) {
    TempDir docs;
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::string pdf = docs / "noise.pdf";
    std::string noiseError;
    // Noise hardly compresses, so the job's data stays large and the job takes time to send. The
    // deletion below has to arrive while it is still going on.
    ASSERT_TRUE(testing_support::WriteNoisePdf(pdf, 2, 595, 842, 310, 438, &noiseError)) << noiseError;
    const int nPrinting = server.Print("kc", pdf, "application/pdf");
    // A second job behind the first, so the printer is deleted with one job in progress and
    // another queued.
    const int nWaiting = server.Print("kc", pdf, "application/pdf");
    ASSERT_GT(nPrinting, 0);
    ASSERT_GT(nWaiting, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.JobState("kc", nPrinting) != IPP_JSTATE_PROCESSING && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Without this the deletion could meet an idle printer, and the test would pass without having
    // tried what it is about.
    ASSERT_EQ(server.JobState("kc", nPrinting), IPP_JSTATE_PROCESSING);
    IppPtr pAttributes = server.PrinterAttributes("kc");
    // Delete-Printer goes to the system and names the printer by its id, not by its URI, so the id
    // has to be fetched while the printer still answers.
    ipp_attribute_t* pId = pAttributes ? ippFindAttribute(pAttributes.get(), "printer-id", IPP_TAG_INTEGER) : nullptr;
    ASSERT_NE(pId, nullptr);
    // Built by hand instead of with PrinterRequest, because the target is the system: it needs
    // system-uri in the place of printer-uri.
    ipp_t* pDelete = ippNewRequest(IPP_OP_DELETE_PRINTER);
    const std::string systemUri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/system";
    ippAddString(pDelete, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri.c_str());
    ippAddString(pDelete, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddInteger(pDelete, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", ippGetInteger(pId, 0));
    IppPtr pDeleted = server.Send(pDelete, "/ipp/system");
    // Fetched just for the failure message: the server's own words on why it refused.
    ipp_attribute_t* pMessage = pDeleted ? ippFindAttribute(pDeleted.get(), "status-message", IPP_TAG_TEXT) : nullptr;
    EXPECT_EQ(StatusOf(pDeleted), IPP_STATUS_OK) << (pMessage != nullptr ? ippGetString(pMessage, 0, nullptr) : "");
    // The printing job still reaches the printer whole; then the printer is gone, and the server runs.
    const ReadBack readBack = ReadPrinterStream(server.NextPrinterOutput(30));
    EXPECT_TRUE(readBack.bValid) << readBack.error;
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the printer no longer answers with success. The first call guards the second
    // against a null answer when it is made; either ends the loop, as does the deadline after 60
    // s.
    while (server.PrinterAttributes("kc") && ippGetStatusCode(server.PrinterAttributes("kc").get()) == IPP_STATUS_OK &&
           std::chrono::steady_clock::now() < gone) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked once more, because the loop can end in three ways: no answer, an error status or the
    // deadline. The checks below tell them apart, and of these just "not found" from a living
    // server passes.
    IppPtr pAfter = server.PrinterAttributes("kc");
    ASSERT_TRUE(pAfter) << "the server ended:\n" << server.Log();
    EXPECT_EQ(ippGetStatusCode(pAfter.get()), IPP_STATUS_ERROR_NOT_FOUND);
    EXPECT_TRUE(server.Running());
    ASSERT_TRUE(server.AddPrinter("tiny"));
    ExpectAJobPrints(server, docs);
    // Prints the server's log if a check failed on the way here, those in ExpectAJobPrints
    // included. A failed ASSERT in the test body returns earlier and does not get this far.
    if (HasFailure()) std::fprintf(stderr, "%s\n", server.Log().c_str());
}

}  // namespace

namespace {

// PrinterValue's counterpart for the system object: the same "(none)" for a missing attribute or
// no answer, so that values before and after a refused change can be compared.
std::string SystemValue(const AppServer& server, const char* pszName) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    const std::string systemUri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/system";
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri.c_str());
    IppPtr pResponse = server.Send(pRequest, "/ipp/system");
    ipp_attribute_t* pAttr = pResponse ? ippFindAttribute(pResponse.get(), pszName, IPP_TAG_ZERO) : nullptr;
    char value[1024] = "(none)";
    if (pAttr != nullptr) ippAttributeString(pAttr, value, sizeof(value));
    return value;
}

TEST(SystemSettingsTest, AGeoLocationThatIsNoGeoUriAndTextsThatAreNoCleanTextAreRefused) {
    AppServer server;
    const std::string systemUri = "ipp://localhost:" + std::to_string(server.port()) + "/ipp/system";
    struct Case {
        const char* pszName;
        ipp_tag_t tag;
        const char* pszValue;
    };
    // Two cases for the geo-location, one with another scheme and one with latitude 95, beyond 90;
    // then two texts. A lone byte E9 is not UTF-8, since it announces two more bytes that do not
    // come, and 07 is a control character.
    for (const Case& c : {Case{"system-geo-location", IPP_TAG_URI, "http://evil.example/"}, Case{"system-geo-location", IPP_TAG_URI, "geo:95,0"},
                          Case{"system-location", IPP_TAG_TEXT, "caf\xe9"}, Case{"system-organization", IPP_TAG_TEXT, "a\x07"}}) {
        SCOPED_TRACE(c.pszValue);
        const std::string before = SystemValue(server, c.pszName);
        ipp_t* pRequest = ippNewRequest(IPP_OP_SET_SYSTEM_ATTRIBUTES);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri.c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
        ippAddString(pRequest, IPP_TAG_SYSTEM, c.tag, c.pszName, nullptr, c.pszValue);
        EXPECT_EQ(StatusOf(server.Send(pRequest, "/ipp/system")), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
        // The status alone does not show that the value was dropped, so it is read back as well.
        EXPECT_EQ(SystemValue(server, c.pszName), before);
    }
    ipp_t* pGood = ippNewRequest(IPP_OP_SET_SYSTEM_ATTRIBUTES);
    ippAddString(pGood, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri.c_str());
    ippAddString(pGood, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddString(pGood, IPP_TAG_SYSTEM, IPP_TAG_URI, "system-geo-location", nullptr, "geo:46.5,6.6");
    // C3 A9 is the UTF-8 form of the letter that "caf\xe9" above had as a single byte. Accepting
    // it shows that the refusal concerns the encoding, not letters outside ASCII. The space also
    // ends the hex escape, which would otherwise take in any hex digits after it.
    ippAddString(pGood, IPP_TAG_SYSTEM, IPP_TAG_TEXT, "system-location", nullptr, "Caf\xc3\xa9 floor");
    EXPECT_EQ(StatusOf(server.Send(pGood, "/ipp/system")), IPP_STATUS_OK);
    EXPECT_EQ(SystemValue(server, "system-geo-location"), "geo:46.5,6.6");
    EXPECT_EQ(SystemValue(server, "system-location"), "Caf\xc3\xa9 floor");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Collection members of another syntax than PAPPL reads them with.

TEST(CollectionMemberTest, MediaColMembersOfAnotherSyntaxAreRefusedAndTheServerGoesOn) {
    TempDir docs;
    AppServer server;
    ASSERT_TRUE(server.AddPrinter("tiny"));
    for (const char* pszMember : {"media-source", "media-type", "media-size-name"}) {
        SCOPED_TRACE(pszMember);
        // Starts as OK so that the check below also fails if Print returns without having set a
        // status.
        ipp_status_t status = IPP_STATUS_OK;
        // Print runs this on the request before sending it, which lets the test add a media-col to
        // an otherwise normal job.
        const int nJob = server.Print("tiny", OnePagePdf(docs), "application/pdf", [&](ipp_t* pRequest) {
            ipp_t* pCol = ippNew();
            // An integer, where these members are normally keywords or names. Code that fetches
            // such a member as a string and uses it without looking at its syntax would get a null
            // pointer.
            ippAddInteger(pCol, IPP_TAG_ZERO, IPP_TAG_INTEGER, pszMember, 0);
            ippAddCollection(pRequest, IPP_TAG_JOB, "media-col", pCol);
            ippDelete(pCol);
        }, "alice", &status);
        EXPECT_EQ(nJob, 0) << "a job was made";
        EXPECT_NE(status, IPP_STATUS_OK);
        // Fatal, since with the server gone the next members and the final print would just repeat
        // the same failure.
        ASSERT_TRUE(server.Running()) << server.Log();
    }
    ExpectAJobPrints(server, docs);
}

}  // namespace
