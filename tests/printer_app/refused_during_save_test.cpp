// kelvane-printer-app refusing a raster Print-Job (its printer holding new jobs) while the main
// loop saves the state: PAPPL 1.3.1 aborts such a job holding the printer's lock and then takes
// the system's, the save holds the system's and takes each printer's in turn, and once the save
// reaches that printer neither ends: no request on it is answered again and SIGTERM ends nothing.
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

ipp_status_t PrinterOperation(const AppServer& server, ipp_op_t operation, const std::string& printer) {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    IppPtr pResponse = server.Send(pRequest, "/ipp/print/" + printer);
    return pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
}

ssize_t AppendTo(void* pOut, ipp_uchar_t* pData, size_t nLength) {
    static_cast<std::string*>(pOut)->append(reinterpret_cast<const char*>(pData), nLength);
    return static_cast<ssize_t>(nLength);
}

// A Print-Job of the raster document to the printer as HTTP bytes.
std::string RasterPrintJob(const AppServer& server, const std::string& printer, const std::string& document) {
    ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "alice");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    std::string message;
    ippWriteIO(&message, AppendTo, 1, nullptr, pRequest);
    ippDelete(pRequest);
    const std::string body = message + document;
    return "POST /ipp/print/" + printer + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
           "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int ConnectTo(int nPort) {
    const int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (nFd >= 0 && connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return nFd;
    if (nFd >= 0) close(nFd);
    return -1;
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

size_t CountOf(const std::string& text, const std::string& what) {
    size_t nCount = 0;
    for (size_t nAt = text.find(what); nAt != std::string::npos; nAt = text.find(what, nAt + 1)) ++nCount;
    return nCount;
}

// Whether the server's main thread waits for a lock (a futex wait, system call 202) while a
// state file is being written: the save, held at a printer's lock. Idle, the main thread waits
// in poll for connections.
bool SaveWaitsForALock(const AppServer& server) {
    const std::string pid = std::to_string(server.pid());
    const std::string syscall = ReadFile("/proc/" + pid + "/task/" + pid + "/syscall");
    if (syscall.rfind("202 ", 0) != 0) return false;
    for (const std::string& name : FilesWithPrefix(server.spoolFolder(), "")) {
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".state.new") == 0) return true;
    }
    return false;
}

TEST(RefusedDuringSaveTest, ARasterJobRefusedWhileTheStateIsSavedIsAnsweredAndTheServerGoesOn) {
    testing_support::TempDir docs;
    SilentPrinter silent;
    AppServer server({.extraOptions = {"log-level=debug"}});
    // The save takes the printers in the order of their names: the silent printer first.
    ASSERT_EQ(server.Command({"add", "-d", "silent", "-m", "kc350", "-v", "socket://127.0.0.1:" + std::to_string(silent.port())}).nExitStatus, 0);
    ASSERT_TRUE(server.AddPrinter("tiny", "kctiny"));
    ASSERT_EQ(PrinterOperation(server, IPP_OP_HOLD_NEW_JOBS, "tiny"), IPP_STATUS_OK);
    const std::string pdf = MakeDocument(docs, "r.pdf", "pdfwrite", "R");
    const std::string raster = MakePwgRaster(docs, "r.pwg", 1, 60, 80, false, [](int, unsigned, unsigned) { return 0xFF0000U; });

    // PAPPL answers the silent printer's job once its connect gave up.
    server.SetRequestTimeout(90);
    int nSilentJob = 0;
    std::thread silentJob([&] { nSilentJob = server.Print("silent", pdf, "application/pdf"); });
    const auto openDeadline = Clock::now() + std::chrono::seconds(10);
    while (server.Log().find("[Printer silent] Opening device for job") == std::string::npos && Clock::now() < openDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(server.Log().find("[Printer silent] Opening device for job"), std::string::npos) << server.Log();
    // The request comes in, all but its document's last bytes: PAPPL reads it, makes its job,
    // refuses it and waits for the rest of the document before it aborts the job. Taking it in
    // woke the main loop, which saves the new job: the save waits for the silent printer's lock.
    const size_t nAccepted = CountOf(server.Log(), "Accepted connection");
    const std::string request = RasterPrintJob(server, "tiny", ReadFile(raster));
    const int nFd = ConnectTo(server.port());
    ASSERT_GE(nFd, 0);
    ASSERT_TRUE(SendAll(nFd, request.substr(0, request.size() - 64)));
    const auto saveDeadline = Clock::now() + std::chrono::seconds(10);
    while (!(CountOf(server.Log(), "Accepted connection") > nAccepted && SaveWaitsForALock(server)) && Clock::now() < saveDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(CountOf(server.Log(), "Accepted connection"), nAccepted) << "the request was not taken in";
    ASSERT_TRUE(SaveWaitsForALock(server)) << "the state save never waited for the silent printer";

    // The save goes on once the silent printer's connect gives up (30 s from its start): the
    // refusal is answered by then.
    const auto start = Clock::now();
    ASSERT_TRUE(SendAll(nFd, request.substr(request.size() - 64)));
    const int nStatus = ReadIppStatus(nFd, 60);
    close(nFd);
    const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(nStatus, IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) << "after " << dSeconds << " s";
    silentJob.join();

    // The server goes on: its printers answer, the silent printer's job ends when cancelled, and
    // a raster job prints once new jobs are released.
    server.SetRequestTimeout(30);
    ASSERT_EQ(PrinterOperation(server, IPP_OP_RELEASE_HELD_NEW_JOBS, "tiny"), IPP_STATUS_OK);
    ASSERT_GT(nSilentJob, 0);
    IppPtr pCancel = server.JobOperation(IPP_OP_CANCEL_JOB, "silent", nSilentJob);
    ASSERT_NE(pCancel, nullptr);
    EXPECT_EQ(server.WaitForJobEnd("silent", nSilentJob, 60), IPP_JSTATE_CANCELED);
    const int nJob = server.Print("tiny", raster, "image/pwg-raster");
    ASSERT_GT(nJob, 0);
    EXPECT_EQ(server.WaitForJobEnd("tiny", nJob), IPP_JSTATE_COMPLETED);
}

}  // namespace
