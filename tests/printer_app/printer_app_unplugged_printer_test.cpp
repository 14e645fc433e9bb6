// kelvane-printer-app as a server with a network printer that takes connections and never reads
// (unplugged mid-job): a Cancel-Job and SIGTERM still end the job and the server in time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/printer_app/printer_app_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ReadFile;
using testing_support::TempDir;

// A network printer that takes connections and never reads from them (unplugged, or switched
// off in the middle of a job): once the connection's buffers are full, the sender's writes block.
class UnpluggedPrinter {
public:
    UnpluggedPrinter() {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int nSmall = 4096;  // accepted connections inherit it: the buffers fill soon
        setsockopt(m_nListener, SOL_SOCKET, SO_RCVBUF, &nSmall, sizeof(nSmall));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(address);
        if (bind(m_nListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_nListener, 8) != 0 ||
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&address), &nLength) != 0) {
            ADD_FAILURE() << "the unplugged printer cannot listen";
            return;
        }
        m_nPort = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int nFd = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (nFd < 0) return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(nFd);
            }
        });
    }
    ~UnpluggedPrinter() {
        shutdown(m_nListener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_nListener);
        for (int nFd : m_connections) close(nFd);
    }
    UnpluggedPrinter(const UnpluggedPrinter&) = delete;
    UnpluggedPrinter& operator=(const UnpluggedPrinter&) = delete;
    int port() const { return m_nPort; }

private:
    int m_nListener = -1;
    int m_nPort = 0;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::thread m_thread;
};

// Whether a thread of process nPid sits blocked in a write to a TCP connection whose peer is
// loopback port nPort: the kernel's view (the thread's system call, its descriptor's socket, the
// socket's connection), not a guess from time.
bool BlockedWritingTo(int nPid, int nPort) {
    const std::string proc = "/proc/" + std::to_string(nPid);
    char szPeer[16];
    std::snprintf(szPeer, sizeof(szPeer), ":%04X ", nPort);
    const std::string connections = ReadFile("/proc/net/tcp") + ReadFile("/proc/net/tcp6");
    DIR* pTasks = opendir((proc + "/task").c_str());
    if (pTasks == nullptr) return false;
    bool bBlocked = false;
    while (dirent* pEntry = readdir(pTasks)) {
        if (bBlocked || pEntry->d_name[0] == '.') continue;
        // "1 0x<fd> ...": in write(fd, ...); a thread that runs shows "running".
        unsigned long nFd = 0;
        const std::string syscall = ReadFile(proc + "/task/" + pEntry->d_name + "/syscall");
        if (std::sscanf(syscall.c_str(), "1 0x%lx ", &nFd) != 1) continue;
        char szLink[64] = "";
        const ssize_t nLink = readlink((proc + "/fd/" + std::to_string(nFd)).c_str(), szLink, sizeof(szLink) - 1);
        unsigned long nInode = 0;
        if (nLink <= 0 || std::sscanf(szLink, "socket:[%lu]", &nInode) != 1) continue;
        // A connection's line: "sl local rem st ... inode ...": the peer port, then the inode.
        size_t nLine = 0;
        while (!bBlocked && (nLine = connections.find('\n', nLine)) != std::string::npos) {
            ++nLine;
            char szLocal[64] = "", szRemote[64] = "";
            unsigned long nLineInode = 0;
            if (std::sscanf(connections.c_str() + nLine, "%*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", szLocal, szRemote, &nLineInode) == 3 &&
                nLineInode == nInode && (std::string(szRemote) + " ").find(szPeer) != std::string::npos) {
                bBlocked = true;
            }
        }
    }
    closedir(pTasks);
    return bBlocked;
}

// A job on an unplugged network printer: printing into its connection until the connection
// holds no more. Returns the job's id, or 0 (after a test failure) when it never got there.
class UnpluggedPrinterTest : public ::testing::Test {
protected:
    int StartStuckJob() {
        const std::string uri = "socket://127.0.0.1:" + std::to_string(m_printer.port());
        if (m_server.Command({"add", "-d", "off", "-m", "kc350", "-v", uri}).nExitStatus != 0) {
            ADD_FAILURE() << "cannot add the printer";
            return 0;
        }
        // Noise, so that the printer stream (about 9 MB) is more than the buffers on the way
        // hold (a loopback connection takes up to 4 MB).
        const std::string pdf = m_docs / "noise.pdf";
        std::string error;
        if (!testing_support::WriteNoisePdf(pdf, 1, 595, 842, 1240, 1754, &error)) {
            ADD_FAILURE() << error;
            return 0;
        }
        const int nJob = m_server.Print("off", pdf, "application/pdf");
        for (int i = 0; nJob > 0 && i < 1200; ++i) {
            if (BlockedWritingTo(m_server.pid(), m_printer.port())) return nJob;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the job never waited for the printer";
        return 0;
    }

    TempDir m_docs;
    UnpluggedPrinter m_printer;
    AppServer m_server;
};

// A printer that takes no data holds the job's writes; a Cancel-Job must still end the job
// within 5 s, and leave nothing behind.
TEST_F(UnpluggedPrinterTest, CancelEndsTheJobWithinFiveSeconds) {
    AppServer& server = m_server;
    UnpluggedPrinter& printer = m_printer;
    const int nJob = StartStuckJob();
    ASSERT_GT(nJob, 0);

    const auto start = std::chrono::steady_clock::now();
    IppPtr pResponse = server.JobOperation(IPP_OP_CANCEL_JOB, "off", nJob);
    ASSERT_TRUE(pResponse);
    EXPECT_EQ(ippGetStatusCode(pResponse.get()), IPP_STATUS_OK);
    EXPECT_EQ(server.WaitForJobEnd("off", nJob, 10), IPP_JSTATE_CANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(BlockedWritingTo(server.pid(), printer.port()));
    EXPECT_TRUE(ChildrenOf(server.pid()).empty());
    EXPECT_TRUE(server.JobFolders().empty());
    EXPECT_TRUE(server.PrinterAttributes("off"));
}

// systemd stops the service with SIGTERM. PAPPL 1.3.1 then gives the active jobs 60 s before
// it ends anyway (its own rule; the unit allows 90 s): a job that a printer taking no data holds
// must not keep the server beyond that.
TEST_F(UnpluggedPrinterTest, SigtermEndsTheServerWithinTheUnitsStopTimeout) {
    ASSERT_GT(StartStuckJob(), 0);
    const auto start = std::chrono::steady_clock::now();
    m_server.Stop();  // fails the test when the server outlives 75 s
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 75);
    std::printf("the server ended %lld s after SIGTERM\n", static_cast<long long>(seconds));
}

}  // namespace
