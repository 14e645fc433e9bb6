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
// printed at the start; the same seed replays it (the timing of a run is its own). The program
// printer_app_soak (soak_main.cpp) takes the seed, the number of jobs and the run's time limit;
// the test PrinterAppSoak runs it with the tests' settings, bench/soak with thousands of jobs.
#pragma once

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/test_helpers.h"
#include "tests/tools/soak/soak_documents.h"

namespace soak {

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

inline double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- Printers and the plan ----------------------------------------------------------------------

enum class Fault { kNone, kDrop, kNoRead };

struct Printer {
    std::string name, model;
    Fault fault = Fault::kNone;
    std::string dir;  // where its emulator saves connections
    int nPort = 0;
    std::unique_ptr<testing_support::RunningProcess> emulator;
};

enum class Moment { kNone, kBeforeStart, kWhileRendering, kWhileSending, kWhileBlocked };

const char* MomentName(Moment moment);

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

// ---- The soak ----------------------------------------------------------------------------------

class Soak {
public:
    Soak(unsigned long long nSeed, int nJobs, double dTimeLimit) : m_nSeed(nSeed), m_nJobs(nJobs), m_dTimeLimit(dTimeLimit) {}
    ~Soak();
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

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

    printer_app_test::IppPtr Request(ipp_t* pRequest, const std::string& resource, const std::string& file, double dSeconds, const std::string& what);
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
    std::unique_ptr<printer_app_test::AppServer> m_server;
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

}  // namespace soak
