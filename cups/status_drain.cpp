#include "cups/status_drain.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>

bool WaitUntilStatusIsRead(int nFd, std::chrono::milliseconds nLimit) {
    struct stat info {};
    if (fstat(nFd, &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
    const auto deadline = std::chrono::steady_clock::now() + nLimit;
    for (;;) {
        // Linux answers FIONREAD on either end of a pipe with the bytes not yet read.
        int nUnread = 0;
        if (ioctl(nFd, FIONREAD, &nUnread) != 0) return true;
        if (nUnread == 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
