// What the soak reads of the system while the server runs: a process's children, command line,
// resident memory and threads, a printer port's loopback connections, a file's time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace soak {

// The processes whose parent is nPid.
std::vector<int> ChildrenOf(int nPid);
std::string CommandLine(int nPid);
// The process's resident memory in KiB, or -1.
long ResidentKib(int nPid);

// The loopback TCP connections to and from a printer's port, as the kernel lists them.
struct Connections {
    int nClientSide = 0;    // established, towards the port (the server's ends)
    long nQueued = 0;       // what those hold that the printer has not taken
    int nPrinterSide = 0;   // the printer's ends still open (taken or waiting to be), but those it closed itself
};

Connections ConnectionsOf(int nPort);

std::chrono::system_clock::time_point ModificationTime(const std::string& path);
// Each thread of a process: id, state, and CPU seconds so far.
std::string ThreadTimes(int nPid);
// The last nLines lines of text.
std::string LastLines(const std::string& text, size_t nLines);

}  // namespace soak
