// A folder with next to no room: a tmpfs of a few pages mounted on it for one test, so that a
// job meets a full temporary folder as it would on a full disk (writes fail with ENOSPC).
// Mounting takes root (as the tests run in CI); a test skips itself otherwise.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testing_support {

class SmallTmpfs {
public:
    // Mounts a tmpfs of nBytes (rounded up to whole pages) on the existing folder path.
    SmallTmpfs(const std::string& path, size_t nBytes) : m_path(path) {
        if (geteuid() != 0) {
            m_error = "mounting a tmpfs takes root";
            return;
        }
        const std::string options = "size=" + std::to_string(nBytes) + ",mode=0700";
        if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            m_error = std::string("mount tmpfs on ") + path + ": " + std::strerror(errno);
            return;
        }
        m_bMounted = true;
    }
    ~SmallTmpfs() {
        // Detached: a job still holding a file there cannot keep the folder busy.
        if (m_bMounted) umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return m_bMounted; }
    // Why it is not mounted.
    const std::string& Error() const { return m_error; }

private:
    std::string m_path;
    std::string m_error;
    bool m_bMounted = false;
};

}  // namespace testing_support
