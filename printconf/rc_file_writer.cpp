// Writing the rc file beside the old one, syncing it, renaming it over the old one, syncing the folder.
#include "printconf/rc_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kvfiletool/error_message.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/write_all.h"

namespace {

struct FreeDeleter {
    void operator()(char* pszText) const { std::free(pszText); }
};

// The file to rewrite: the final target when pszPath is a symbolic link, else pszPath itself
// (kept as given, so the messages name the path the user gave). False when a link cannot be
// resolved.
bool FileToRewrite(const char* pszPath, std::string* pPath) {
    struct stat status {};
    if (lstat(pszPath, &status) != 0 || !S_ISLNK(status.st_mode)) {
        *pPath = pszPath;
        return true;
    }
    const std::unique_ptr<char, FreeDeleter> pszTarget(realpath(pszPath, nullptr));
    if (!pszTarget) return false;
    *pPath = pszTarget.get();
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t nSlash = path.rfind('/');
    if (nSlash == std::string::npos) return ".";
    return nSlash == 0 ? "/" : path.substr(0, nSlash);
}

bool WriteAllAndSync(int nFd, const std::string& text) {
    return WriteAll(nFd, text.data(), text.size()) && fchmod(nFd, 0644) == 0 && fsync(nFd) == 0;
}

// A rename reaches the disk with the folder's entries, not with the file's data.
bool SyncFolder(const std::string& folder) {
    const int nFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd < 0) return false;
    const bool bSynced = fsync(nFd) == 0;
    return close(nFd) == 0 && bSynced;
}

// Reports error 1 for path; when the cause (nErrno) was missing permission, also says in plain
// words what the user can do about it. The error 1 line stays as it always was.
uint32_t ReportNotWritten(const std::string& path, int nErrno, const std::string& folder) {
    PrintErrorMessage(kErrOpenFile, path.c_str());
    if (nErrno == EACCES || nErrno == EPERM) {
        std::fprintf(stderr,
                     "Changing the printer settings needs administrator rights: this user may not write to %s. "
                     "Run the command as root, for example with sudo.\n",
                     folder.c_str());
    }
    return kErrOpenFile;
}

}  // namespace

uint32_t WriteRcFile(const char* pszPath, const RcInfo* pRcInfo) {
    std::string path;
    if (!FileToRewrite(pszPath, &path)) return PrintErrorMessage(kErrOpenFile, pszPath);
    const std::string folder = FolderOf(path);
    const std::string backup = path + ".old";
    // The backup is a second name for the old file, so the rc file itself never disappears.
    unlink(backup.c_str());
    if (link(path.c_str(), backup.c_str()) != 0) return ReportNotWritten(backup, errno, folder);

    std::string temporary = path + ".XXXXXX";
    const int nFd = mkostemp(temporary.data(), O_CLOEXEC);
    if (nFd < 0) {
        const int nErrno = errno;
        unlink(backup.c_str());
        return ReportNotWritten(path, nErrno, folder);
    }
    const bool bWritten = WriteAllAndSync(nFd, FormatRcFile(pRcInfo));
    const bool bClosed = close(nFd) == 0;
    if (!bWritten || !bClosed || rename(temporary.c_str(), path.c_str()) != 0) {
        // Disk full, quota, I/O error: the old settings stay as they were.
        unlink(temporary.c_str());
        unlink(backup.c_str());
        return PrintErrorMessage(kErrOpenFile, path.c_str());
    }
    const bool bDurable = SyncFolder(folder);
    unlink(backup.c_str());
    // The new settings are in place but may not survive a power loss: not a success.
    if (!bDurable) return PrintErrorMessage(kErrOpenFile, folder.c_str());
    return kErrNone;
}
