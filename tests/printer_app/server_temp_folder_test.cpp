// The server's own folder in a TMPDIR shared with other servers and the CUPS filter: a start
// removes only the folders of servers that no longer run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "job/job_folder.h"
#include "printer-app/server_temp_folder.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::FileExists;
using testing_support::TempDir;
using testing_support::WriteFile;

bool IsFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A server folder as a server leaves it: owner file, a job folder with its page store.
void MakeServerFolder(const std::string& folder) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    WriteFile(folder + "/owner.lock", "");
    ASSERT_EQ(mkdir((folder + "/kelvane-job-abc123").c_str(), 0700), 0);
    WriteFile(folder + "/kelvane-job-abc123/job.rc", "settings");
    ASSERT_EQ(mkdir((folder + "/kelvane-job-abc123/pages").c_str(), 0700), 0);
    WriteFile(folder + "/kelvane-job-abc123/pages/1.gz", "page");
}

// Whether some open description holds the file's lock (flock locks of two descriptions of one
// process exclude each other as those of two processes do).
bool Locked(const std::string& path) {
    const int nFd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (nFd < 0) return false;
    const bool bLocked = flock(nFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(nFd);
    return bLocked;
}

TEST(ServerTempFolderTest, AStartRemovesOnlyTheFoldersOfServersThatEnded) {
    TempDir tmp;
    // A running server's folder: its owner file locked, here by a description of the test's own.
    const std::string live = tmp / "kelvane-printer-app-LIVE01";
    MakeServerFolder(live);
    const int nLiveLock = open((live + "/owner.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(nLiveLock, 0);
    ASSERT_EQ(flock(nLiveLock, LOCK_EX | LOCK_NB), 0);
    // A killed server's folder: its owner file there, unlocked.
    const std::string dead = tmp / "kelvane-printer-app-DEAD01";
    MakeServerFolder(dead);
    // The CUPS filter's job folder, a file and a link that only look like server folders, and
    // a server folder being made (no owner file yet).
    ASSERT_EQ(mkdir((tmp / "kelvane-job-cups01").c_str(), 0700), 0);
    WriteFile(tmp / "kelvane-printer-app-FILE01", "not a folder");
    TempDir elsewhere;
    MakeServerFolder(elsewhere / "target");
    ASSERT_EQ(symlink((elsewhere / "target").c_str(), (tmp / "kelvane-printer-app-LINK01").c_str()), 0);
    ASSERT_EQ(mkdir((tmp / "kelvane-printer-app-MAKING").c_str(), 0700), 0);

    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    std::string own, error;
    ASSERT_TRUE(TakeServerTempFolder(&own, &error)) << error;

    EXPECT_FALSE(FileExists(dead)) << "a killed server's folder stays";
    EXPECT_TRUE(FileExists(live + "/kelvane-job-abc123/pages/1.gz")) << "a running server's folder went";
    EXPECT_TRUE(IsFolder(tmp / "kelvane-job-cups01"));
    EXPECT_TRUE(FileExists(tmp / "kelvane-printer-app-FILE01"));
    EXPECT_TRUE(FileExists(elsewhere / "target/kelvane-job-abc123/pages/1.gz")) << "a link was followed";
    EXPECT_TRUE(IsFolder(tmp / "kelvane-printer-app-MAKING"));

    // The new folder is the server's, held while it runs, and the jobs' folders go into it.
    EXPECT_EQ(own.rfind(tmp / "kelvane-printer-app-", 0), 0U) << own;
    EXPECT_TRUE(IsFolder(own));
    EXPECT_TRUE(Locked(own + "/owner.lock"));
    JobFolder job;
    ASSERT_TRUE(job.Create(&error)) << error;
    EXPECT_EQ(job.Path().rfind(own + "/kelvane-job-", 0), 0U) << job.Path();
    close(nLiveLock);
}

}  // namespace
