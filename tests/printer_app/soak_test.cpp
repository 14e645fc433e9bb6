// A soak of kelvane-printer-app with printer faults. One server with four printers, each on a
// printer emulator of its own: "tiny" (kctiny) and "kc" (kc350) on printers that take every
// byte, "drop" (kctiny) on one that cuts 30 % of its connections after a random number of bytes,
// and "stuck" (kc350) on one that takes the connection and never reads, like a network printer
// unplugged mid-job. Eight clients send PDF, PWG raster, JPEG and PNG jobs and cancel about a
// third of them at a chosen moment: before the job starts, while it renders, while its stream
// goes out. Every job on "stuck" is cancelled (before it starts, while it renders, or once its
// writes block), since nothing else ends it. A Print-Job answered server-error-busy (PAPPL's
// answer to a raster job for a busy printer) is sent again half a second later, as CUPS does.
//
// What is checked, and the bounds:
// - every job ends (completed, canceled or aborted) within 60 s of its submission, and within
//   10 s of a Cancel-Job the server accepted; an accepted cancel ends the job canceled; on the
//   printers without faults every job that was not cancelled completes;
// - the server answers Get-Printer-Attributes within 1 s all along (a monitor thread asks every
//   250 ms, printer after printer);
// - no job reaches a printer twice: each stream names its job in its PJL header, and no name is
//   in two streams (the emulator saves connection n as job-<n>.prn, and the server may send
//   several jobs on one connection); "stuck" gets at most one connection per job;
// - each completed job's stream reads back whole with libcups's raster reader, its pages in
//   number and colour as sent, up to the trailer that names the job; on "drop" a job may
//   complete without that only when the printer cut a connection between its submission and its
//   end (its bytes were on their way or unread when the printer closed); a cancelled job's
//   stream, if it has one, ends in order;
// - after the run the server's resident memory is within 8 MiB of its size after a warm-up of
//   16 jobs; no printfilter or Ghostscript is left, nor a file in the spool (but the server's
//   state) or in its temporary folder, neither while it runs nor after it ended; it ends on
//   SIGTERM within 10 s; every printer connection has ended with it.
//
// A hang is reported, not waited out: every request has a time limit, and on the first bound
// missed the soak prints the requests still waiting, the server's children, the server log's
// tail and a backtrace of every server thread (gdb); a server that stops answering altogether is
// then ended, and so is the run. A printer whose job missed its bound gets no more jobs (they
// would only queue behind it), and the run has a time limit. The work folder (documents, every
// printer's connections, the server log) is kept when the soak fails.
//
// The plan (printer, document, cancel moment of every job, the cuts of "drop") comes from a seed
// printed at the start; KV_SOAK_SEED=SEED replays it (the timing of a run is its own). Run
// length: KV_SOAK_JOBS (default 100) and KV_SOAK_SECONDS (the run's limit, default 150);
// bench/soak runs thousands of jobs.
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::FilesWithPrefix;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunningProcess;
using testing_support::RunProcess;
using Clock = std::chrono::steady_clock;

constexpr double kJobSeconds = 60;       // submission to a final state
constexpr double kCancelSeconds = 10;    // an accepted Cancel-Job to a final state
constexpr double kAnswerSeconds = 1;     // Get-Printer-Attributes, all along
constexpr double kRequestSeconds = 20;   // any other request
constexpr double kStopSeconds = 10;      // SIGTERM to the server's end
constexpr auto kMonitorPeriod = std::chrono::milliseconds(250);
constexpr auto kStatePoll = std::chrono::milliseconds(100);  // a client waiting for its job's end
constexpr auto kMomentPoll = std::chrono::milliseconds(20);  // a client waiting for its cancel moment
constexpr auto kBusyRetry = std::chrono::milliseconds(500);  // Print-Job again after server-error-busy
constexpr long kRssGrowthKib = 8 * 1024;
constexpr auto kCutGrace = std::chrono::seconds(1);  // a job's end as its client sees it, against a file time
constexpr long kBlockedQueue = 256 * 1024;  // "stuck": this much queued and not moving is a blocked job
constexpr int kClients = 8;
constexpr int kWarmupJobs = 16;
constexpr const char* kUser = "soak";
constexpr std::string_view kJobStart = "\033%-12345X@PJL \n";  // the first bytes of every job's stream

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long EnvNumber(const char* pszName, long nDefault) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0' ? std::strtol(pszValue, nullptr, 10) : nDefault;
}

// ---- Printers and documents -----------------------------------------------------------------

enum class Fault { kNone, kDrop, kNoRead };

struct Printer {
    std::string name, model;
    Fault fault = Fault::kNone;
    std::string dir;  // where its emulator saves connections
    int nPort = 0;
    std::unique_ptr<RunningProcess> emulator;
};

struct Document {
    std::string path, format;
    std::string colours;  // one letter per page (see PageColours), or empty for noise
    int nPages = 0;
    bool bFill = false;  // an image, scaled to fill the page so the page is its colour
};

std::string SolidPagesProgram(const std::string& colours) {
    std::string program;
    for (char c : colours) {
        const char* pszColour = c == 'R' ? "1 0 0" : c == 'G' ? "0 1 0" : c == 'B' ? "0 0 1" : c == 'K' ? "0 0 0" : "1 1 1";
        program += std::string(pszColour) + " setrgbcolor clippath fill showpage ";
    }
    return program;
}

// Solid pages rendered by Ghostscript's device (pdfwrite, jpeg, png16m); false on failure.
bool WriteSolidDocument(const std::string& path, const std::string& device, const std::string& colours,
                        const std::vector<std::string>& extra, std::string* pError) {
    std::vector<std::string> args = {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-sOutputFile=" + path};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c", SolidPagesProgram(colours)});
    const ProcessResult result = RunProcess("/usr/bin/gs", args);
    *pError = result.err;
    return result.nExitStatus == 0;
}

// Solid sRGB pages of 60 x 80 pixels at 600 dpi (as small as kctiny's papers), with libcups.
bool WriteSolidPwgRaster(const std::string& path, const std::string& colours) {
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (nFd < 0) return false;
    cups_raster_t* pRaster = cupsRasterOpen(nFd, CUPS_RASTER_WRITE_PWG);
    bool bOk = pRaster != nullptr;
    for (size_t nPage = 0; bOk && nPage < colours.size(); ++nPage) {
        cups_page_header2_t header;
        bOk = cupsRasterInitPWGHeader(&header, pwgMediaForPWG("iso_a4_210x297mm"), "srgb_8", 600, 600, "one-sided", "normal") != 0;
        header.cupsWidth = 60;
        header.cupsHeight = 80;
        header.cupsBytesPerLine = 60 * 3;
        header.PageSize[0] = 60 * 72 / 600;
        header.PageSize[1] = 80 * 72 / 600;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(colours.size());
        const char c = colours[nPage];
        const uint8_t rgb[3] = {static_cast<uint8_t>(c == 'R' || c == 'W' ? 255 : 0), static_cast<uint8_t>(c == 'G' || c == 'W' ? 255 : 0),
                                static_cast<uint8_t>(c == 'B' || c == 'W' ? 255 : 0)};
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (size_t x = 0; x < line.size(); ++x) line[x] = rgb[x % 3];
        bOk = bOk && cupsRasterWriteHeader2(pRaster, &header) != 0;
        for (unsigned y = 0; bOk && y < header.cupsHeight; ++y) {
            bOk = cupsRasterWritePixels(pRaster, line.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
    }
    if (pRaster != nullptr) cupsRasterClose(pRaster);
    close(nFd);
    return bOk;
}

// ---- The plan ---------------------------------------------------------------------------------

enum class Moment { kNone, kBeforeStart, kWhileRendering, kWhileSending, kWhileBlocked };

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::kNone: return "none";
        case Moment::kBeforeStart: return "before it starts";
        case Moment::kWhileRendering: return "while it renders";
        case Moment::kWhileSending: return "while it is sent";
        case Moment::kWhileBlocked: return "while its writes block";
    }
    return "?";
}

struct JobPlan {
    std::string name;  // the job-name, which the stream's PJL header repeats
    size_t nPrinter = 0;
    size_t nDocument = 0;
    Moment moment = Moment::kNone;
    int nDelayMs = 0;  // from the moment to the Cancel-Job
};

// What happened to one job, as its client saw it.
struct JobRecord {
    JobPlan plan;
    int nClient = -1;
    int nId = 0;
    bool bRan = false;  // sent (false: the run ended first, or its printer was given up)
    Clock::time_point submitted;
    std::chrono::system_clock::time_point submittedWall, endedWall;  // to set beside the printer's file times
    bool bCancelSent = false;
    ipp_status_t cancelStatus = IPP_STATUS_OK;
    bool bFinal = false;
    ipp_jstate_t state = IPP_JSTATE_PENDING;  // the last one seen
    std::string message;                      // job-state-message, job-state-reasons
    double dSeconds = 0;                      // submission to the final state
};

// ---- Requests with a time limit, and the ones still waiting -----------------------------------

int GiveUp(http_t*, void*) { return 0; }

class InFlight {
public:
    int Begin(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[++m_nNext] = {what, Clock::now()};
        return m_nNext;
    }
    void End(int nToken) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(nToken);
    }
    // The requests waiting longer than dSeconds, with how long.
    std::vector<std::string> Older(double dSeconds) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> list;
        for (const auto& [nToken, entry] : m_entries) {
            const double dWaited = SecondsSince(entry.second);
            if (dWaited >= dSeconds) {
                char szLine[64];
                std::snprintf(szLine, sizeof(szLine), "  %.1f s: ", dWaited);
                list.push_back(szLine + entry.first);
            }
        }
        return list;
    }

private:
    mutable std::mutex m_mutex;
    int m_nNext = 0;
    std::map<int, std::pair<std::string, Clock::time_point>> m_entries;
};

// ---- Looking at processes and sockets ----------------------------------------------------------

std::vector<int> ChildrenOf(int nPid) {
    std::vector<int> children;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr) return children;
    while (dirent* pEntry = readdir(pDir)) {
        const int nChild = std::atoi(pEntry->d_name);
        if (nChild <= 0) continue;
        const std::string stat = ReadFile("/proc/" + std::to_string(nChild) + "/stat");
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
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

long ResidentKib(int nPid) {
    const std::string status = ReadFile("/proc/" + std::to_string(nPid) + "/status");
    const size_t nAt = status.find("VmRSS:");
    return nAt == std::string::npos ? -1 : std::strtol(status.c_str() + nAt + 6, nullptr, 10);
}

// The loopback TCP connections to and from a printer's port, as the kernel lists them.
struct Connections {
    int nClientSide = 0;    // established, towards the port (the server's ends)
    long nQueued = 0;       // what those hold that the printer has not taken
    int nPrinterSide = 0;   // the printer's ends still open (taken or waiting to be), but those it closed itself
};

Connections ConnectionsOf(int nPort) {
    constexpr unsigned kEstablished = 0x01, kTimeWait = 0x06, kListen = 0x0A;
    const std::string table = ReadFile("/proc/net/tcp");
    Connections connections;
    for (size_t nLine = table.find('\n'); nLine != std::string::npos; nLine = table.find('\n', nLine + 1)) {
        unsigned nLocalPort = 0, nRemotePort = 0, nState = 0;
        unsigned long nTx = 0, nRx = 0;
        if (std::sscanf(table.c_str() + nLine + 1, "%*s %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x %x %lx:%lx", &nLocalPort, &nRemotePort, &nState,
                        &nTx, &nRx) != 5)
            continue;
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
    return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                 std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Each thread of a process: id, state, and CPU seconds so far.
std::string ThreadTimes(int nPid) {
    std::ostringstream out;
    const std::string tasks = "/proc/" + std::to_string(nPid) + "/task";
    for (const std::string& name : FilesWithPrefix(tasks, "")) {
        if (name == "." || name == "..") continue;
        const std::string stat = ReadFile(tasks + "/" + name + "/stat");
        const size_t nEnd = stat.rfind(')');
        char cState = '?';
        unsigned long nUser = 0, nSystem = 0;
        if (nEnd == std::string::npos ||
            std::sscanf(stat.c_str() + nEnd + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &cState, &nUser, &nSystem) != 3)
            continue;
        char szLine[96];
        std::snprintf(szLine, sizeof(szLine), "  LWP %s %c %.2f s\n", name.c_str(), cState,
                      static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK)));
        out << szLine;
    }
    return out.str();
}

std::string LastLines(const std::string& text, size_t nLines) {
    size_t nAt = text.size();
    for (size_t n = 0; n <= nLines && nAt != std::string::npos && nAt > 0; ++n) nAt = text.rfind('\n', nAt - 1);
    return nAt == std::string::npos ? text : text.substr(nAt + 1);
}

// ---- The printers' streams -----------------------------------------------------------------------

// One job's bytes on one connection.
struct Segment {
    std::string file;  // the connection's file, as the emulator named it
    std::string bytes;
    bool bCut = false;  // the last job on a connection the printer dropped
};

// Reads every line of every page of a PWG raster stream with libcups's raster reader, a line at a
// time (a kc350 page is 100 MB of pixels), and sums up each page by the mean of every 8th pixel
// of every 8th line: the pages here are solid. False, with the reason, when libcups refuses the
// stream, a line is missing, or bytes are left after the last page.
bool ReadPages(const std::string& raster, ReadBack* pReadBack) {
    struct Reader {
        const std::string* pData;
        size_t nAt;
    } reader{&raster, 0};
    const auto read = [](void* pContext, unsigned char* pBuffer, size_t nLength) -> ssize_t {
        auto* pSource = static_cast<Reader*>(pContext);
        const size_t nTake = std::min(nLength, pSource->pData->size() - pSource->nAt);
        std::memcpy(pBuffer, pSource->pData->data() + pSource->nAt, nTake);
        pSource->nAt += nTake;
        return static_cast<ssize_t>(nTake);
    };
    cups_raster_t* pRaster = cupsRasterOpenIO(read, &reader, CUPS_RASTER_READ);
    if (pRaster == nullptr) {
        pReadBack->error = "libcups refused the raster stream";
        return false;
    }
    cups_page_header2_t header;
    std::vector<uint8_t> line;
    while (pReadBack->error.empty() && cupsRasterReadHeader2(pRaster, &header)) {
        PageSummary page{header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel};
        const unsigned nChannels = header.cupsBitsPerPixel / 8;
        double dSum[3] = {0, 0, 0};
        double dSamples = 0;
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(pRaster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) {
                pReadBack->error = "page " + std::to_string(pReadBack->pages.size() + 1) + " line " + std::to_string(y) + " unreadable";
                break;
            }
            for (unsigned x = 0; y % 8 == 0 && nChannels > 0 && x < header.cupsWidth; x += 8) {
                for (unsigned c = 0; c < 3; ++c) dSum[c] += line[x * nChannels + (nChannels == 3 ? c : 0)];
                ++dSamples;
            }
        }
        if (dSamples > 0) page.dMeanRed = dSum[0] / dSamples, page.dMeanGreen = dSum[1] / dSamples, page.dMeanBlue = dSum[2] / dSamples;
        pReadBack->pages.push_back(page);
    }
    cupsRasterClose(pRaster);
    if (pReadBack->error.empty() && reader.nAt != raster.size()) pReadBack->error = "bytes left after the last page";
    return pReadBack->error.empty();
}

// The job name in a stream's PJL header ("@PJL JOB NAME="...""), or empty.
std::string JobNameOf(const std::string& bytes) {
    const std::string_view key = "@PJL JOB NAME=\"";
    const size_t nAt = bytes.find(key);
    const size_t nEnd = nAt == std::string::npos ? std::string::npos : bytes.find('"', nAt + key.size());
    return nEnd == std::string::npos ? "" : bytes.substr(nAt + key.size(), nEnd - nAt - key.size());
}

// ---- The soak ----------------------------------------------------------------------------------

class Soak {
public:
    Soak(unsigned long long nSeed, int nJobs, double dTimeLimit) : m_nSeed(nSeed), m_nJobs(nJobs), m_dTimeLimit(dTimeLimit) {}
    ~Soak() {
        m_bStop = true;
        for (Printer& printer : m_printers) {
            if (printer.emulator) printer.emulator->Signal(SIGTERM);
        }
    }

    bool SetUp();
    void Run();
    void CheckAfterRun();
    void CheckStreams();
    void Report() const;
    std::vector<std::string> Failures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    // Keeps the work folder, with the server log and every printer's connections, for a look.
    std::string KeepEvidence();

private:
    std::string UnfinishedJobs();
    void Fail(const std::string& failure);
    void Diagnose(const std::string& reason);
    void Abort(const std::string& reason);
    bool StopServer();

    IppPtr Request(ipp_t* pRequest, const std::string& resource, const std::string& file, double dSeconds, const std::string& what);
    ipp_t* JobRequest(ipp_op_t operation, const JobRecord& job) const;
    // The job's state (IPP_JSTATE_PENDING and false when no answer came, reported).
    bool FetchState(JobRecord& job, int nClient);
    bool JobAtPrinter(const JobRecord& job) const;

    void RunPhase(size_t nBegin, size_t nEnd);
    void RunClient(int nClient, std::atomic<size_t>& next, size_t nEnd);
    void RunJob(int nClient, JobRecord& job);
    bool WaitForMoment(JobRecord& job, int nClient);
    void WaitForEnd(JobRecord& job, int nClient, double dCancelledAt);
    void Monitor();
    bool StartEmulator(Printer& printer, const std::vector<std::string>& faultArgs);

    unsigned long long m_nSeed;
    int m_nJobs;
    double m_dTimeLimit;
    Clock::time_point m_start = Clock::now();
    std::string m_work;
    std::unique_ptr<AppServer> m_server;
    std::vector<Printer> m_printers;
    std::vector<Document> m_documents;
    std::vector<JobRecord> m_jobs;
    InFlight m_inFlight;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_failures;
    std::vector<bool> m_givenUp;  // per printer: a job on it missed its bound
    std::atomic<bool> m_bStop{false};
    std::mutex m_diagnoseMutex;
    bool m_bDiagnosed = false;  // under m_diagnoseMutex
    std::atomic<int> m_nFreezes{0};  // odd while gdb holds the server
    int m_nServerPid = -1;
    std::atomic<bool> m_bServerHung{false};
    std::atomic<bool> m_bServerGone{false};
    std::condition_variable m_wake;

    // Figures for the report.
    long m_nRssWarm = -1, m_nRssAfter = -1;
    std::atomic<int> m_nMonitorAsks{0};
    std::atomic<long> m_nMonitorWorstMs{0};
    std::atomic<size_t> m_nDone{0};
    std::atomic<int> m_nBusy{0};  // Print-Jobs refused as busy (and sent again)
    double m_dSetUpSeconds = 0, m_dRunSeconds = 0;
    std::map<std::string, int> m_counts;  // stream findings
};

void Soak::Fail(const std::string& failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("FAILURE: %s\n", failure.c_str());
    std::fflush(stdout);
    m_failures.push_back(failure);
}

// The first bound missed: what every request waits for, what the server last did, and where
// each of its threads is.
// Another thread that comes meanwhile waits until they are out, so the server is not ended under gdb.
void Soak::Diagnose(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_diagnoseMutex);
    if (m_bDiagnosed) return;
    m_bDiagnosed = true;
    std::ostringstream out;
    out << "==== Diagnostics: " << reason << " (" << SecondsSince(m_start) << " s into the run, seed " << m_nSeed << ")\n";
    out << "Requests without an answer for 1 s or more:\n";
    for (const std::string& line : m_inFlight.Older(1.0)) out << line << "\n";
    out << "Jobs not yet final, as the server lists them (Get-Jobs, 5 s at most):\n" << UnfinishedJobs();
    const int nPid = m_nServerPid;
    out << "The server's child processes:\n";
    for (int nChild : ChildrenOf(nPid)) out << "  " << nChild << ": " << CommandLine(nChild) << "\n";
    out << "The server's threads (a thread that keeps running shows its CPU time grow between the two looks):\n"
        << ThreadTimes(nPid);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the second look at the CPU times, a second later
    out << ThreadTimes(nPid);
    out << "The server log's last lines:\n" << LastLines(m_server ? m_server->Log() : "", 40);
    // gdb stops the server while it reads the threads: the monitor leaves that time out.
    ++m_nFreezes;
    const ProcessResult gdb = RunProcess("/usr/bin/timeout", {"60", "gdb", "-p", std::to_string(nPid), "-batch", "-ex", "thread apply all bt"});
    ++m_nFreezes;
    out << "Every server thread (gdb -p " << nPid << " -batch -ex \"thread apply all bt\"):\n";
    out << (gdb.nExitStatus == 0 ? gdb.out : "gdb failed (is it installed?): " + gdb.err + gdb.out) << "\n==== End of diagnostics\n";
    std::printf("%s", out.str().c_str());
    std::fflush(stdout);
}

// Every printer's jobs that are not final: id, name, state and reasons, with how long ago the
// soak sent them.
std::string Soak::UnfinishedJobs() {
    std::ostringstream out;
    static const char* const kAttributes[] = {"job-id", "job-name", "job-state", "job-state-reasons"};
    for (const Printer& printer : m_printers) {
        ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(printer.name).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kAttributes);
        IppPtr pResponse = Request(pRequest, "/ipp/print/" + printer.name, "", 5, "diagnostics: Get-Jobs " + printer.name);
        if (!pResponse) {
            out << "  " << printer.name << ": no answer\n";
            continue;
        }
        std::string line;
        const auto flush = [&] {
            if (!line.empty()) out << "  " << printer.name << ":" << line << "\n";
            line.clear();
        };
        for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse.get()); pAttr != nullptr; pAttr = ippNextAttribute(pResponse.get())) {
            if (ippGetName(pAttr) == nullptr) flush();  // between two jobs
            if (ippGetGroupTag(pAttr) != IPP_TAG_JOB || ippGetName(pAttr) == nullptr) continue;
            char szValue[256];
            ippAttributeString(pAttr, szValue, sizeof(szValue));
            line += std::string(" ") + ippGetName(pAttr) + "=" + szValue;
            if (std::strcmp(ippGetName(pAttr), "job-name") == 0) {
                for (const JobRecord& job : m_jobs) {
                    if (job.plan.name == szValue && job.bRan) {
                        line += " (sent " + std::to_string(static_cast<int>(SecondsSince(job.submitted))) + " s ago, cancel " +
                                MomentName(job.plan.moment) + (job.bCancelSent ? ", sent)" : ")");
                    }
                }
            }
        }
        flush();
    }
    return out.str();
}

// The server no longer answers: diagnostics, then the server is ended so that no client waits on.
void Soak::Abort(const std::string& reason) {
    Fail(reason);
    Diagnose(reason);
    m_bServerHung = true;
    m_bStop = true;
    m_wake.notify_all();
    StopServer();
}

// SIGTERM, and SIGKILL when that does not end the server within kStopSeconds (a failure).
bool Soak::StopServer() {
    if (!m_server || m_bServerGone.exchange(true)) return true;
    const int nPid = m_nServerPid;
    kill(nPid, SIGTERM);
    const Clock::time_point start = Clock::now();
    while (m_server->Running() && SecondsSince(start) < kStopSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool bEnded = !m_server->Running();
    if (!bEnded) {
        Fail("the server (pid " + std::to_string(nPid) + ") did not end within 10 s of SIGTERM");
        Diagnose("the server ignores SIGTERM");
        for (int nChild : ChildrenOf(nPid)) kill(nChild, SIGKILL);
        m_server->Kill();
    } else {
        m_server->Stop();  // reaps it
    }
    return bEnded;
}

IppPtr Soak::Request(ipp_t* pRequest, const std::string& resource, const std::string& file, double dSeconds, const std::string& what) {
    const int nToken = m_inFlight.Begin(what);
    ipp_t* pResponse = nullptr;
    http_t* pHttp = httpConnect2("localhost", m_server->port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                 static_cast<int>(dSeconds * 1000), nullptr);
    if (pHttp != nullptr) {
        httpSetTimeout(pHttp, dSeconds, GiveUp, nullptr);
        pResponse = cupsDoFileRequest(pHttp, pRequest, resource.c_str(), file.empty() ? nullptr : file.c_str());
        httpClose(pHttp);
    } else {
        ippDelete(pRequest);
    }
    m_inFlight.End(nToken);
    return IppPtr(pResponse);
}

ipp_t* Soak::JobRequest(ipp_op_t operation, const JobRecord& job) const {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 m_server->PrinterUri(m_printers[job.plan.nPrinter].name).c_str());
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.nId);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
    return pRequest;
}

bool Soak::FetchState(JobRecord& job, int nClient) {
    ipp_t* pRequest = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job);
    static const char* const kAttributes[] = {"job-state", "job-state-message", "job-state-reasons"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
    const std::string printer = m_printers[job.plan.nPrinter].name;
    IppPtr pResponse = Request(pRequest, "/ipp/print/" + printer, "", kRequestSeconds,
                               "client " + std::to_string(nClient) + ": Get-Job-Attributes " + printer + " job " + std::to_string(job.nId));
    ipp_attribute_t* pState = pResponse ? ippFindAttribute(pResponse.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    if (pState == nullptr) {
        if (!m_bStop) {
            Fail("no answer to Get-Job-Attributes for " + job.plan.name + " (" + printer + " job " + std::to_string(job.nId) + ") within 20 s");
            Diagnose("a request had no answer");
        }
        return false;
    }
    job.state = static_cast<ipp_jstate_t>(ippGetInteger(pState, 0));
    job.message.clear();
    if (ipp_attribute_t* pMessage = ippFindAttribute(pResponse.get(), "job-state-message", IPP_TAG_TEXT)) {
        job.message = ippGetString(pMessage, 0, nullptr);
    }
    if (ipp_attribute_t* pReasons = ippFindAttribute(pResponse.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(pReasons); ++i) job.message += std::string(" [") + ippGetString(pReasons, i, nullptr) + "]";
    }
    return true;
}

// Whether the job's stream has begun at its printer (its name in the newest connection's last
// MiB: the job going out is the last thing there).
bool Soak::JobAtPrinter(const JobRecord& job) const {
    const Printer& printer = m_printers[job.plan.nPrinter];
    int nNewest = 0;
    std::string newest;
    for (const std::string& name : FilesWithPrefix(printer.dir, "job-")) {
        const int n = std::atoi(name.c_str() + 4);
        if (n > nNewest) {
            nNewest = n;
            newest = name;
        }
    }
    if (newest.empty()) return false;
    const int nFd = open((printer.dir + "/" + newest).c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return false;  // renamed in between: asked again on the next round
    const off_t nSize = lseek(nFd, 0, SEEK_END);
    const off_t nFrom = std::max<off_t>(0, nSize - (1 << 20));
    std::string tail(static_cast<size_t>(nSize - nFrom), '\0');
    const ssize_t nRead = pread(nFd, tail.data(), tail.size(), nFrom);
    close(nFd);
    tail.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
    return tail.find("JOB NAME=\"" + job.plan.name + "\"") != std::string::npos;
}

bool Soak::StartEmulator(Printer& printer, const std::vector<std::string>& faultArgs) {
    printer.dir = m_work + "/" + printer.name;
    std::filesystem::create_directory(printer.dir);
    const std::string portFile = m_work + "/" + printer.name + ".port";
    std::vector<std::string> args = {"--dir", printer.dir, "--port-file", portFile};
    args.insert(args.end(), faultArgs.begin(), faultArgs.end());
    printer.emulator = std::make_unique<RunningProcess>(FAKE_PRINTER_BINARY, args);
    // The emulator writes its port file whole, and only once it listens.
    const Clock::time_point start = Clock::now();
    while (!testing_support::FileExists(portFile) && SecondsSince(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printer.nPort = std::atoi(ReadFile(portFile).c_str());
    return printer.nPort > 0;
}

bool Soak::SetUp() {
    char szWork[] = "/tmp/kv-soak-XXXXXX";
    if (mkdtemp(szWork) == nullptr) return false;
    m_work = szWork;
    std::mt19937_64 random(m_nSeed);

    // Documents. On the kctiny printers a page is a few thousand pixels; on kc350 an A4 page at
    // 600 dpi, which Ghostscript takes a while to render: the moments to cancel in. The noise
    // page for "stuck" makes about 8 MB of stream, more than the sockets between server and
    // printer hold (about 3 MB), so its writes block within the page.
    const std::string docs = m_work + "/docs";
    std::filesystem::create_directory(docs);
    std::string error;
    m_documents = {{docs + "/rgb.pdf", "application/pdf", "RGB", 3, false}, {docs + "/gb.pwg", "image/pwg-raster", "GB", 2, false},
                   {docs + "/red.jpg", "image/jpeg", "R", 1, true},        {docs + "/green.png", "image/png", "G", 1, true},
                   {docs + "/bk.pdf", "application/pdf", "BK", 2, false},  {docs + "/noise.pdf", "application/pdf", "", 1, false}};
    if (!WriteSolidDocument(m_documents[0].path, "pdfwrite", "RGB", {}, &error) ||
        !WriteSolidDocument(m_documents[2].path, "jpeg", "R", {"-r10", "-g30x40"}, &error) ||
        !WriteSolidDocument(m_documents[3].path, "png16m", "G", {"-r10", "-g30x40"}, &error) ||
        !WriteSolidDocument(m_documents[4].path, "pdfwrite", "BK", {}, &error) ||
        !testing_support::WriteNoisePdf(m_documents[5].path, 1, 595, 842, 1240, 1752, &error)) {
        Fail("cannot make the documents: " + error);
        return false;
    }
    if (!WriteSolidPwgRaster(m_documents[1].path, "GB")) {
        Fail("cannot write the PWG raster document");
        return false;
    }

    // The server, and an emulator of the soak's own for each printer, living as long as the run may.
    m_server = std::make_unique<AppServer>();
    if (!m_server->Running()) {
        Fail("the server did not start");
        return false;
    }
    m_nServerPid = m_server->pid();
    m_printers.resize(4);
    m_printers[0].name = "tiny", m_printers[0].model = "kctiny";
    m_printers[1].name = "kc", m_printers[1].model = "kc350";
    m_printers[2].name = "drop", m_printers[2].model = "kctiny", m_printers[2].fault = Fault::kDrop;
    m_printers[3].name = "stuck", m_printers[3].model = "kc350", m_printers[3].fault = Fault::kNoRead;
    const std::string dropSeed = std::to_string(random() % 1000000000);
    const std::string lifetime = std::to_string(static_cast<long>(m_dTimeLimit / 60) + 30);
    for (Printer& printer : m_printers) {
        std::vector<std::string> args = {"--lifetime", lifetime};
        if (printer.fault == Fault::kDrop) args.insert(args.end(), {"--drop", "30:" + dropSeed});
        if (printer.fault == Fault::kNoRead) args.push_back("--no-read");
        if (!StartEmulator(printer, args)) {
            Fail("the emulator of printer " + printer.name + " did not start");
            return false;
        }
    }
    for (const Printer& printer : m_printers) {
        const ProcessResult added =
            m_server->Command({"add", "-d", printer.name, "-m", printer.model, "-v", "socket://127.0.0.1:" + std::to_string(printer.nPort)});
        if (added.nExitStatus != 0) {
            Fail("cannot add printer " + printer.name + ": " + added.err);
            return false;
        }
    }
    m_givenUp.assign(m_printers.size(), false);

    // The plan: tiny 40 %, kc 25 %, drop 25 %, stuck 10 %; a third of the jobs cancelled, every
    // one on "stuck".
    const std::vector<size_t> tinyDocs = {0, 1, 2, 3}, kcDocs = {4, 2, 3};
    for (int i = 0; i < m_nJobs; ++i) {
        JobPlan plan;
        plan.name = "soak-" + std::to_string(i + 1);
        const unsigned nPick = static_cast<unsigned>(random() % 100);
        plan.nPrinter = nPick < 40 ? 0 : nPick < 65 ? 1 : nPick < 90 ? 2 : 3;
        const std::vector<size_t>& docsOf = plan.nPrinter == 1 ? kcDocs : tinyDocs;
        plan.nDocument = plan.nPrinter == 3 ? 5 : docsOf[random() % docsOf.size()];
        if (plan.nPrinter == 3) {
            const Moment moments[] = {Moment::kBeforeStart, Moment::kWhileRendering, Moment::kWhileBlocked, Moment::kWhileBlocked};
            plan.moment = moments[random() % 4];
        } else if (random() % 3 == 0) {
            const Moment moments[] = {Moment::kBeforeStart, Moment::kWhileRendering, Moment::kWhileSending};
            plan.moment = moments[random() % 3];
        }
        plan.nDelayMs = static_cast<int>(random() % (plan.moment == Moment::kWhileBlocked ? 500 : 150));
        m_jobs.push_back({plan});
    }
    return true;
}

// ---- Running ------------------------------------------------------------------------------------

void Soak::Run() {
    m_dSetUpSeconds = SecondsSince(m_start);
    m_start = Clock::now();
    const size_t nWarmup = std::min<size_t>(kWarmupJobs, m_jobs.size());
    std::thread monitor([this] { Monitor(); });
    RunPhase(0, nWarmup);
    if (!m_bStop) {
        m_nRssWarm = ResidentKib(m_nServerPid);
        std::printf("[soak] warm-up of %zu jobs done in %.1f s, server RSS %ld KiB\n", nWarmup, SecondsSince(m_start), m_nRssWarm);
        std::fflush(stdout);
    }
    RunPhase(nWarmup, m_jobs.size());
    m_dRunSeconds = SecondsSince(m_start);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    monitor.join();
}

void Soak::RunPhase(size_t nBegin, size_t nEnd) {
    std::atomic<size_t> next{nBegin};
    std::vector<std::thread> clients;
    for (int nClient = 1; nClient <= kClients; ++nClient) clients.emplace_back([this, nClient, &next, nEnd] { RunClient(nClient, next, nEnd); });
    for (std::thread& client : clients) client.join();
}

void Soak::RunClient(int nClient, std::atomic<size_t>& next, size_t nEnd) {
    for (size_t i = next++; i < nEnd && !m_bStop; i = next++) {
        if (SecondsSince(m_start) > m_dTimeLimit) {
            Fail("the run took longer than its limit of " + std::to_string(static_cast<int>(m_dTimeLimit)) + " s (KV_SOAK_SECONDS)");
            Diagnose("the run is over its time limit");
            m_bStop = true;
            return;
        }
        JobRecord& job = m_jobs[i];
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_givenUp[job.plan.nPrinter]) continue;
        }
        RunJob(nClient, job);
        const size_t nDone = ++m_nDone;
        if (m_jobs.size() >= 500 && nDone % (m_jobs.size() / 10) == 0) {
            std::printf("[soak] %zu of %zu jobs, %.0f s, server RSS %ld KiB\n", nDone, m_jobs.size(), SecondsSince(m_start),
                        ResidentKib(m_nServerPid));
            std::fflush(stdout);
        }
    }
}

void Soak::RunJob(int nClient, JobRecord& job) {
    const Printer& printer = m_printers[job.plan.nPrinter];
    const Document& document = m_documents[job.plan.nDocument];
    job.nClient = nClient;
    job.bRan = true;
    const auto printJob = [&] {
        ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(printer.name).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.plan.name.c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, document.format.c_str());
        if (document.bFill) ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
        return Request(pRequest, "/ipp/print/" + printer.name, document.path, kRequestSeconds,
                       "client " + std::to_string(nClient) + ": Print-Job " + job.plan.name + " to " + printer.name);
    };
    job.submitted = Clock::now();
    job.submittedWall = std::chrono::system_clock::now();
    IppPtr pResponse;
    for (;;) {
        pResponse = printJob();
        // PAPPL streams a raster job to an idle printer and refuses one while the printer is
        // busy; a client sends it again a little later, as CUPS's ipp backend does.
        if (!pResponse || ippGetStatusCode(pResponse.get()) != IPP_STATUS_ERROR_BUSY || m_bStop ||
            SecondsSince(job.submitted) > kJobSeconds)
            break;
        ++m_nBusy;
        std::this_thread::sleep_for(kBusyRetry);
    }
    if (!pResponse) {
        if (!m_bStop) {
            Fail("no answer to Print-Job of " + job.plan.name + " to " + printer.name + " within 20 s");
            Diagnose("a request had no answer");
        }
        return;
    }
    ipp_attribute_t* pId = ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER);
    if (ippGetStatusCode(pResponse.get()) > IPP_STATUS_OK_EVENTS_COMPLETE || pId == nullptr) {
        Fail(job.plan.name + " (" + document.format + " to " + printer.name + ") refused: " + ippErrorString(ippGetStatusCode(pResponse.get())));
        return;
    }
    job.nId = ippGetInteger(pId, 0);
    double dCancelledAt = -1;
    if (job.plan.moment != Moment::kNone && WaitForMoment(job, nClient)) {
        job.bCancelSent = true;
        IppPtr pCancel = Request(JobRequest(IPP_OP_CANCEL_JOB, job), "/ipp/print/" + printer.name, "", kRequestSeconds,
                                 "client " + std::to_string(nClient) + ": Cancel-Job " + printer.name + " job " + std::to_string(job.nId));
        if (!pCancel) {
            if (!m_bStop) {
                Fail("no answer to Cancel-Job of " + job.plan.name + " (" + printer.name + " job " + std::to_string(job.nId) + ") within 20 s");
                Diagnose("a request had no answer");
            }
            return;
        }
        job.cancelStatus = ippGetStatusCode(pCancel.get());
        if (job.cancelStatus == IPP_STATUS_OK) dCancelledAt = SecondsSince(job.submitted);
        else if (job.cancelStatus != IPP_STATUS_ERROR_NOT_POSSIBLE)  // the job had ended: fine
            Fail("Cancel-Job of " + job.plan.name + " answered " + ippErrorString(job.cancelStatus));
    }
    WaitForEnd(job, nClient, dCancelledAt);
}

// Waits for the plan's moment to cancel; false when the job ended first or the run stops.
bool Soak::WaitForMoment(JobRecord& job, int nClient) {
    const int nPort = m_printers[job.plan.nPrinter].nPort;
    long nQueued = -1;
    Clock::time_point queuedSince = Clock::now();
    while (!m_bStop && SecondsSince(job.submitted) < kJobSeconds) {
        if (job.plan.moment == Moment::kBeforeStart) break;
        if (!FetchState(job, nClient) || job.state >= IPP_JSTATE_CANCELED) return false;
        const bool bProcessing = job.state == IPP_JSTATE_PROCESSING;
        if (job.plan.moment == Moment::kWhileRendering && bProcessing) break;
        if (job.plan.moment == Moment::kWhileSending && bProcessing && JobAtPrinter(job)) break;
        if (job.plan.moment == Moment::kWhileBlocked && bProcessing) {
            const long nNow = ConnectionsOf(nPort).nQueued;
            if (nNow != nQueued) {
                nQueued = nNow;
                queuedSince = Clock::now();
            } else if (nNow >= kBlockedQueue && SecondsSince(queuedSince) >= 0.2) {
                break;
            }
        }
        std::this_thread::sleep_for(kMomentPoll);
    }
    if (m_bStop) return false;
    // A random point within the moment (from the plan): not always its first instant.
    std::this_thread::sleep_for(std::chrono::milliseconds(job.plan.nDelayMs));
    return true;
}

void Soak::WaitForEnd(JobRecord& job, int nClient, double dCancelledAt) {
    const double dBound = dCancelledAt >= 0 ? std::min(kJobSeconds, dCancelledAt + kCancelSeconds) : kJobSeconds;
    while (!m_bStop) {
        if (!FetchState(job, nClient)) return;
        if (job.state >= IPP_JSTATE_CANCELED) {
            job.bFinal = true;
            job.endedWall = std::chrono::system_clock::now();
            job.dSeconds = SecondsSince(job.submitted);
            return;
        }
        if (SecondsSince(job.submitted) > dBound) {
            const Printer& printer = m_printers[job.plan.nPrinter];
            char szWhat[512];
            std::snprintf(szWhat, sizeof(szWhat), "%s (%s job %d, %s, cancel %s) is still %s%s %.1f s after %s", job.plan.name.c_str(),
                          printer.name.c_str(), job.nId, m_documents[job.plan.nDocument].format.c_str(), MomentName(job.plan.moment),
                          ippEnumString("job-state", static_cast<int>(job.state)), job.message.empty() ? "" : (" (" + job.message + ")").c_str(),
                          dCancelledAt >= 0 ? SecondsSince(job.submitted) - dCancelledAt : SecondsSince(job.submitted),
                          dCancelledAt >= 0 ? "an accepted Cancel-Job" : "its submission");
            Fail(szWhat);
            Diagnose(std::string("a job missed its bound on printer ") + printer.name);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_givenUp[job.plan.nPrinter] = true;
            return;
        }
        std::this_thread::sleep_for(kStatePoll);
    }
}

// Asks for one printer's attributes after the other, every kMonitorPeriod, each answer due within
// kAnswerSeconds. A missed answer is a failure; no answer in 5 s more is a hung server. An answer
// that gdb held up (diagnostics of another failure) does not count.
void Soak::Monitor() {
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons", "queued-job-count"};
    for (size_t n = 0;; ++n) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, kMonitorPeriod, [this] { return m_bStop.load(); })) return;
        }
        const std::string& name = m_printers[n % m_printers.size()].name;
        const auto ask = [&](double dSeconds) {
            ipp_t* pRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(name).c_str());
            ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
            IppPtr pResponse = Request(pRequest, "/ipp/print/" + name, "", dSeconds, "monitor: Get-Printer-Attributes " + name);
            return pResponse && ippGetStatusCode(pResponse.get()) == IPP_STATUS_OK;
        };
        const int nFreezes = m_nFreezes;
        const Clock::time_point start = Clock::now();
        const bool bAnswered = ask(kAnswerSeconds);
        const long nMs = static_cast<long>(SecondsSince(start) * 1000);
        if (nFreezes % 2 != 0 || m_nFreezes != nFreezes) continue;  // gdb held the server meanwhile
        ++m_nMonitorAsks;
        if (nMs > m_nMonitorWorstMs) m_nMonitorWorstMs = nMs;
        if (m_bStop) return;
        if (bAnswered && nMs <= static_cast<long>(kAnswerSeconds * 1000)) continue;
        Fail("Get-Printer-Attributes of " + name + (bAnswered ? " took " + std::to_string(nMs) + " ms" : " had no answer within 1 s") +
             " (" + std::to_string(static_cast<int>(SecondsSince(m_start))) + " s into the run)");
        Diagnose("the server did not answer Get-Printer-Attributes within 1 s");
        if (!ask(5.0) && !m_bStop) {
            Abort("the server hangs: no answer to Get-Printer-Attributes of " + name + " for 5 s more");
            return;
        }
    }
}

// ---- After the run ------------------------------------------------------------------------------

void Soak::CheckAfterRun() {
    if (m_bServerHung) return;  // the server was ended: nothing of it to look at
    for (const JobRecord& job : m_jobs) {
        if (!job.bRan || job.nId == 0 || !job.bFinal) continue;  // reported as it happened
        const Printer& printer = m_printers[job.plan.nPrinter];
        const std::string what = job.plan.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " +
                                 m_documents[job.plan.nDocument].format + ", cancel " + MomentName(job.plan.moment) + ")";
        const bool bCancelAccepted = job.bCancelSent && job.cancelStatus == IPP_STATUS_OK;
        if (bCancelAccepted && job.state != IPP_JSTATE_CANCELED) {
            Fail(what + " ended " + ippEnumString("job-state", static_cast<int>(job.state)) + " after an accepted Cancel-Job: " + job.message);
        } else if (!bCancelAccepted && printer.fault == Fault::kNone && job.state != IPP_JSTATE_COMPLETED) {
            Fail(what + " ended " + ippEnumString("job-state", static_cast<int>(job.state)) + " on a printer without faults: " + job.message);
        } else if (printer.fault == Fault::kNoRead && job.state == IPP_JSTATE_COMPLETED) {
            Fail(what + " completed on a printer that never reads (its stream fit in the socket buffers: a bigger document is needed)");
        }
    }

    const int nPid = m_nServerPid;
    // A final job has ended its printfilter and Ghostscript; waits a little for the last reaped.
    const Clock::time_point start = Clock::now();
    while (!ChildrenOf(nPid).empty() && SecondsSince(start) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int nChild : ChildrenOf(nPid)) Fail("a child process is left after the run: " + std::to_string(nChild) + " " + CommandLine(nChild));
    m_nRssAfter = ResidentKib(nPid);
    if (m_nRssWarm > 0 && m_nRssAfter - m_nRssWarm > kRssGrowthKib) {
        Fail("the server's RSS grew from " + std::to_string(m_nRssWarm) + " KiB after the warm-up to " + std::to_string(m_nRssAfter) +
             " KiB (bound: " + std::to_string(kRssGrowthKib) + " KiB more)");
    }
    // Every job is final: its document and its files in the spool go with it (the server's state
    // file stays, and its folder of notes on the jobs that print, whose notes go with the next
    // save of the state), and its folder in the server's temporary folder. The server's own
    // folder there (its owner file held) goes with the server.
    const auto leftOver = [this](bool bServerEnded) {
        std::vector<std::string> files;
        const auto notFolderEntry = [](const std::string& name) { return name != "." && name != ".."; };
        for (const std::string& name : FilesWithPrefix(m_server->spoolFolder(), "")) {
            if (!notFolderEntry(name) || name.ends_with(".state")) continue;
            if (!name.ends_with(".state.printing")) {
                files.push_back("spool/" + name);
            } else if (bServerEnded) {
                for (const std::string& note : FilesWithPrefix(m_server->spoolFolder() + "/" + name, "")) {
                    if (notFolderEntry(note)) files.push_back("spool/" + name + "/" + note);
                }
            }
        }
        for (const std::string& name : FilesWithPrefix(m_server->tempFolder(), "")) {
            if (!notFolderEntry(name)) continue;
            if (bServerEnded || !name.starts_with("kelvane-printer-app-")) {
                files.push_back("tmp/" + name);
                continue;
            }
            for (const std::string& inner : FilesWithPrefix(m_server->tempFolder() + "/" + name, "")) {
                if (notFolderEntry(inner) && inner != "owner.lock") files.push_back("tmp/" + name + "/" + inner);
            }
        }
        return files;
    };
    for (const std::string& file : leftOver(false)) Fail("a file is left after the run: " + file);
    StopServer();
    for (const std::string& file : leftOver(true)) Fail("a file is left after the server ended: " + file);
    // The server's end closes its printer connections; each emulator then takes every one it has
    // not yet taken, in turn, to its end (a connection still waiting in the kernel for the
    // emulator to take it has no file yet).
    for (const Printer& printer : m_printers) {
        if (printer.fault == Fault::kNoRead) continue;
        const Clock::time_point since = Clock::now();
        while (ConnectionsOf(printer.nPort).nPrinterSide > 0 && SecondsSince(since) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ConnectionsOf(printer.nPort).nPrinterSide > 0) Fail("printer " + printer.name + " still has connections 10 s after the server ended");
    }
}

void Soak::CheckStreams() {
    if (m_bServerHung) return;
    std::map<std::string, std::vector<std::pair<size_t, Segment>>> segments;  // job name: (printer, segment)
    std::vector<std::chrono::system_clock::time_point> cuts;  // when "drop" cut a connection
    for (size_t nPrinter = 0; nPrinter < m_printers.size(); ++nPrinter) {
        const Printer& printer = m_printers[nPrinter];
        for (const std::string& name : FilesWithPrefix(printer.dir, "job-")) {
            const bool bDropped = name.ends_with(".dropped");
            if (name.ends_with(".unread")) ++m_counts["connections left unread by \"stuck\""];
            if (bDropped) {
                ++m_counts["connections dropped by \"drop\""];
                cuts.push_back(ModificationTime(printer.dir + "/" + name));
            }
            if (name.ends_with(".part")) Fail("connection " + printer.name + "/" + name + " did not end with the server");
            if (!name.ends_with(".prn") && !bDropped) continue;
            const std::string bytes = ReadFile(printer.dir + "/" + name);
            size_t nAt = bytes.find(kJobStart);
            if (nAt != 0 && !bytes.empty() && !(bDropped && nAt == std::string::npos && bytes.size() < kJobStart.size())) {
                Fail("connection " + printer.name + "/" + name + " begins with " + std::to_string(std::min(nAt, bytes.size())) +
                     " bytes of no job's stream");
            }
            while (nAt != std::string::npos) {
                const size_t nNext = bytes.find(kJobStart, nAt + 1);
                Segment segment{printer.name + "/" + name, bytes.substr(nAt, nNext == std::string::npos ? std::string::npos : nNext - nAt),
                                bDropped && nNext == std::string::npos};
                const std::string job = JobNameOf(segment.bytes);
                if (job.empty() && !segment.bCut) Fail("a stream in " + segment.file + " has no job name");
                if (!job.empty()) segments[job].emplace_back(nPrinter, std::move(segment));
                nAt = nNext;
            }
        }
    }
    // "stuck" reads nothing, so a job there is known only by its connection: one at most each.
    int nUnreadConnections = 0, nStuckJobs = 0;
    for (const Printer& printer : m_printers) {
        if (printer.fault == Fault::kNoRead) nUnreadConnections += static_cast<int>(FilesWithPrefix(printer.dir, "job-").size());
    }
    for (const JobRecord& job : m_jobs) nStuckJobs += m_printers[job.plan.nPrinter].fault == Fault::kNoRead && job.nId > 0 ? 1 : 0;
    if (nUnreadConnections > nStuckJobs) {
        Fail("\"stuck\" got " + std::to_string(nUnreadConnections) + " connections for " + std::to_string(nStuckJobs) + " jobs");
    }
    std::map<std::string, const JobRecord*> byName;
    for (const JobRecord& job : m_jobs) byName[job.plan.name] = &job;
    for (const auto& [name, list] : segments) {
        if (byName.count(name) == 0) Fail("a stream in " + list.front().second.file + " names an unknown job: " + name);
    }
    for (const JobRecord& job : m_jobs) {
        if (!job.bFinal) continue;
        const Printer& printer = m_printers[job.plan.nPrinter];
        const Document& document = m_documents[job.plan.nDocument];
        const std::string what = job.plan.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " + document.format + ")";
        const auto found = segments.find(job.plan.name);
        const std::vector<std::pair<size_t, Segment>> none;
        const auto& list = found == segments.end() ? none : found->second;
        if (list.size() > 1) {
            std::string files;
            for (const auto& [nPrinter, segment] : list) files += " " + segment.file;
            Fail(what + " reached a printer " + std::to_string(list.size()) + " times:" + files);
        }
        for (const auto& [nPrinter, segment] : list) {
            if (nPrinter != job.plan.nPrinter) Fail(what + " reached printer " + m_printers[nPrinter].name + " (" + segment.file + ")");
        }
        // A completed job whose stream the printer has not (whole) is a fault, but on "drop" when the
        // printer cut a connection between the job's submission and its end: the job's bytes were
        // on their way, or waiting unread at the printer, when it closed.
        const auto lostToACut = [&] {
            return printer.fault == Fault::kDrop && std::any_of(cuts.begin(), cuts.end(), [&](auto cut) {
                       return cut >= job.submittedWall - kCutGrace && cut <= job.endedWall + kCutGrace;
                   });
        };
        if (list.size() != 1 || list.front().first != job.plan.nPrinter) {
            if (job.state == IPP_JSTATE_COMPLETED) {
                if (lostToACut()) {
                    ++m_counts["completed jobs whose stream the printer lost as it dropped a connection"];
                } else {
                    // Said with the time since the printer's last cut: the job came after it.
                    double dSinceCut = -1;
                    for (auto cut : cuts) {
                        const double dBefore = std::chrono::duration<double>(job.submittedWall - cut).count();
                        if (dBefore > 0 && (dSinceCut < 0 || dBefore < dSinceCut)) dSinceCut = dBefore;
                    }
                    char szCut[96] = "";
                    if (dSinceCut >= 0) std::snprintf(szCut, sizeof(szCut), " (it came %.1f s after the printer's last cut)", dSinceCut);
                    Fail(what + " completed, and its printer got " + std::to_string(list.size()) + " streams of it" + szCut);
                }
            }
            continue;
        }
        const Segment& segment = list.front().second;
        if (job.state == IPP_JSTATE_COMPLETED) {
            const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(segment.bytes);
            ReadBack readBack;
            readBack.error = parts.error;
            readBack.bValid = parts.bValid && ReadPages(parts.raster, &readBack);
            const bool bWhole = readBack.bValid && parts.trailer.find("EOJ NAME=\"" + job.plan.name + "\"") != std::string::npos;
            if (!bWhole && segment.bCut && lostToACut()) {
                ++m_counts["completed jobs whose stream the printer lost as it dropped a connection"];
                continue;
            }
            if (!bWhole) {
                Fail(what + " completed, but its stream in " + segment.file + " does not read back whole: " +
                     (readBack.bValid ? "no trailer naming the job" : readBack.error));
            } else if (readBack.pages.size() != static_cast<size_t>(document.nPages) ||
                       (!document.colours.empty() && PageColours(readBack) != document.colours)) {
                Fail(what + " completed with pages " + PageColours(readBack) + " in " + segment.file + "; sent: " + document.colours);
            } else {
                ++m_counts["completed streams read back whole"];
            }
        } else if (job.state == IPP_JSTATE_CANCELED && printer.fault == Fault::kNone) {
            // A cancel ends the stream in order: whole pages, or the zeros that end a page cut short.
            const testing_support::PrinterStream parts = testing_support::SplitStreamOfCancelledJob(segment.bytes);
            ReadBack readBack;
            if (!parts.bValid || !ReadPages(parts.raster, &readBack)) {
                Fail(what + " was cancelled, and its stream in " + segment.file + " is not in order: " + (parts.bValid ? readBack.error : parts.error));
            } else if (readBack.pages.size() > static_cast<size_t>(document.nPages)) {
                Fail(what + " was cancelled, and its stream in " + segment.file + " has " + std::to_string(readBack.pages.size()) + " pages");
            } else {
                ++m_counts["cancelled streams that end in order"];
            }
        }
    }
}

void Soak::Report() const {
    std::map<std::string, int> byState, byMoment;
    int nRan = 0, nCancels = 0, nCancelsAccepted = 0, nNotRun = 0;
    std::vector<double> seconds;
    for (const JobRecord& job : m_jobs) {
        if (!job.bRan) {
            ++nNotRun;
            continue;
        }
        ++nRan;
        const std::string printer = m_printers[job.plan.nPrinter].name;
        byState[printer + " " + (job.bFinal ? ippEnumString("job-state", static_cast<int>(job.state)) : "not final")]++;
        if (job.plan.moment != Moment::kNone) byMoment[MomentName(job.plan.moment)]++;
        if (job.bCancelSent) ++nCancels;
        if (job.bCancelSent && job.cancelStatus == IPP_STATUS_OK) ++nCancelsAccepted;
        if (job.bFinal) seconds.push_back(job.dSeconds);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("[soak] seed %llu: %d jobs sent (%d not run) in %.1f s by %d clients (set-up %.1f s, checks after the run %.1f s)\n", m_nSeed,
                nRan, nNotRun, m_dRunSeconds, kClients, m_dSetUpSeconds, SecondsSince(m_start) - m_dRunSeconds);
    for (const auto& [what, n] : byState) std::printf("[soak]   %-28s %d\n", what.c_str(), n);
    std::printf("[soak] cancels planned by moment:");
    for (const auto& [what, n] : byMoment) std::printf(" %s %d;", what.c_str(), n);
    std::printf(" sent %d, accepted %d (the others found the job ended)\n", nCancels, nCancelsAccepted);
    for (const auto& [what, n] : m_counts) std::printf("[soak] %s: %d\n", what.c_str(), n);
    if (!seconds.empty()) {
        std::printf("[soak] submission to final state: median %.2f s, 95th percentile %.2f s, longest %.2f s\n", seconds[seconds.size() / 2],
                    seconds[seconds.size() * 95 / 100], seconds.back());
    }
    std::printf("[soak] Print-Job answered server-error-busy and sent again: %d times\n", m_nBusy.load());
    std::printf("[soak] Get-Printer-Attributes asked %d times, slowest answer %ld ms\n", m_nMonitorAsks.load(), m_nMonitorWorstMs.load());
    std::printf("[soak] server RSS: %ld KiB after the warm-up, %ld KiB after the run\n", m_nRssWarm, m_nRssAfter);
    std::fflush(stdout);
}

std::string Soak::KeepEvidence() {
    if (m_server) {
        std::error_code error;
        for (const std::string& name : FilesWithPrefix(m_server->folder(), "server.log")) {  // with the log PAPPL rotated
            std::filesystem::copy(m_server->folder() + "/" + name, m_work + "/" + name, error);
        }
    }
    return m_work;
}

TEST(PrinterAppSoak, JobsCancelsAndPrinterFaultsEndInOrderAndTheServerKeepsAnswering) {
    const unsigned long long nSeed = static_cast<unsigned long long>(EnvNumber("KV_SOAK_SEED", static_cast<long>(std::random_device{}() % 1000000)));
    const int nJobs = static_cast<int>(EnvNumber("KV_SOAK_JOBS", 100));
    const double dLimit = static_cast<double>(EnvNumber("KV_SOAK_SECONDS", 150));
    std::printf("[soak] seed %llu, %d jobs, time limit %.0f s (replay: KV_SOAK_SEED=%llu)\n", nSeed, nJobs, dLimit, nSeed);
    std::fflush(stdout);
    Soak soak(nSeed, nJobs, dLimit);
    bool bSetUp = soak.SetUp();
    if (bSetUp) {
        soak.Run();
        soak.CheckAfterRun();
        soak.CheckStreams();
        soak.Report();
    }
    const std::vector<std::string> failures = soak.Failures();
    std::string list;
    for (size_t i = 0; i < failures.size() && i < 30; ++i) list += "\n  " + failures[i];
    if (failures.empty()) {
        std::filesystem::remove_all(soak.KeepEvidence());
    } else {
        std::printf("[soak] work folder kept: %s\n", soak.KeepEvidence().c_str());
    }
    EXPECT_TRUE(bSetUp);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures (seed " << nSeed << "):" << list;
}

}  // namespace
