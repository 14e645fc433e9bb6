// A benchmark of kelvane-printer-app as a department's print server: one server with many
// printers, each on a printer emulator of its own (some slow, a few dead: one never reads, one
// refuses every connection), many clients sending a mix of documents with up to a few hundred
// jobs in flight, a share of them cancelled, and a monitor asking Get-Printer-Attributes and
// Get-Jobs of random printers several times a second all along.
//
// It measures the answer times of each operation, jobs per minute (overall and per third of the
// run), each job's time from submission to its final state, and the server's resident memory
// and threads over time (read from /proc). It checks what the soak checks of the end: every job
// final (an accepted cancel ends it canceled; on a live printer a job not cancelled completes),
// no child process left, and at the printers every completed job's stream once, read back whole
// with libcups's raster reader, pages as sent; a cancelled job's stream at most once, in order.
// Speed is reported, never checked.
//
// The server (and every process it starts) can run on CPUs of its own (--server-cores), the
// clients and the emulators on others (--load-cores). The plan (printers, documents, cancels)
// comes from a seed printed first; the timing of a run is its own. The program
// print_server_bench (print_server_main.cpp) takes the settings; bench/print_server runs it.
#pragma once

#include <cups/cups.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/test_helpers.h"
#include "tests/tools/soak/soak_documents.h"

namespace print_server {

using Clock = std::chrono::steady_clock;

constexpr double kRequestSeconds = 30;  // any request's answer, before it counts as none
constexpr auto kBusyRetry = std::chrono::milliseconds(500);  // Print-Job again after server-error-busy
constexpr const char* kUser = "bench";

// Which documents the jobs carry.
enum class Mix {
    kDefault,  // PDF, JPEG, PNG, PWG raster (rendered by the server) and some printer-ready streams
    kReady,    // printer-ready streams and PWG raster: nothing to render
};

struct Settings {
    unsigned long long nSeed = 0;
    int nPrinters = 50;
    int nClients = 25;
    int nJobs = 500;
    int nInFlight = 300;      // jobs sent and not final, at most
    int nCancelPercent = 10;  // of all jobs; every job on a dead printer is among them
    int nSlowPercent = 20;    // of the printers
    int nDead = 2;            // printers that never read or refuse (one of each, in turn)
    std::string slowRate = "4096:50";  // fake_printer --slow
    double dMonitorPerSecond = 5;
    double dTrackerPeriod = 0.25;  // each printer's open jobs asked about (Get-Jobs) this often
    double dSeconds = 1800;        // the submissions' time limit
    double dDrainSeconds = 300;    // after the last submission, for every job to end
    double dAfterSeconds = 30;     // the server left idle, then its memory read again
    int nWarmupRounds = 1;         // jobs per live printer before the run
    Mix mix = Mix::kDefault;
    std::string serverCores, loadCores;  // taskset CPU lists, or empty
    std::map<std::string, std::string> serverEnv;
    int nStackSamples = 0;         // gdb backtraces of the server while a monitor answer waits
    double dStackAfterMs = 300;    // ... this long
    std::string stackFolder;       // where they go (the work folder unless given)
    bool bKeepWork = false;
};

enum class Kind { kFast, kSlow, kNoRead, kRefuses };

const char* KindName(Kind kind);

// A bound socket that does not listen: a connection to its port is refused, and no other process
// takes the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_nPort; }

private:
    int m_nFd = -1;
    int m_nPort = 0;
};

struct Printer {
    std::string name, model;
    Kind kind = Kind::kFast;
    std::string dir;  // where its emulator saves connections
    int nPort = 0;
    std::unique_ptr<testing_support::RunningProcess> emulator;
    std::unique_ptr<RefusingPort> refusing;
    bool Live() const { return kind == Kind::kFast || kind == Kind::kSlow; }
};

// A document of the plan; a printer-ready one has a file of its own per job, the template's
// stream with the job's name.
struct Document {
    soak::Document file;
    bool bReady = false;
    bool bRaster = false;  // PWG raster: PAPPL streams it to an idle printer as it comes
    std::string label;     // for the report
    size_t nNoiseBytes = 0;  // printer-ready: this many random bytes after the stream (for a printer that never reads)
};

// One job: its plan, then what happened as the bench saw it (times in seconds from the run's start).
struct JobRecord {
    std::string name;  // the job-name, which the stream's PJL header repeats
    size_t nPrinter = 0, nDocument = 0;
    bool bWarmup = false;
    bool bCancel = false;
    int nCancelDelayMs = 0;  // from the Print-Job answer to the Cancel-Job

    bool bSent = false;
    int nId = 0;
    int nBusy = 0;
    double dSubmitted = -1, dAnswered = -1, dCancelSent = -1;
    double dEnded = -1;  // the server's time of the end (to half a second)
    double dSeen = -1;   // when the tracker's Get-Jobs listed it ended
    ipp_status_t cancelStatus = IPP_STATUS_OK;
    bool bFinal = false;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;  // job-state-message and reasons at the end
};

// One answer: when its request went out and how long it took.
struct Timing {
    double dAt = 0, dMs = 0;
};

// The server's process as read from /proc, once a second.
struct Sample {
    double dAt = 0;
    long nRssKib = -1;
    int nThreads = 0, nChildren = 0, nOpenJobs = 0;
    double dMainCpu = 0;  // CPU seconds so far of the server's main thread (PAPPL's loop: accepts, saves the state)
    size_t nEnded = 0;
};

class Bench {
public:
    explicit Bench(const Settings& settings) : m_settings(settings) {}
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    bool SetUp();
    void Run();
    void CheckAfterRun();
    void CheckStreams();
    void Report() const;
    std::vector<std::string> Failures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    std::string WorkFolder();  // with the server log copied in

private:
    void Fail(const std::string& failure);
    double Now() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    // Setup.
    bool MakeDocuments();
    bool StartPrinters();
    void MakePlan();
    bool WarmUp();
    bool TakeReadyTemplate();
    std::string ReadyStreamFor(const JobRecord& job, size_t nNoiseBytes);

    // Requests: the answer (null when none came within dSeconds), timed under op.
    printer_app_test::IppPtr Request(ipp_t* pRequest, const std::string& printer, const std::string& file, const std::string& op,
                                     double dSeconds = kRequestSeconds);
    ipp_t* PrinterRequest(ipp_op_t operation, const std::string& printer) const;
    void Record(const std::string& op, double dAt, double dMs);

    // The load.
    void RunJobs(size_t nBegin, size_t nEnd, int nClients);
    void RunClient(std::atomic<size_t>& next, size_t nEnd);
    void SendJob(JobRecord& job);
    void Track(size_t nTracker);
    bool TrackPrinter(size_t nPrinter);
    void Cancel();
    void Monitor();
    void SampleServer();
    void WatchForSlowAnswers();
    void WaitForEveryJob(size_t nEnd, double dUntil);
    bool ServerGone();

    Settings m_settings;
    Clock::time_point m_start = Clock::now();
    std::chrono::system_clock::time_point m_wallStart = std::chrono::system_clock::now();  // the same moment, by the wall
    std::string m_work;
    std::unique_ptr<printer_app_test::AppServer> m_server;
    int m_nServerPid = -1;
    std::vector<Printer> m_printers;
    std::vector<Document> m_documents;
    std::vector<JobRecord> m_jobs;  // the warm-up's first, then the run's
    size_t m_nWarmupJobs = 0;
    std::string m_readyTemplate, m_readyTemplateName;

    mutable std::mutex m_mutex;  // what follows, and every JobRecord once its client sent it
    std::condition_variable m_changed;
    std::vector<std::string> m_failures;
    std::map<std::string, std::vector<Timing>> m_timings;
    std::vector<std::pair<double, double>> m_freezes;  // gdb held the server from .. to
    std::vector<Sample> m_samples;
    std::vector<std::vector<size_t>> m_openByPrinter;  // jobs answered and not yet seen final
    std::vector<std::pair<double, size_t>> m_cancels;   // due time, job: a heap, soonest first
    int m_nOpen = 0;                                     // jobs sent (or being sent) and not final
    size_t m_nEnded = 0;
    int m_nNoAnswers = 0;
    std::atomic<bool> m_bStopLoad{false};  // the clients stop sending
    std::atomic<bool> m_bStopAll{false};   // the monitor, tracker, canceller and sampler stop
    std::atomic<bool> m_bServerGone{false};  // it ended before the bench ended it: nothing more to wait for
    std::multiset<double> m_monitorWaiting;  // when each monitor request still waiting went out
    std::string m_stackFiles;

    // Figures.
    double m_dSetUpSeconds = 0, m_dWarmupSeconds = 0;
    double m_dLoadStart = 0, m_dLoadEnd = 0, m_dAfterEnd = 0;
    std::string m_loadAtStart, m_loadAtEnd;  // the machine's /proc/loadavg, for what else ran beside
    long m_nRssWarm = -1, m_nRssAfterLoad = -1, m_nRssAfterIdle = -1;
    std::map<std::string, int> m_counts;
};

}  // namespace print_server
