// Running printfilter for a job: pipes, forwarding, cancellation and reaping.
#include "printer-app/filter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "job/child_process.h"

namespace {

constexpr size_t kChunkSize = 64 * 1024;
constexpr size_t kMaxMessageLine = 1024;  // longer message lines are cut
constexpr int kPollMs = 100;              // how often a waiting job looks for a cancel

// Closed descriptors become -1, so a second call does nothing and cannot close a number that
// another thread has since been given. PumpOnce, Send and Finish read -1 as "this pipe is done".
void CloseFd(int* pFd) {
    if (*pFd >= 0) close(*pFd);
    *pFd = -1;
}

}  // namespace

FilterProcess::FilterProcess(OutputSink output, MessageSink messages, CancelCheck cancelled)
    : m_output(std::move(output)), m_messages(std::move(messages)), m_cancelled(std::move(cancelled)) {}

FilterProcess::~FilterProcess() {
    // Finish still passes remaining output and messages to the sinks, so whatever they refer to
    // must outlive this object.
    if (m_nPid > 0) {
        Terminate();
        Finish();
    }
    CloseFd(&m_nInput);
    CloseFd(&m_nOutput);
    CloseFd(&m_nErrors);
}

bool FilterProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* pError) {
    // Starting at -1 lets the failure path close all six: if the second pipe2 fails, only the
    // first pair is really closed.
    int nIn[2] = {-1, -1}, nOut[2] = {-1, -1}, nErr[2] = {-1, -1};
    if (pipe2(nIn, O_CLOEXEC) != 0 || pipe2(nOut, O_CLOEXEC) != 0 || pipe2(nErr, O_CLOEXEC) != 0) {
        *pError = std::string("Cannot create pipes: ") + std::strerror(errno);
        for (int* pPair : {nIn, nOut, nErr}) {
            CloseFd(&pPair[0]);
            CloseFd(&pPair[1]);
        }
        return false;
    }
    int nError = 0;
    m_nPid = SpawnChild(argv, env, nIn[0], nOut[1], nErr[1], &nError);
    // The child's ends must go from the parent. While the parent held a write end of the output or
    // error pipe, that pipe would never report its end and Finish would keep waiting.
    close(nIn[0]);
    close(nOut[1]);
    close(nErr[1]);
    m_nInput = nIn[1];
    m_nOutput = nOut[0];
    m_nErrors = nErr[0];
    if (m_nPid < 0) {
        CloseFd(&m_nInput);
        CloseFd(&m_nOutput);
        CloseFd(&m_nErrors);
        *pError = std::string("Cannot run ") + argv[0] + ": " + std::strerror(nError);
        return false;
    }
    // A blocking write could deadlock: the parent waiting for room in the input while the filter
    // waits for someone to empty its output. Non-blocking, Send gets EAGAIN and can drain the
    // output first.
    fcntl(m_nInput, F_SETFL, fcntl(m_nInput, F_GETFL) | O_NONBLOCK);
    return true;
}

// Signals at most once, and only while the process is not yet reaped. Closing the input makes the
// next round of Send return false.
void FilterProcess::Terminate() {
    if (m_nPid > 0 && !m_bTerminated) {
        kill(m_nPid, SIGTERM);
        m_bTerminated = true;
    }
    EndInput();
}

void FilterProcess::EndInput() { CloseFd(&m_nInput); }

// The cancelled state latches: once seen, the callback is not asked again.
void FilterProcess::CheckCancel() {
    if (!m_bCancelled && m_cancelled && m_cancelled()) {
        m_bCancelled = true;
        Terminate();
    }
}

void FilterProcess::ForwardOutput() {
    char buffer[kChunkSize];
    const ssize_t nRead = read(m_nOutput, buffer, sizeof(buffer));
    if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (nRead <= 0) {
        CloseFd(&m_nOutput);
        return;
    }
    // After a printer failure the rest is read and dropped, so the filter can end.
    if (!m_bOutputFailed && !m_output(buffer, static_cast<size_t>(nRead))) {
        m_bOutputFailed = true;
        Terminate();
    }
    // Counts everything read from the filter, including what is dropped after the sink failed.
    m_nForwarded += static_cast<size_t>(nRead);
}

// A line may span reads: "ab" followed by "c\nd" delivers "abc" and keeps "d" for the next call.
// Of a 1500-byte line, the first 1024 bytes are delivered and the rest skipped up to its line
// feed.
void FilterProcess::ForwardMessages() {
    char buffer[4096];
    const ssize_t nRead = read(m_nErrors, buffer, sizeof(buffer));
    if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (nRead <= 0) {
        // The last line may lack a line feed; it is delivered when the pipe ends.
        if (!m_partialLine.empty()) m_messages(m_partialLine);
        m_partialLine.clear();
        CloseFd(&m_nErrors);
        return;
    }
    for (ssize_t i = 0; i < nRead; ++i) {
        if (buffer[i] == '\n') {
            m_messages(m_partialLine);
            m_partialLine.clear();
        } else if (m_partialLine.size() < kMaxMessageLine) {
            m_partialLine += buffer[i];
        }
    }
}

bool FilterProcess::PumpOnce(bool bWantInput, int nTimeoutMs) {
    pollfd fds[3];
    nfds_t nCount = 0;
    if (m_nOutput >= 0) fds[nCount++] = {m_nOutput, POLLIN, 0};
    if (m_nErrors >= 0) fds[nCount++] = {m_nErrors, POLLIN, 0};
    if (bWantInput && m_nInput >= 0) fds[nCount++] = {m_nInput, POLLOUT, 0};
    if (nCount == 0) return false;
    const int nReady = poll(fds, nCount, nTimeoutMs);
    if (nReady < 0 && errno != EINTR) return false;
    for (nfds_t i = 0; nReady > 0 && i < nCount; ++i) {
        if (fds[i].revents == 0) continue;
        // Any event counts, a hang-up too, since the read then finds the end and closes the pipe.
        // Room in the input has no branch: it merely ends the wait, and Send does the writing.
        if (fds[i].fd == m_nOutput) ForwardOutput();
        else if (fds[i].fd == m_nErrors) ForwardMessages();
    }
    return true;
}

// Partial writes are normal: if the pipe takes 65536 of 100000 bytes, the loop goes on with the
// remaining 34464. When it is full, PumpOnce waits up to 100 ms for room or output, after which
// cancellation is checked again.
bool FilterProcess::Send(const void* pData, size_t nLength) {
    const char* p = static_cast<const char*>(pData);
    while (nLength > 0) {
        CheckCancel();
        if (m_nInput < 0 || m_bOutputFailed) return false;
        const ssize_t nWritten = write(m_nInput, p, nLength);
        if (nWritten > 0) {
            p += nWritten;
            nLength -= static_cast<size_t>(nWritten);
            continue;
        }
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten < 0 && errno != EAGAIN) {
            // The filter stopped reading (it failed or ended the job): collect what it says.
            EndInput();
            return false;
        }
        PumpOnce(true, kPollMs);
    }
    // Forward whatever is ready without waiting, so the printer gets data as it is made.
    PumpOnce(false, 0);
    return true;
}

// The order matters: closing the input tells the filter that no more pages come, and both pipes
// are drained before waitpid, because a filter blocked on a full pipe would never exit. A repeated
// call returns the stored status.
int FilterProcess::Finish() {
    if (m_nPid <= 0) return m_nStatus;
    EndInput();
    while (m_nOutput >= 0 || m_nErrors >= 0) {
        CheckCancel();
        if (!PumpOnce(false, kPollMs)) break;
    }
    CloseFd(&m_nOutput);
    CloseFd(&m_nErrors);
    int nStatus = 0;
    while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the process number may be reused, so it is forgotten before anything could
    // signal it again.
    m_nPid = -1;
    m_nStatus = nStatus;
    return nStatus;
}

// Takes the raw wait status, not an exit code: on Linux 256 means exit code 1, and 15 means killed
// by SIGTERM. The -1 of a filter never started is sorted out before the wait macros see it.
std::string DescribeFilterStatus(int nStatus) {
    if (nStatus < 0) return "printfilter did not run";
    if (WIFSIGNALED(nStatus)) return std::string("printfilter was killed by signal ") + std::to_string(WTERMSIG(nStatus));
    if (!WIFEXITED(nStatus)) return "printfilter ended abnormally";
    const int nCode = WEXITSTATUS(nStatus);
    const char* pszMeaning = "";
    switch (nCode) {
        case 0: pszMeaning = "printed"; break;
        case 1: pszMeaning = "no pages, a file that cannot be opened, or a failed page or printer connection"; break;
        case 2: pszMeaning = "bad command line"; break;
        case 5: pszMeaning = "bad settings file section"; break;
        case 6: case 7: case 13: case 14: pszMeaning = "bad or missing paper file entry"; break;
        default: pszMeaning = "failed"; break;
    }
    return "printfilter exit status " + std::to_string(nCode) + ": " + pszMeaning;
}
