// The server's own temporary folder.
#include "printer-app/server_temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "job/job_folder.h"

namespace {

constexpr const char* kPrefix = "kelvane-printer-app-";
// Held locked (flock) by the server for as long as it runs; the kernel lets go when it ends,
// however it ends.
constexpr const char* kOwnerFile = "owner.lock";
// The server folder, its job folders, their page stores.
constexpr int kLevels = 2;
// A folder without its owner file is one being made, unless it is older than this.
constexpr time_t kMakingSeconds = 60;

std::string TempRoot() {
    const char* pszTmp = std::getenv("TMPDIR");
    return pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp";
}

// Closes a descriptor when it goes.
class Descriptor {
public:
    explicit Descriptor(int nFd) : m_nFd(nFd) {}
    ~Descriptor() {
        if (m_nFd >= 0) close(m_nFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_nFd; }
    int release() {
        const int nFd = m_nFd;
        m_nFd = -1;
        return nFd;
    }

private:
    int m_nFd;
};

// Whether the server folder name (in root) belongs to no running server: ours (same account),
// and its owner file there but unlocked, or missing for longer than a folder takes to be made.
// Two servers starting together may both find it ended and both remove it: no harm.
bool OwnerEnded(int nRootFd, const char* pszName) {
    Descriptor folder(openat(nRootFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folder.get() < 0 || fstat(folder.get(), &info) != 0 || info.st_uid != geteuid()) return false;
    Descriptor owner(openat(folder.get(), kOwnerFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (owner.get() < 0) return errno == ENOENT && info.st_mtime + kMakingSeconds < std::time(nullptr);
    return flock(owner.get(), LOCK_EX | LOCK_NB) == 0;
}

void RemoveEndedServersFolders(const std::string& root) {
    DIR* pDir = opendir(root.c_str());
    if (pDir == nullptr) return;
    while (const dirent* pEntry = readdir(pDir)) {
        if (std::strncmp(pEntry->d_name, kPrefix, std::strlen(kPrefix)) != 0) continue;
        if (OwnerEnded(dirfd(pDir), pEntry->d_name)) RemoveFolderTree(root + "/" + pEntry->d_name, kLevels);
    }
    closedir(pDir);
}

// The folder of this process, for the removal at its end.
std::string g_ownFolder;

void RemoveOwnFolder() {
    if (!g_ownFolder.empty()) RemoveFolderTree(g_ownFolder, kLevels);
}

// Makes a new server folder in root and locks its owner file; -1 with errno set when it fails.
// Another server's clean-up may meet the folder before its lock is taken and remove it: the
// lock taken must then still be that of the file in the folder.
int MakeOwnFolder(const std::string& root, std::string* pPath) {
    std::string pattern = root + "/" + kPrefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return -1;  // 0700
    const std::string ownerPath = pattern + "/" + kOwnerFile;
    Descriptor owner(open(ownerPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (owner.get() < 0) {
        const int nError = errno;
        rmdir(pattern.c_str());
        errno = nError;
        return -1;
    }
    struct stat held {}, there {};
    if (flock(owner.get(), LOCK_EX | LOCK_NB) != 0 || fstat(owner.get(), &held) != 0 || lstat(ownerPath.c_str(), &there) != 0 ||
        held.st_ino != there.st_ino || held.st_dev != there.st_dev) {
        RemoveFolderTree(pattern, kLevels);
        errno = EAGAIN;
        return -1;
    }
    *pPath = pattern;
    return owner.release();
}

}  // namespace

bool TakeServerTempFolder(std::string* pPath, std::string* pError) {
    const std::string root = TempRoot();
    RemoveEndedServersFolders(root);
    int nOwner = -1;
    for (int nAttempt = 0; nAttempt < 3 && nOwner < 0; ++nAttempt) nOwner = MakeOwnFolder(root, pPath);
    if (nOwner < 0) {
        *pError = "Cannot create the server's folder in " + root + ": " + std::strerror(errno);
        return false;
    }
    // The descriptor stays open, and its lock held, until the process ends.
    g_ownFolder = *pPath;
    std::atexit(RemoveOwnFolder);
    JobFolder::SetParent(*pPath);
    return true;
}
