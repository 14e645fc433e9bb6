// Whole-block writes for the spool files, the rc file and the per-job settings file.
#include "kvfiletool/write_all.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int nFd, const void* pData, size_t nLength) {
    const char* pBytes = static_cast<const char*>(pData);
    while (nLength > 0) {
        const ssize_t nWritten = write(nFd, pBytes, nLength);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten <= 0) return false;
        pBytes += nWritten;
        nLength -= static_cast<size_t>(nWritten);
    }
    return true;
}
