// The copy file in TMPDIR.
#include "filter/copy_file.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "filter/cancellation.h"
#include "kvfiletool/write_all.h"

namespace {
// Holds a page's rows on disk between copies: a file is created under a name made from the time,
// then written, rewound and read back through one descriptor. A negative nFd means no file is
// held. Both transfer functions give up once a cancel is recorded.
constexpr int kTempFileTries = 1000;
}  // namespace

int CreateTempFile(char* pszPath, size_t nSize) {
    const char* pszDirectory = std::getenv("TMPDIR");
    if (pszDirectory == nullptr) pszDirectory = "/tmp";
    for (int nTry = 0; nTry < kTempFileTries; ++nTry) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Second 1 and microsecond 255 give the name 00000001000ff; five hex digits hold the
        // largest microsecond count, 999999 (f423f).
        const int nLength = std::snprintf(pszPath, nSize - 1, "%s/%08lx%05lx", pszDirectory,
                                          static_cast<unsigned long>(now.tv_sec), static_cast<unsigned long>(now.tv_usec));
        if (nLength < 0 || static_cast<size_t>(nLength) >= nSize - 1) return -1;  // never a cut path
        // O_EXCL makes a name already taken, even by a symbolic link, fail with EEXIST; the next
        // try reads the clock again.
        const int nFd = open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (nFd >= 0) return nFd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool CopyFile::Create() {
    // A file still held is removed first, as its path is about to be overwritten.
    Remove();
    nFd = CreateTempFile(szPath, sizeof(szPath));
    return nFd >= 0;
}

void CopyFile::Rewind() {
    if (nFd >= 0) lseek(nFd, 0, SEEK_SET);
}

void CopyFile::Remove() {
    if (nFd < 0) return;
    close(nFd);
    unlink(szPath);
    nFd = -1;
}

bool WriteTempFile(int nFd, const uint8_t* pBuffer, size_t nSize) {
    // WriteAll repeats interrupted writes; a cancel between them stops the page anyway, at the
    // job loop's next check.
    if (CancelRequested()) return false;
    return WriteAll(nFd, pBuffer, nSize);
}

CopyReadResult ReadTempFile(int nFd, uint8_t* pBuffer, size_t nSize) {
    while (nSize > 0) {
        if (CancelRequested()) return CopyReadResult::kCancelled;
        const ssize_t nRead = read(nFd, pBuffer, nSize);
        if (CancelRequested()) return CopyReadResult::kCancelled;
        if (nRead < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the file ended before nSize bytes, so the buffer is only partly filled.
        if (nRead <= 0) return CopyReadResult::kShort;
        pBuffer += nRead;
        nSize -= static_cast<size_t>(nRead);
    }
    return CopyReadResult::kComplete;
}
