// The programs a job starts: what they get from the job (environment, descriptors, signals),
// the error of one that cannot start, and that they end when the process that started them is
// killed instead of running on in the job's folder.
#include "job/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Everything the child wrote on the pipe, until it closed its end.
std::string ReadAll(int nFd) {
    std::string text;
    char buffer[4096];
    ssize_t nRead;
    while ((nRead = read(nFd, buffer, sizeof buffer)) > 0 || (nRead < 0 && errno == EINTR)) {
        if (nRead > 0) text.append(buffer, static_cast<size_t>(nRead));
    }
    return text;
}

// Whether the signal is in the mask line named (SigBlk, SigIgn) of a /proc/PID/status text.
bool SignalInMask(const std::string& status, const std::string& name, int nSignal) {
    const size_t nAt = status.find(name + ":\t");
    if (nAt == std::string::npos) return true;
    const unsigned long long nMask = std::stoull(status.substr(nAt + name.size() + 2, 16), nullptr, 16);
    return ((nMask >> (nSignal - 1)) & 1U) != 0;
}

// Runs argv with env, its standard output on a pipe; returns what it wrote and its status.
std::string Output(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* pnStatus) {
    int nPipe[2];
    if (pipe2(nPipe, O_CLOEXEC) != 0) return "no pipe";
    int nError = 0;
    const pid_t pid = SpawnChild(argv, env, -1, nPipe[1], -1, &nError);
    close(nPipe[1]);
    const std::string text = pid > 0 ? ReadAll(nPipe[0]) : "not started: " + std::to_string(nError);
    close(nPipe[0]);
    *pnStatus = -1;
    if (pid > 0) waitpid(pid, pnStatus, 0);
    return text;
}

TEST(ChildProcessTest, TheProgramGetsOnlyItsEnvironmentTheStandardDescriptorsAndDefaultSignals) {
    // The job's own process ignores SIGPIPE and may block signals in its threads: the program
    // must not inherit either, nor any descriptor beyond the three.
    signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const int nStray = open("/dev/null", O_RDONLY);  // not close-on-exec: must still not reach the child
    int nStatus = -1;
    const std::string text = Output({"/bin/sh", "-c", "echo \"[$KV_ONLY][$HOME]\"; echo fds:; ls /proc/$$/fd"},
                                    {"KV_ONLY=yes", "PATH=/usr/bin:/bin"}, &nStatus);
    // The program's own masks, read by itself: a shell blocks signals around its own forks.
    int nMaskStatus = -1;
    const std::string masks = Output({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {}, &nMaskStatus);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGPIPE, SIG_DFL);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << text;
    EXPECT_NE(text.find("[yes][]\n"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(nMaskStatus) && WEXITSTATUS(nMaskStatus) == 0) << masks;
    EXPECT_FALSE(SignalInMask(masks, "SigBlk", SIGTERM)) << masks;
    EXPECT_FALSE(SignalInMask(masks, "SigIgn", SIGPIPE)) << masks;
    // The shell's descriptors: the three, and not the one left open without close-on-exec.
    ASSERT_NE(text.find("fds:\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.find("fds:\n")), "fds:\n0\n1\n2\n") << text;
    close(nStray);
}

TEST(ChildProcessTest, AProgramThatCannotStartIsReportedWithItsErrorAndLeavesNoChild) {
    int nError = 0;
    const int nOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nOut, 0);
    EXPECT_EQ(SpawnChild({"/nonexistent/kvrender"}, {}, -1, nOut, -1, &nError), -1);
    EXPECT_EQ(nError, ENOENT);
    EXPECT_EQ(SpawnChild({"/dev/null"}, {}, -1, nOut, -1, &nError), -1);
    EXPECT_EQ(nError, EACCES);
    close(nOut);
    // The failed children were reaped: none is left to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A server killed while its job's program runs: the program must not outlive it.
TEST(ChildProcessTest, AProgramEndsWhenTheProcessThatStartedItIsKilled) {
    // The orphaned program becomes ours to reap, with its wait status.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int nReport[2];
    ASSERT_EQ(pipe2(nReport, O_CLOEXEC), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // Starts a program from a thread other than the first, as a server's job does.
        pid_t program = -1;
        std::thread job([&] {
            int nError = 0;
            const int nOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
            program = SpawnChild({"/bin/sleep", "600"}, {}, -1, nOut, -1, &nError);
            if (write(nReport[1], &program, sizeof program) != sizeof program) _exit(2);
            pause();
        });
        job.join();
        _exit(1);
    }
    close(nReport[1]);
    pid_t program = -1;
    ASSERT_EQ(read(nReport[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    close(nReport[0]);
    ASSERT_GT(program, 0);

    kill(server, SIGKILL);
    int nStatus = 0;
    ASSERT_EQ(waitpid(server, &nStatus, 0), server);
    // The kernel ends it as the server goes; the wait is for the status of that end.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    pid_t reaped = 0;
    while ((reaped = waitpid(program, &nStatus, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped == 0) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, program) << "the program outlived the process that started it";
    EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL);
}

}  // namespace
