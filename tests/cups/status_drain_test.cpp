// The filter ends only after the scheduler has read its last status lines, so a failed job
// keeps the filter's reason as its message rather than the scheduler's "Filter failed".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "status_drain.h"
#include "test_helpers.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

int Unread(int nFd) {
    int n = -1;
    EXPECT_EQ(ioctl(nFd, FIONREAD, &n), 0);
    return n;
}

std::string ReadAll(int nFd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(nFd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    return text;
}

TEST(StatusDrainTest, WaitsForALateReaderAndGivesUpOnNone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "ERROR: why\n", 11), 11);

    // Nobody reads: the wait ends at its limit and says so, the line still unread.
    EXPECT_FALSE(WaitUntilStatusIsRead(fds[1], 50ms));
    EXPECT_EQ(Unread(fds[0]), 11);

    // A reader that comes late: the wait lasts until it has read everything.
    std::atomic<bool> bReaderStarted{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(200ms);
        bReaderStarted = true;
        char buffer[64];
        EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 11);
    });
    EXPECT_TRUE(WaitUntilStatusIsRead(fds[1], 10s));
    EXPECT_TRUE(bReaderStarted);
    reader.join();
    EXPECT_EQ(Unread(fds[0]), 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(StatusDrainTest, NoPipeMeansNoWait) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "log", "");
    const int nFile = open((dir / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(nFile, 0);
    ASSERT_EQ(write(nFile, "ERROR: why\n", 11), 11);
    EXPECT_TRUE(WaitUntilStatusIsRead(nFile, 10s));
    close(nFile);
}

// The filter itself: a job that fails (here on a PPD it cannot read) is not over for the
// scheduler until the reason has been read from the filter's standard error.
TEST(StatusDrainTest, AFailingFilterEndsOnlyAfterItsReasonWasRead) {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string ppd = "PPD=/nonexistent/kc350.ppd";
    char* envp[] = {ppd.data(), nullptr};
    std::string program = PDFTOKELVANE_BINARY;
    std::string args[] = {"1", "user", "title", "1", ""};
    char* argv[] = {program.data(), args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);

    // Wait until the reason is in the pipe, then a while longer: the filter must still be there.
    for (int i = 0; i < 1000 && Unread(err[0]) == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(Unread(err[0]), 0);
    std::this_thread::sleep_for(300ms);
    int nStatus = 0;
    EXPECT_EQ(waitpid(pid, &nStatus, WNOHANG), 0) << "the filter ended before its reason was read";

    const std::string reason = ReadAll(err[0]);
    close(err[0]);
    ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 1);
    EXPECT_NE(reason.find("ERROR: The printer's PPD file cannot be read"), std::string::npos) << reason;
}

}  // namespace
