// The print server benchmark's load: clients sending the plan's jobs within the cap of jobs in
// flight, a tracker that sees each job end (Get-Jobs of the printers with jobs open), cancellers
// at the planned moments, the monitor, and the sampling of the server's process.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "tests/tools/print_server/print_server.h"
#include "tests/tools/soak/soak_system.h"

namespace print_server {

using printer_app_test::IppPtr;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunProcess;

namespace {

// A canceller is held until its Cancel-Job is answered, up to kRequestSeconds; the others send
// what falls due meanwhile.
constexpr int kCancellers = 3;
constexpr size_t kTrackers = 8;  // each asks about every eighth printer: one slow answer holds up few printers
constexpr double kSamplePeriod = 1.0;
constexpr double kStackSpacing = 2.0;  // seconds between two gdb samples, at least
// Counts from the last warm-up answer, since RunJobs has returned by then; the time spent sending
// is not part of it.
constexpr double kWarmupSeconds = 120;

int ThreadCount(int nPid) {
    const std::string status = ReadFile("/proc/" + std::to_string(nPid) + "/status");
    const size_t nAt = status.find("Threads:");
    // 8 is the length of "Threads:", and atoi skips the blanks after it. Without that line the
    // count is 0.
    return nAt == std::string::npos ? 0 : std::atoi(status.c_str() + nAt + 8);
}

// CPU seconds of a thread so far (user and system), or 0.
double ThreadCpuSeconds(int nPid, int nThread) {
    const std::string stat = ReadFile("/proc/" + std::to_string(nPid) + "/task/" + std::to_string(nThread) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last closing one.
    const size_t nEnd = stat.rfind(')');
    unsigned long nUser = 0, nSystem = 0;
    // Skips the state and ten numbers to reach the user and system times. Skipped fields do not
    // count in sscanf's result, so 2 means both were read.
    if (nEnd == std::string::npos || std::sscanf(stat.c_str() + nEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &nUser, &nSystem) != 2)
        return 0;
    // The kernel counts in clock ticks: at 100 per second, 250 user and 50 system ticks make 3.0
    // s.
    return static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Relies on the order of the IPP job states: canceled, aborted and completed have the highest
// values, after pending, held, processing and stopped.
bool IsFinal(ipp_jstate_t state) { return state >= IPP_JSTATE_CANCELED; }

}  // namespace

// The helpers start before any job is sent, because jobs are seen to end only through the
// trackers; without them each wait below would last its full time. They run through warm-up, load
// and idle time, and are joined at the end whichever way the run went.
void Bench::Run() {
    std::vector<std::thread> helpers;
    for (size_t i = 0; i < kTrackers; ++i) helpers.emplace_back([this, i] { Track(i); });
    for (int i = 0; i < kCancellers; ++i) helpers.emplace_back([this] { Cancel(); });
    helpers.emplace_back([this] { Monitor(); });
    helpers.emplace_back([this] { SampleServer(); });
    if (m_settings.nStackSamples > 0) helpers.emplace_back([this] { WatchForSlowAnswers(); });

    // The warm-up: a job on each live printer, then the server's memory.
    const double dWarmupStart = Now();
    RunJobs(0, m_nWarmupJobs, m_settings.nClients);
    WaitForEveryJob(m_nWarmupJobs, Now() + kWarmupSeconds);
    m_dWarmupSeconds = Now() - dWarmupStart;
    m_nRssWarm = soak::ResidentKib(m_nServerPid);
    std::printf("[bench] warm-up: %zu jobs in %.1f s, server RSS %ld KiB, %d threads\n", m_nWarmupJobs, m_dWarmupSeconds, m_nRssWarm,
                ThreadCount(m_nServerPid));
    std::fflush(stdout);
    const bool bReadyJobs = std::any_of(m_jobs.begin(), m_jobs.end(), [this](const JobRecord& job) { return m_documents[job.nDocument].bReady; });
    // Any failure so far, a warm-up job not final included, skips the load, but the helpers are
    // still stopped and joined below.
    const bool bReady = Failures().empty() && (!bReadyJobs || TakeReadyTemplate());

    if (bReady) {
        // Set before the clients start, as RunClient measures the time limit from it.
        m_dLoadStart = Now();
        m_loadAtStart = ReadFile("/proc/loadavg");
        RunJobs(m_nWarmupJobs, m_jobs.size(), m_settings.nClients);
        WaitForEveryJob(m_jobs.size(), Now() + m_settings.dDrainSeconds);
        // The load ends with the last job's own end, not when the wait above returned. Starting
        // from m_dLoadStart keeps out jobs without an end, whose dEnded is -1: a start of 40 and
        // ends of 95.5 and -1 give 95.5.
        m_dLoadEnd = m_dLoadStart;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = m_nWarmupJobs; i < m_jobs.size(); ++i) m_dLoadEnd = std::max(m_dLoadEnd, m_jobs[i].dEnded);
        }
        m_nRssAfterLoad = soak::ResidentKib(m_nServerPid);
        m_loadAtEnd = ReadFile("/proc/loadavg");
        std::printf("[bench] load: %zu jobs in %.1f s, server RSS %ld KiB; now %.0f s idle\n", m_jobs.size() - m_nWarmupJobs,
                    m_dLoadEnd - m_dLoadStart, m_nRssAfterLoad, m_settings.dAfterSeconds);
        std::fflush(stdout);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is never true, so notifications do not cut the idle time short. The wait
        // releases the mutex, and the monitor and the sampler go on meanwhile.
        m_changed.wait_for(lock, std::chrono::duration<double>(m_bServerGone ? 0 : m_settings.dAfterSeconds), [] { return false; });
    }
    m_nRssAfterIdle = soak::ResidentKib(m_nServerPid);
    m_dAfterEnd = Now();
    // Set before the notification, so that a woken helper finds it. A helper that misses the
    // notification still stops, since each of their waits has a time limit.
    m_bStopAll = true;
    m_changed.notify_all();
    for (std::thread& helper : helpers) helper.join();
}

// Sends the jobs from nBegin up to but not including nEnd, and returns when each client is done
// sending; the jobs may still be printing, which is what WaitForEveryJob is for.
void Bench::RunJobs(size_t nBegin, size_t nEnd, int nClients) {
    std::atomic<size_t> next{nBegin};
    std::vector<std::thread> clients;
    for (int n = 0; n < nClients; ++n) clients.emplace_back([this, &next, nEnd] { RunClient(next, nEnd); });
    for (std::thread& client : clients) client.join();
}

void Bench::RunClient(std::atomic<size_t>& next, size_t nEnd) {
    // Each client claims the next index, so a job has one sender. With 48 warm-up jobs of 548 in
    // all, the load's clients share out 48 to 547.
    for (size_t i = next++; i < nEnd && !m_bStopLoad; i = next++) {
        if (Now() - m_dLoadStart > m_settings.dSeconds) {
            // The exchange lets one client report the limit, however many reach it together. The
            // flag is not reset, so no further job is claimed after that.
            if (!m_bStopLoad.exchange(true)) {
                Fail("the jobs were not all sent within the time limit of " + std::to_string(static_cast<int>(m_settings.dSeconds)) +
                     " s (--seconds)");
            }
            return;
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The check and the increment share one lock. With a cap of 300 and 299 open, one
            // client goes on and the rest wait, where separate steps would let them all through.
            // SendJob gives the place back if the job is not accepted, and TrackPrinter when it
            // has ended.
            m_changed.wait(lock, [this] { return m_nOpen < m_settings.nInFlight || m_bStopLoad; });
            if (m_bStopLoad) return;
            ++m_nOpen;
        }
        SendJob(m_jobs[i]);
    }
}

// The caller has already counted the job in m_nOpen. Each way out either hands that place on with
// the job in m_openByPrinter or gives it back; a path that did neither would shrink the cap and
// keep WaitForEveryJob waiting.
void Bench::SendJob(JobRecord& job) {
    // Works for an element of m_jobs only, and that vector must not be resized during the run:
    // clients, trackers and cancellers all hold references into it.
    const size_t nJob = static_cast<size_t>(&job - m_jobs.data());
    const Printer& printer = m_printers[job.nPrinter];
    const Document& document = m_documents[job.nDocument];
    const std::string file = document.bReady ? ReadyStreamFor(job, document.nNoiseBytes) : document.file.path;
    // Taken once, before the first try, so the waits on a busy printer are part of the job's time.
    const double dSubmitted = Now();
    IppPtr pResponse;
    int nBusy = 0;
    for (;;) {
        ipp_t* pRequest = PrinterRequest(IPP_OP_PRINT_JOB, printer.name);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.name.c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, document.file.format.c_str());
        if (document.file.bFill) ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
        pResponse = Request(pRequest, printer.name, file, "Print-Job (" + document.label + ")");
        // A busy printer's refusal: sent again a little later, as CUPS's ipp backend does.
        if (!pResponse || ippGetStatusCode(pResponse.get()) != IPP_STATUS_ERROR_BUSY || Now() - dSubmitted > m_settings.dDrainSeconds) break;
        ++nBusy;
        std::this_thread::sleep_for(kBusyRetry);
    }
    if (document.bReady) std::filesystem::remove(file);  // the server has its own copy now (a noisy one is 8 MB)
    ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    // The success codes end at this one, so an answer that ignored some attributes is accepted
    // too. The id is required because both the tracker and the Cancel-Job find the job by it.
    const bool bAccepted = pResponse && ippGetStatusCode(pResponse.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE && pId != nullptr;
    // Asked before blaming the job: when the server has died, that one failure stands for all the
    // jobs it took along.
    if (!bAccepted && ServerGone()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_nOpen;
        m_changed.notify_all();
        return;
    }
    if (!bAccepted) {
        Fail(job.name + " (" + document.label + " to " + printer.name + ", " + KindName(printer.kind) + ") " +
             (pResponse ? std::string("refused: ") + ippErrorString(ippGetStatusCode(pResponse.get())) : "had no answer to Print-Job within 30 s"));
    }
    // Taken after the calls to Fail and ServerGone, which are made here and elsewhere with the
    // mutex free.
    std::lock_guard<std::mutex> lock(m_mutex);
    job.dSubmitted = dSubmitted;
    job.nBusy = nBusy;
    if (!bAccepted) {
        --m_nOpen;
        m_changed.notify_all();
        return;
    }
    job.bSent = true;
    job.nId = ippGetInteger(pId, 0);
    job.dAnswered = Now();
    // From here on a tracker looks for the job, so its id has to be in place before.
    m_openByPrinter[job.nPrinter].push_back(nJob);
    if (job.bCancel) {
        // An answer at 12.5 s and a delay of 1500 ms make the cancel due at 14.0 s. With
        // std::greater the heap keeps the soonest at the front.
        m_cancels.emplace_back(job.dAnswered + job.nCancelDelayMs / 1000.0, nJob);
        std::push_heap(m_cancels.begin(), m_cancels.end(), std::greater<>());
    }
    m_changed.notify_all();
}

// Every dTrackerPeriod, each printer of the tracker's share with jobs open: which of them are now
// among its ended jobs (one Get-Jobs of the completed ones, with their end states and times).
void Bench::Track(size_t nTracker) {
    while (!m_bStopAll) {
        const double dRound = Now();
        // Tracker 3 takes printers 3, 11, 19 and so on. No printer has two trackers, so a job's
        // end is counted once.
        for (size_t n = nTracker; n < m_printers.size() && !m_bStopAll; n += kTrackers) {
            bool bOpen = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                bOpen = !m_openByPrinter[n].empty();
            }
            if (bOpen) TrackPrinter(n);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // The period counts from the start of the round: with 0.25 s, a round of 0.1 s is followed
        // by a wait of 0.15 s, and one of 0.4 s by none.
        m_changed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, dRound + m_settings.dTrackerPeriod - Now())),
                           [this] { return m_bStopAll.load(); });
    }
}

namespace {

// One ended job as Get-Jobs lists it.
struct Ended {
    // A group that names no state stays pending and is therefore dropped as not final.
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::string message;  // job-state-message and reasons
    time_t nCompleted = 0;
};

// The ended jobs of a Get-Jobs answer by id (the attributes of one job come one group each).
std::map<int, Ended> EndedJobs(ipp_t* pResponse) {
    std::map<int, Ended> jobs;
    int nId = 0;
    Ended ended;
    // Closes the job read so far and clears it for the next. After the operation attributes the id
    // is still 0, so nothing is stored for them.
    const auto flush = [&] {
        if (nId > 0 && IsFinal(ended.state)) jobs[nId] = ended;
        nId = 0;
        ended = Ended();
    };
    for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse); pAttr != nullptr; pAttr = ippNextAttribute(pResponse)) {
        const char* pszName = ippGetName(pAttr);
        // libcups puts an attribute without a name between two groups, which marks the end of a
        // job.
        if (pszName == nullptr) {
            flush();
            continue;
        }
        if (ippGetGroupTag(pAttr) != IPP_TAG_JOB) continue;
        const std::string name = pszName;
        if (name == "job-id") nId = ippGetInteger(pAttr, 0);
        else if (name == "job-state") ended.state = static_cast<ipp_jstate_t>(ippGetInteger(pAttr, 0));
        else if (name == "job-state-message" && ippGetValueTag(pAttr) == IPP_TAG_TEXT) ended.message = ippGetString(pAttr, 0, nullptr) + ended.message;
        else if (name == "job-state-reasons") {
            // Reasons are appended while the message is put in front, so the text comes out the
            // same whichever attribute arrives first.
            for (int i = 0; i < ippGetCount(pAttr); ++i) ended.message += std::string(" [") + ippGetString(pAttr, i, nullptr) + "]";
        } else if (name == "date-time-at-completed" && ippGetValueTag(pAttr) == IPP_TAG_DATE) {
            // Without a real date nCompleted stays 0, and TrackPrinter falls back on the time it
            // asked.
            ended.nCompleted = ippDateToTime(ippGetDate(pAttr, 0));
        }
    }
    // No separator follows the last group, so its job is stored here.
    flush();
    return jobs;
}

}  // namespace

bool Bench::TrackPrinter(size_t nPrinter) {
    std::vector<size_t> asked;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy, as the request runs without the lock. A job accepted meanwhile is not in it and
        // waits for the next round.
        asked = m_openByPrinter[nPrinter];
    }
    const double dAt = Now();
    ipp_t* pRequest = PrinterRequest(IPP_OP_GET_JOBS, m_printers[nPrinter].name);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
    static const char* const kAttributes[] = {"job-id", "job-state", "job-state-message", "job-state-reasons", "date-time-at-completed"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr, kAttributes);
    IppPtr pResponse = Request(pRequest, m_printers[nPrinter].name, "", "Get-Jobs (job tracker)");
    if (!pResponse) ServerGone();
    // Nothing is changed without a good answer: the jobs stay open and are asked about again in
    // the next round.
    if (!pResponse || ippGetStatusCode(pResponse.get()) != IPP_STATUS_OK) return false;
    const std::map<int, Ended> ended = EndedJobs(pResponse.get());
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t nJob : asked) {
        JobRecord& job = m_jobs[nJob];
        const auto found = ended.find(job.nId);
        if (found == ended.end()) continue;
        // The server's time of the end, in whole seconds: the middle of its second, within what
        // the tracker saw.
        double dEnded = dAt;
        if (found->second.nCompleted > 0) {
            // With the run begun at wall time 1000.2 and a job ended in second 1060, the end is
            // 1060.5 - 1000.2 = 60.3 s, or 60.1 if the tracker asked at 60.1.
            dEnded = std::min(dAt, static_cast<double>(found->second.nCompleted) + 0.5 -
                                       std::chrono::duration<double>(m_wallStart.time_since_epoch()).count());
        }
        job.state = found->second.state;
        job.message = found->second.message;
        job.bFinal = true;
        job.dSeen = dAt;
        // The middle of the second can lie before the submission: a job sent at 60.6 and ended
        // within that same second would get 60.3, and a negative duration.
        job.dEnded = std::max(dEnded, job.dSubmitted);
        std::vector<size_t>& open = m_openByPrinter[nPrinter];
        open.erase(std::remove(open.begin(), open.end(), nJob), open.end());
        --m_nOpen;
        ++m_nEnded;
    }
    // Wakes the clients waiting for a place in flight and WaitForEveryJob.
    m_changed.notify_all();
    return true;
}

// Sends each planned Cancel-Job once it is due (unless the job was seen to end first).
void Bench::Cancel() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopAll) {
        const double dDue = m_cancels.empty() ? Now() + 0.1 : m_cancels.front().first;
        if (m_cancels.empty() || dDue > Now()) {
            // Waits 0.1 s at most and then looks again, because a job accepted meanwhile may bring
            // a cancel that is due sooner than the one at the front.
            m_changed.wait_for(lock, std::chrono::duration<double>(std::min(0.1, std::max(0.0, dDue - Now()))));
            continue;
        }
        std::pop_heap(m_cancels.begin(), m_cancels.end(), std::greater<>());
        JobRecord& job = m_jobs[m_cancels.back().second];
        m_cancels.pop_back();
        if (job.bFinal) {
            ++m_counts["cancels not sent: the job was seen ended first"];
            continue;
        }
        // Noted before the request goes out; a value of 0 or more is how the checks and
        // WaitForEveryJob know that a cancel was sent.
        job.dCancelSent = Now();
        const Printer& printer = m_printers[job.nPrinter];
        const int nId = job.nId;
        lock.unlock();
        ipp_t* pRequest = PrinterRequest(IPP_OP_CANCEL_JOB, printer.name);
        ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", nId);
        IppPtr pResponse = Request(pRequest, printer.name, "", "Cancel-Job");
        // No answer is stored as an error, so that CheckAfterRun does not take the cancel for
        // accepted.
        const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
        // Not-possible is the expected answer when the job ended just before the cancel arrived,
        // so it is no failure.
        if (pResponse && status != IPP_STATUS_OK && status != IPP_STATUS_ERROR_NOT_POSSIBLE) {
            Fail("Cancel-Job of " + job.name + " (" + printer.name + " job " + std::to_string(nId) + ") answered " + ippErrorString(status));
        }
        lock.lock();
        job.cancelStatus = status;
    }
}

// Asks on a fixed beat, whatever the answers take: each request goes out on a thread of its own
// at its time (a slow answer does not hold back the next question, nor hide how long the next one
// would have waited), by turns Get-Printer-Attributes and Get-Jobs of a random printer.
void Bench::Monitor() {
    // Seeded from the plan's seed, so the same seed asks the same printers in the same order.
    std::mt19937 random(static_cast<unsigned>(m_settings.nSeed));
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_settings.dMonitorPerSecond));
    struct Asker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> pDone;
    };
    std::vector<Asker> askers;
    auto next = Clock::now();
    for (unsigned n = 0; !m_bStopAll; ++n) {
        // Steps from the planned time, not from now, so delays do not add up: at 5 a second the
        // beats stay 200 ms apart, and a late one is followed at once by the next.
        next += period;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_until(lock, next, [this] { return m_bStopAll.load(); })) break;
        }
        const std::string name = m_printers[random() % m_printers.size()].name;
        const bool bJobs = n % 2 == 1;
        // Shared with the thread because the Asker moves when the vector grows or an earlier one
        // is erased, while the thread still has to set the flag.
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        askers.push_back({std::thread([this, name, bJobs, pDone] {
                              static const char* const kPrinterAttributes[] = {"printer-state", "printer-state-reasons", "queued-job-count"};
                              static const char* const kJobAttributes[] = {"job-id", "job-state", "job-name"};
                              ipp_t* pRequest = PrinterRequest(bJobs ? IPP_OP_GET_JOBS : IPP_OP_GET_PRINTER_ATTRIBUTES, name);
                              if (bJobs) {
                                  ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
                                  ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kJobAttributes);
                              } else {
                                  ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kPrinterAttributes);
                              }
                              const double dAt = Now();
                              {
                                  std::lock_guard<std::mutex> lock(m_mutex);
                                  m_monitorWaiting.insert(dAt);
                              }
                              Request(pRequest, name, "", bJobs ? "Get-Jobs (monitor)" : "Get-Printer-Attributes (monitor)");
                              {
                                  std::lock_guard<std::mutex> lock(m_mutex);
                                  // Erases one entry by its position; erasing by value would also
                                  // remove another request that went out at the same moment.
                                  m_monitorWaiting.erase(m_monitorWaiting.find(dAt));
                              }
                              *pDone = true;
                          }),
                          pDone});
        // The askers that have their answer are joined as the run goes.
        for (auto it = askers.begin(); it != askers.end();) {
            if (*it->pDone) {
                it->thread.join();
                it = askers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Requests still waiting are waited for, so the end of the run can take as long as their time
    // limit.
    for (Asker& asker : askers) asker.thread.join();
}

void Bench::SampleServer() {
    while (!m_bStopAll) {
        Sample sample;
        sample.dAt = Now();
        sample.nRssKib = soak::ResidentKib(m_nServerPid);
        sample.nThreads = ThreadCount(m_nServerPid);
        sample.nChildren = static_cast<int>(soak::ChildrenOf(m_nServerPid).size());
        // On Linux the main thread's id is the process id.
        sample.dMainCpu = ThreadCpuSeconds(m_nServerPid, m_nServerPid);
        std::unique_lock<std::mutex> lock(m_mutex);
        sample.nOpenJobs = m_nOpen;
        sample.nEnded = m_nEnded;
        m_samples.push_back(sample);
        m_changed.wait_for(lock, std::chrono::duration<double>(kSamplePeriod), [this] { return m_bStopAll.load(); });
    }
}

// While a monitor's answer waits longer than dStackAfterMs: every server thread's backtrace
// (gdb stops the server meanwhile; answers over that time are left out of the figures).
void Bench::WatchForSlowAnswers() {
    const std::string folder = m_settings.stackFolder.empty() ? m_work + "/stacks" : m_settings.stackFolder;
    std::filesystem::create_directories(folder);
    int nTaken = 0;
    // Far enough back that the first slow answer can be sampled at once.
    double dLast = -kStackSpacing;
    while (!m_bStopAll && nTaken < m_settings.nStackSamples) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            double dSince = -1;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // The set is ordered by time, so its first entry is the request that has waited
                // longest.
                if (!m_monitorWaiting.empty()) dSince = *m_monitorWaiting.begin();
            }
            const double dWaited = dSince < 0 ? 0 : (Now() - dSince) * 1000;
            // Nothing is sampled once the clients have stopped sending, nor within kStackSpacing
            // of the end of the last gdb run.
            if (dWaited < m_settings.dStackAfterMs || Now() - dLast < kStackSpacing || m_bStopLoad) continue;
            const double dFrom = Now();
            const ProcessResult gdb =
                RunProcess("/usr/bin/timeout", {"60", "gdb", "-p", std::to_string(m_nServerPid), "-batch", "-ex", "thread apply all bt"});
            dLast = Now();
            char szHeader[160];
            std::snprintf(szHeader, sizeof(szHeader), "a monitor's request waiting %.0f ms, %.1f s into the run\n", dWaited, dFrom);
            const std::string path = folder + "/stack-" + std::to_string(++nTaken) + ".txt";
            testing_support::WriteFile(path, szHeader + gdb.out + gdb.err);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_freezes.emplace_back(dFrom, dLast);
            m_stackFiles += " " + path;
        }
    }
}

// Whether the server has ended by itself (reported once; the clients then stop).
bool Bench::ServerGone() {
    if (m_bServerGone) return true;
    if (m_server->Running()) return false;
    // Several clients and trackers may notice at once; the exchange leaves the report to one of
    // them. m_bStopAll stays as it is, for Run to set on its usual way out.
    if (!m_bServerGone.exchange(true)) {
        Fail("the server ended during the run, " + std::to_string(static_cast<int>(Now())) + " s into it (its log goes with the work folder)");
        m_bStopLoad = true;
        m_changed.notify_all();
    }
    return true;
}

// Waits until every job sent so far is final, or dUntil; a job still open then is a failure.
void Bench::WaitForEveryJob(size_t nEnd, double dUntil) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_nOpen counts all open jobs, not just those below nEnd, so this is called after RunJobs,
    // when no client adds to it. A limit already past still checks the count once.
    m_changed.wait_for(lock, std::chrono::duration<double>(std::max(0.0, dUntil - Now())),
                       [this] { return m_nOpen == 0 || m_bServerGone; });
    if (m_bServerGone) return;  // its jobs will not end
    for (size_t i = 0; i < nEnd; ++i) {
        const JobRecord& job = m_jobs[i];
        if (!job.bSent || job.bFinal) continue;
        const Printer& printer = m_printers[job.nPrinter];
        char szWhat[256];
        std::snprintf(szWhat, sizeof(szWhat), "%s (%s job %d, %s, %s printer%s) is not final %.0f s after its submission", job.name.c_str(),
                      printer.name.c_str(), job.nId, m_documents[job.nDocument].label.c_str(), KindName(printer.kind),
                      job.dCancelSent >= 0 ? ", cancelled" : "", Now() - job.dSubmitted);
        // The text is complete by now, so the mutex can be freed for Fail; the loop goes on by
        // index, which stays valid.
        lock.unlock();
        Fail(szWhat);
        lock.lock();
    }
}

}  // namespace print_server
