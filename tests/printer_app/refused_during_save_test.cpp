// kelvane-printer-app aborting a job whose document it does not take (a raster Print-Job for a
// printer holding new jobs, a PDF whose client dropped the connection) while the state is saved:
// PAPPL 1.3.1 aborts such a job holding the printer's lock and then takes the system's, the save
// holds the system's and takes each printer's in turn, and once the save reaches that printer
// neither ends: no request is answered again and SIGTERM ends nothing.
// The save is held at another printer first (a job connecting to a printer that never answers
// keeps that printer's lock for PAPPL's 30 s connect time), and the request, taken in before the
// save began, holds back its document's end until the save waits: the refusal always meets it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FilesWithPrefix;
using testing_support::ReadFile;
using Clock = std::chrono::steady_clock;

// A network printer whose queue of waiting connections is full and which never takes one: a
// connection to it neither succeeds nor fails until the sender gives up.
class SilentPrinter {
public:
    SilentPrinter() {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(address);
        if (bind(m_nListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_nListener, 0) != 0 ||
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
            ADD_FAILURE() << "the silent printer cannot listen";
            return;
        }
        m_nPort = ntohs(address.sin_port);
        // The kernel keeps one or two connections for a backlog of 0: these take every place.
        for (int i = 0; i < 3; ++i) {
            const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.push_back(nFd);
        }
    }
    ~SilentPrinter() {
        for (int nFd : m_fillers) close(nFd);
        close(m_nListener);
    }
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;
    int port() const { return m_nPort; }

private:
    int m_nListener = -1;
    int m_nPort = 0;
    std::vector<int> m_fillers;
};


ssize_t AppendTo(void* pOut, ipp_uchar_t* pData, size_t nLength) {
    static_cast<std::string*>(pOut)->append(reinterpret_cast<const char*>(pData), nLength);
    return static_cast<ssize_t>(nLength);
}

// A Print-Job of the document to the printer as HTTP bytes.
std::string PrintJobBytes(const AppServer& server, const std::string& printer, const char* pszFormat, const std::string& document) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, pszFormat);
    std::string message;
    ippWriteIO(&message, AppendTo, 1, nullptr, pRequest);
    ippDelete(pRequest);
    const std::string body = message + document;
    return "POST /ipp/print/" + printer + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}


bool SendAll(int nFd, const std::string& bytes) {
    size_t nSent = 0;
    while (nSent < bytes.size()) {
        const ssize_t n = write(nFd, bytes.data() + nSent, bytes.size() - nSent);
        if (n <= 0) return false;
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// The IPP status of the answer read from the connection within nSeconds; -1 when none came whole.
int ReadIppStatus(int nFd, int nSeconds) {
    std::string answer;
    const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < deadline) {
        const size_t nBody = answer.find("\r\n\r\n");
        const size_t nLengthAt = answer.find("Content-Length: ");
        if (nBody != std::string::npos && nLengthAt != std::string::npos) {
            const size_t nLength = std::stoul(answer.substr(nLengthAt + 16));
            if (nLength >= 8 && answer.size() - nBody - 4 >= nLength) {
                const auto* p = reinterpret_cast<const unsigned char*>(answer.data() + nBody + 4);
                return (p[2] << 8) | p[3];
            }
        }
        pollfd ready{nFd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(nFd, buffer, sizeof(buffer));
        if (n <= 0) return -1;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return -1;
}

// The last lines of the server's log, for a failure's message.
std::string LogTail(const AppServer& server, size_t nLines = 60) {
    const std::string log = server.Log();
    size_t nAt = log.size();
    for (size_t n = 0; n <= nLines && nAt != std::string::npos && nAt > 0; ++n) nAt = log.rfind('\n', nAt - 1);
    return "\nserver log's end:\n" + log.substr(nAt == std::string::npos ? 0 : nAt + 1);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t nCount = 0;
    for (size_t nAt = text.find(what); nAt != std::string::npos; nAt = text.find(what, nAt + 1)) ++nCount;
    return nCount;
}

// Whether the server's state save waits for a lock (a futex wait, system call 202, in the
// thread that saves: "kv-state-save") while a state file is being written: the save, held at a
// printer's lock. Idle, that thread waits for a change with no state file being written.
bool SaveWaitsForALock(const AppServer& server) {
    const std::string tasks = "/proc/" + std::to_string(server.pid()) + "/task";
    bool bWaits = false;
    for (const std::string& task : FilesWithPrefix(tasks, "")) {
        if (ReadFile(tasks + "/" + task + "/comm") != "kv-state-save\n") continue;
        bWaits = ReadFile(tasks + "/" + task + "/syscall").rfind("202 ", 0) == 0;
    }
    if (!bWaits) return false;
    for (const std::string& name : FilesWithPrefix(server.spoolFolder(), "")) {
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".state.new") == 0) return true;
    }
    return false;
}

// A server with the silent printer and "tiny" on the printer emulator; the save takes the
// printers in the order of their names, the silent printer first.
class RefusedDuringSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_server.Command({"add", "-d", "silent", "-m", "kc350", "-v", "socket://127.0.0.1:" + std::to_string(m_silent.port())})
                      .nExitStatus,
                  0);
        ASSERT_TRUE(m_server.AddPrinter("tiny", "kctiny"));
        m_pdf = MakeDocument(m_docs, "r.pdf", "pdfwrite", "R");
        m_raster = MakePwgRaster(m_docs, "r.pwg", 1, 60, 80, false, [](int, unsigned, unsigned) { return 0xFF0000U; });
    }
    void TearDown() override {
        if (m_silentJob.joinable()) m_silentJob.join();
    }

    // A job for the silent printer, until its connect began; PAPPL answers its request once the
    // connect gave up.
    void StartSilentJob() {
        m_server.SetRequestTimeout(90);
        m_silentJob = std::thread([this] { m_nSilentJob = m_server.Print("silent", m_pdf, "application/pdf"); });
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_server.Log().find("[Printer silent] Opening device for job") == std::string::npos && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(m_server.Log().find("[Printer silent] Opening device for job"), std::string::npos) << m_server.Log();
    }

    // The request comes in, all but its document's last bytes, on the returned connection: PAPPL
    // reads it and makes its job. Taking it in woke the main loop, which saves the new job: the
    // save waits for the silent printer's lock.
    int SendAllButTheEnd(const std::string& request) {
        const size_t nAccepted = CountOf(m_server.Log(), "Accepted connection");
        const int nFd = testing_support::ConnectLoopback(m_server.port());
        EXPECT_GE(nFd, 0);
        EXPECT_TRUE(SendAll(nFd, request.substr(0, request.size() - kHeldBack)));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(CountOf(m_server.Log(), "Accepted connection") > nAccepted && SaveWaitsForALock(m_server)) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(CountOf(m_server.Log(), "Accepted connection"), nAccepted) << "the request was not taken in";
        EXPECT_TRUE(SaveWaitsForALock(m_server)) << "the state save never waited for the silent printer";
        return nFd;
    }

    // The server goes on: its printers answer, the silent printer's job ends when cancelled, and
    // a raster job prints on tiny.
    void ExpectTheServerGoesOn() {
        m_silentJob.join();
        m_server.SetRequestTimeout(30);
        ASSERT_GT(m_nSilentJob, 0);
        IppPtr pCancel = m_server.JobOperation(IPP_OP_CANCEL_JOB, "silent", m_nSilentJob);
        ASSERT_NE(pCancel, nullptr) << LogTail(m_server);
        EXPECT_EQ(m_server.WaitForJobEnd("silent", m_nSilentJob, 60), IPP_JSTATE_CANCELED);
        const int nJob = m_server.Print("tiny", m_raster, "image/pwg-raster");
        ASSERT_GT(nJob, 0);
        EXPECT_EQ(m_server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
    }

    static constexpr size_t kHeldBack = 64;
    testing_support::TempDir m_docs;
    SilentPrinter m_silent;
    AppServer m_server{{.extraOptions = {"log-level=debug"}}};
    std::string m_pdf, m_raster;
    std::thread m_silentJob;
    int m_nSilentJob = 0;
};

// PAPPL refuses the raster document and waits for the rest of it before it aborts the job: the
// refusal is answered once the save goes on (the silent printer's connect gives up after 30 s).
TEST_F(RefusedDuringSaveTest, ARasterJobRefusedWhileTheStateIsSavedIsAnsweredAndTheServerGoesOn) {
    ASSERT_EQ(m_server.PrinterOperation(IPP_OP_HOLD_NEW_JOBS, "tiny"), IPP_STATUS_OK);
    ASSERT_NO_FATAL_FAILURE(StartSilentJob());
    const std::string request = PrintJobBytes(m_server, "tiny", "image/pwg-raster", ReadFile(m_raster));
    const int nFd = SendAllButTheEnd(request);
    ASSERT_GE(nFd, 0);
    const auto start = Clock::now();
    ASSERT_TRUE(SendAll(nFd, request.substr(request.size() - kHeldBack)));
    const int nStatus = ReadIppStatus(nFd, 60);
    close(nFd);
    EXPECT_EQ(nStatus, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) << "after " << std::chrono::duration<double>(Clock::now() - start).count() << " s";
    ASSERT_EQ(m_server.PrinterOperation(IPP_OP_RELEASE_HELD_NEW_JOBS, "tiny"), IPP_STATUS_OK) << LogTail(m_server);
    ExpectTheServerGoesOn();
}

// A client that drops its connection in the middle of a PDF (a reset, so that PAPPL's read
// fails): PAPPL aborts the job. The printer answers again once the save goes on.
TEST_F(RefusedDuringSaveTest, ADocumentCutOffWhileTheStateIsSavedLeavesTheServerAnswering) {
    ASSERT_NO_FATAL_FAILURE(StartSilentJob());
    const int nFd = SendAllButTheEnd(PrintJobBytes(m_server, "tiny", "application/pdf", ReadFile(m_pdf)));
    ASSERT_GE(nFd, 0);
    const linger reset{1, 0};
    setsockopt(nFd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(nFd);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (m_server.Log().find("Unable to read print file") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(m_server.Log().find("Unable to read print file"), std::string::npos) << "PAPPL's read did not fail";
    m_server.SetRequestTimeout(60);
    const auto start = Clock::now();
    IppPtr pAttributes = m_server.PrinterAttributes("tiny");
    EXPECT_NE(pAttributes, nullptr) << "no answer after " << std::chrono::duration<double>(Clock::now() - start).count() << " s" << LogTail(m_server);
    ExpectTheServerGoesOn();
}

}  // namespace
