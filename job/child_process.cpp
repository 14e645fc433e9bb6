#include "job/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kPipeBytes = 1 << 20;

// The pointers borrow the strings' storage, so texts must outlive the list unchanged; the closing
// null marks the end for posix_spawn.
std::vector<char*> PointerList(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Puts nFrom on nTo for the program to come: dup2 clears close-on-exec, except when the two are
// already the same descriptor.
bool PassOn(int nFrom, int nTo) {
    if (nFrom != nTo) return dup2(nFrom, nTo) == nTo;
    const int nFlags = fcntl(nTo, F_GETFD);
    return nFlags >= 0 && fcntl(nTo, F_SETFD, nFlags & ~FD_CLOEXEC) == 0;
}

// What the new process does before it becomes argv[0]: only calls that are safe after fork in
// a process with threads (no allocation, no locks). On failure it writes errno to nReport and
// ends; the parent reads nothing from nReport when the program started.
[[noreturn]] void BecomeChild(char* const* ppArgs, char* const* ppEnvironment, int nStdin, int nStdout, int nStderr,
                              pid_t parent, int nReport) {
    // A child of a server that is killed must end with it: left running it would go on
    // writing into the job's folder while the restarted server removes it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int nSignal : {SIGTERM, SIGPIPE, SIGINT, SIGHUP, SIGCHLD}) sigaction(nSignal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool bOk = true;
    if (nStdin >= 0) {
        bOk = PassOn(nStdin, STDIN_FILENO);
    } else {
        const int nNull = open("/dev/null", O_RDONLY);
        bOk = nNull >= 0 && PassOn(nNull, STDIN_FILENO);
        if (nNull > STDERR_FILENO) close(nNull);
    }
    bOk = bOk && PassOn(nStdout, STDOUT_FILENO);
    if (bOk && nStderr >= 0) bOk = PassOn(nStderr, STDERR_FILENO);
    // No descriptor of the server beyond the three (a listening socket held by a program that
    // outlives a stopped server would keep its port); nReport, close-on-exec already, stays
    // open for a failed start.
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    if (bOk) execve(ppArgs[0], ppArgs, ppEnvironment);
    const int nError = errno;
    while (write(nReport, &nError, sizeof nError) < 0 && errno == EINTR) {
    }
    _exit(127);
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, int nStdin, int nStdout,
                 int nStderr, int* pnError) {
    std::vector<char*> args = PointerList(argv);
    std::vector<char*> environment = PointerList(env);
    // The child's report of a failed start: close-on-exec, so a started program closes it.
    int nReport[2];
    if (pipe2(nReport, O_CLOEXEC) != 0) {
        *pnError = errno;
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) BecomeChild(args.data(), environment.data(), nStdin, nStdout, nStderr, parent, nReport[1]);
    const int nForkError = errno;
    close(nReport[1]);
    if (pid < 0) {
        close(nReport[0]);
        *pnError = nForkError;
        return -1;
    }
    int nChildError = 0;
    ssize_t nRead;
    while ((nRead = read(nReport[0], &nChildError, sizeof nChildError)) < 0 && errno == EINTR) {
    }
    close(nReport[0]);
    if (nRead == 0) {
        *pnError = 0;
        return pid;
    }
    // The program never started: reap what is left of the child.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *pnError = nRead == static_cast<ssize_t>(sizeof nChildError) ? nChildError : ECHILD;
    return -1;
}

bool ChildOutput::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* pnError) {
    Stop(true);
    int nPipe[2];
    if (pipe2(nPipe, O_CLOEXEC) != 0) {
        *pnError = errno;
        return false;
    }
    fcntl(nPipe[1], F_SETPIPE_SZ, kPipeBytes);
    m_nPid = SpawnChild(argv, env, -1, nPipe[1], -1, pnError);
    // The parent must drop its write end, or reading would never reach the end of the output after
    // the child exits.
    close(nPipe[1]);
    m_nOutput = nPipe[0];
    if (m_nPid < 0) {
        Stop(false);
        return false;
    }
    return true;
}

int ChildOutput::Stop(bool bTerminate) {
    // Closing before the wait matters: a child blocked on a full pipe is released by the failing
    // write instead of keeping waitpid waiting.
    if (m_nOutput >= 0) close(m_nOutput);
    m_nOutput = -1;
    int nStatus = -1;
    if (m_nPid > 0) {
        if (bTerminate) kill(m_nPid, SIGTERM);
        while (waitpid(m_nPid, &nStatus, 0) < 0 && errno == EINTR) {
        }
    }
    m_nPid = -1;
    return nStatus;
}
