// The filter ends only after the scheduler has read its last status lines, so a failed job
// keeps the filter's reason as its message rather than the scheduler's "Filter failed".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "job/child_process.h"
#include "cups/status_drain.h"
#include "tests/support/test_helpers.h"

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
    const int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(nNull, 0);
    int nError = 0;
    const pid_t pid = SpawnChild({PDFTOKELVANE_BINARY, "1", "user", "title", "1", ""}, {"PPD=/nonexistent/kc350.ppd"}, -1,
                                 nNull, err[1], &nError);
    close(nNull);
    ASSERT_GT(pid, 0) << std::strerror(nError);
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
