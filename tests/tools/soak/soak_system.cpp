// What the soak reads of the system: /proc's processes and loopback connections, file times.
#include "tests/tools/soak/soak_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/test_helpers.h"

namespace soak {

using testing_support::FilesWithPrefix;
using testing_support::ReadFile;

// Takes snapshots of processes, threads and TCP connections from the text files under /proc, reads
// a file's time, and cuts the tail off a text. The functions keep no state between calls, and the
// loops over /proc skip entries that do not parse instead of failing.
std::vector<int> ChildrenOf(int nPid) {
    std::vector<int> children;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr) return children;
    while (dirent* pEntry = readdir(pDir)) {
        // atoi gives 0 for names that do not begin with a digit, which leaves only the process
        // folders.
        const int nChild = std::atoi(pEntry->d_name);
        if (nChild <= 0) continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(nChild) + "/stat");
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the scan starts after the last one: "42 (a) b) S 7" gives state S and
        // parent 7.
        const size_t nEnd = stat.rfind(')');
        int nParent = 0;
        char cState = 0;
        if (nEnd != std::string::npos && std::sscanf(stat.c_str() + nEnd + 1, " %c %d", &cState, &nParent) == 2 && nParent == nPid) {
            children.push_back(nChild);
        }
    }
    closedir(pDir);
    return children;
}

std::string CommandLine(int nPid) {
    std::string line = ReadFile("/proc/" + std::to_string(nPid) + "/cmdline");
    // The kernel separates the arguments with NUL characters, which would cut the line short when
    // printed as a C string.
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

long ResidentKib(int nPid) {
    const std::string status = ReadFile("/proc/" + std::to_string(nPid) + "/status");
    const size_t nAt = status.find("VmRSS:");
    // The 6 skips "VmRSS:"; strtol then passes over the blanks and stops at the unit.
    return nAt == std::string::npos ? -1 : std::strtol(status.c_str() + nAt + 6, nullptr, 10);
}

Connections ConnectionsOf(int nPort) {
    constexpr unsigned kEstablished = 0x01, kTimeWait = 0x06, kListen = 0x0A;
    const std::string table = ReadFile("/proc/net/tcp");
    Connections connections;
    // Starting at the first newline skips the heading. After the last newline nothing is left to
    // scan, so that round falls to the continue.
    for (size_t nLine = table.find('\n'); nLine != std::string::npos; nLine = table.find('\n', nLine + 1)) {
        unsigned nLocalPort = 0, nRemotePort = 0, nState = 0;
        unsigned long nTx = 0, nRx = 0;
        // Every number scanned here is hexadecimal, the ports included: 9100 is listed as 238C.
        if (std::sscanf(table.c_str() + nLine + 1, "%*s %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x %x %lx:%lx", &nLocalPort, &nRemotePort, &nState,
                        &nTx, &nRx) != 5)
            continue;
        // A loopback connection is listed twice, once for each end. The end whose remote port is
        // the printer's belongs to the sender, and its transmit queue holds the bytes not yet
        // acknowledged.
        if (nRemotePort == static_cast<unsigned>(nPort) && nState == kEstablished) {
            ++connections.nClientSide;
            connections.nQueued += static_cast<long>(nTx);
        }
        if (nLocalPort == static_cast<unsigned>(nPort) && nState != kListen && nState != kTimeWait) ++connections.nPrinterSide;
    }
    return connections;
}

std::chrono::system_clock::time_point ModificationTime(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    // The nanoseconds need an explicit cast because system_clock may tick more coarsely, and
    // chrono makes no lossy conversion by itself.
    return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::string ThreadTimes(int nPid) {
    std::ostringstream out;
    const std::string tasks = "/proc/" + std::to_string(nPid) + "/task";
    for (const std::string& name : FilesWithPrefix(tasks, "")) {
        if (name == "." || name == "..") continue;
        const std::string stat = ReadFile(tasks + "/" + name + "/stat");
        const size_t nEnd = stat.rfind(')');
        char cState = '?';
        unsigned long nUser = 0, nSystem = 0;
        // Ten fields lie between the state and the two CPU times. Skipped fields do not count in
        // sscanf's result, so a full match is 3.
        if (nEnd == std::string::npos ||
            std::sscanf(stat.c_str() + nEnd + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &cState, &nUser, &nSystem) != 3)
            continue;
        char szLine[96];
        // The times are in clock ticks: 250 ticks at 100 a second print as 2.50 s.
        std::snprintf(szLine, sizeof(szLine), "  LWP %s %c %.2f s\n", name.c_str(), cState,
                      static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK)));
        out << szLine;
    }
    return out.str();
}

std::string LastLines(const std::string& text, size_t nLines) {
    size_t nAt = text.size();
    // One step more than nLines, because the first finds the newline that ends the text. For
    // "a\nb\nc\n" and 1 line the steps stop at 5 and then 3, which leaves "c\n". A text with fewer
    // lines comes back whole.
    for (size_t n = 0; n <= nLines && nAt != std::string::npos && nAt > 0; ++n) nAt = text.rfind('\n', nAt - 1);
    return nAt == std::string::npos ? text : text.substr(nAt + 1);
}

}  // namespace soak
