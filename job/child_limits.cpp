// The limits a forked checking child takes before it reads a hostile document.
#include "job/child_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The address space the process has now, in bytes (0 when unknown).
uint64_t AddressSpaceInUse() {
    char szStatm[128] = "";
    const int nFd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return 0;
    const ssize_t nRead = read(nFd, szStatm, sizeof(szStatm) - 1);
    close(nFd);
    if (nRead <= 0) return 0;
    return std::strtoull(szStatm, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void SetLimit(int nResource, rlim_t nSoft, rlim_t nHard) {
    const rlimit limit{nSoft, nHard};
    setrlimit(nResource, &limit);  // a hard limit already lower stays in force
}

}  // namespace

void TakeChildLimits(rlim_t nCpuSeconds, uint64_t nMemoryBytes) {
    SetLimit(RLIMIT_CORE, 0, 0);
    SetLimit(RLIMIT_CPU, nCpuSeconds, nCpuSeconds + 1);
    const uint64_t nInUse = AddressSpaceInUse();
    if (nInUse > 0) SetLimit(RLIMIT_AS, static_cast<rlim_t>(nInUse + nMemoryBytes), RLIM_INFINITY);
}
