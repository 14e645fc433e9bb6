// The job's private folder.
#include "job/job_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kvfiletool/write_all.h"

namespace {

// Set before the first job, read by the jobs' threads afterwards.
std::string g_parent;

// A TMPDIR that is relative is passed over for /tmp, since the folder's path would otherwise
// change meaning with the working directory.
std::string TempRoot() {
    if (!g_parent.empty()) return g_parent;
    const char* pszTmp = std::getenv("TMPDIR");
    return pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp";
}

}  // namespace

JobFolder::~JobFolder() { Remove(); }

void JobFolder::SetParent(const std::string& parent) { g_parent = parent; }

bool JobFolder::Create(std::string* pError) {
    std::string pattern = TempRoot() + "/kelvane-job-XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it 0700
        *pError = "Cannot create the job's folder in " + TempRoot() + ": " + std::strerror(errno);
        return false;
    }
    m_path = pattern;
    return true;
}

namespace {

// Removes what a job's folder holds: its plain files (settings, printfilter's copy file) and its
// page store's files, one level down. Links are removed, never followed.
void EmptyFolder(int nFolderFd, int nDepth) {
    // On success the stream owns the descriptor and closedir closes it; only the failure path has
    // to close it by hand.
    DIR* pDir = fdopendir(nFolderFd);
    if (pDir == nullptr) {
        close(nFolderFd);
        return;
    }
    while (const dirent* pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
        struct stat info {};
        // Looks at the entry itself, so a link to a folder is not taken for a folder and is
        // unlinked below.
        if (fstatat(dirfd(pDir), pEntry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode) && nDepth > 0) {
            const int nSub = openat(dirfd(pDir), pEntry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call closes nSub, and the folder must be emptied before AT_REMOVEDIR
            // can remove it.
            if (nSub >= 0) EmptyFolder(nSub, nDepth - 1);
            unlinkat(dirfd(pDir), pEntry->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(pDir), pEntry->d_name, 0);
        }
    }
    closedir(pDir);
}

}  // namespace

void RemoveFolderTree(const std::string& folder, int nLevels) {
    const int nFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (nFd >= 0) EmptyFolder(nFd, nLevels);
    rmdir(folder.c_str());
}

void JobFolder::Remove() {
    // Clearing the path makes a second call do nothing, as when the destructor runs after an
    // explicit Remove.
    if (m_path.empty()) return;
    RemoveFolderTree(m_path, 1);
    m_path.clear();
}

int JobFolder::CreateFile(const std::string& name) const {
    // O_EXCL makes a name that already exists an error, so an earlier file is not overwritten.
    return open((m_path + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string JobFolder::WriteNewFile(const std::string& name, const std::string& text, std::string* pError) const {
    const int nFd = CreateFile(name);
    bool bWritten = nFd >= 0 && WriteAll(nFd, text.data(), text.size());
    // Saved here because the close below may change errno.
    int nError = errno;
    // close can report a late write error; it replaces the message only when the write itself had
    // succeeded, so the first error is kept.
    if (nFd >= 0 && close(nFd) != 0 && bWritten) {
        bWritten = false;
        nError = errno;
    }
    if (!bWritten) {
        *pError = "Cannot write the job's file " + name + ": " + std::strerror(nError);
        return "";
    }
    return m_path + "/" + name;
}
