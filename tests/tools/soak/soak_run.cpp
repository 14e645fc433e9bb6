// The soak's run: eight clients sending the plan's jobs and cancelling them at their moments,
// and a monitor that asks the server for its printers all along.
#include "tests/tools/soak/soak.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tests/tools/soak/soak_system.h"

namespace soak {

using printer_app_test::IppPtr;

// Sends the planned jobs in two phases, a warm-up and then the rest, and reads the server's
// resident memory between them. In each phase the client threads draw job indexes from one atomic
// counter and carry each job through Print-Job, an optional wait and Cancel-Job, and polling until
// it ends. Meanwhile a monitor thread queries the printers in turn. Setting m_bStop winds down the
// loops of both kinds of thread, and m_mutex guards the list of printers given up. The monitor
// must outlast both phases, so it is joined last.
void Soak::Run() {
    m_dSetUpSeconds = SecondsSince(m_start);
    // The clock starts again here, so the time limit and the run time leave out the set-up. It has
    // to happen before any thread starts, because they all read m_start.
    m_start = Clock::now();
    // With fewer jobs than kWarmupJobs the warm-up takes them all, and the second phase gets an
    // empty range that its clients leave at once.
    const size_t nWarmup = std::min<size_t>(kWarmupJobs, m_jobs.size());
    std::thread monitor([this] { Monitor(); });
    RunPhase(0, nWarmup);
    // RunPhase has joined its clients, so none of them is sending while the memory is read. A
    // stopped run records no warm figure.
    if (!m_bStop) {
        m_nRssWarm = ResidentKib(m_nServerPid);
        std::printf("[soak] warm-up of %zu jobs done in %.1f s, server RSS %ld KiB\n", nWarmup, SecondsSince(m_start), m_nRssWarm);
        std::fflush(stdout);
    }
    RunPhase(nWarmup, m_jobs.size());
    m_dRunSeconds = SecondsSince(m_start);
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the store and the notify
        // could fall between the monitor's test of the flag and its sleep, and the join would wait
        // out the rest of kMonitorPeriod.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    monitor.join();
}

// Runs the jobs from nBegin up to but not including nEnd. The counter lives on this stack and the
// clients hold a reference to it, so they must be joined before the return.
void Soak::RunPhase(size_t nBegin, size_t nEnd) {
    std::atomic<size_t> next{nBegin};
    std::vector<std::thread> clients;
    for (int nClient = 1; nClient <= kClients; ++nClient) clients.emplace_back([this, nClient, &next, nEnd] { RunClient(nClient, next, nEnd); });
    for (std::thread& client : clients) client.join();
}

void Soak::RunClient(int nClient, std::atomic<size_t>& next, size_t nEnd) {
    // The post-increment hands every index to exactly one client. Each client overshoots once:
    // with nEnd 20 and 8 clients, a phase that is not stopped leaves the counter at 28.
    for (size_t i = next++; i < nEnd && !m_bStop; i = next++) {
        if (SecondsSince(m_start) > m_dTimeLimit) {
            Fail("the run took longer than its limit of " + std::to_string(static_cast<int>(m_dTimeLimit)) + " s (--seconds)");
            Diagnose("the run is over its time limit");
            m_bStop = true;
            return;
        }
        JobRecord& job = m_jobs[i];
        {
            // WaitForEnd sets these flags from other client threads. A job skipped here keeps bRan
            // as it was and is not counted in m_nDone, and no more time is spent on a printer that
            // already missed a bound.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_givenUp[job.plan.nPrinter]) continue;
        }
        RunJob(nClient, job);
        // The value of this very increment is kept, so each count belongs to one client and each
        // tenth is reported once: with 1000 jobs, at 100, 200 and so on. The minimum of 500 also
        // keeps the divisor above zero.
        const size_t nDone = ++m_nDone;
        if (m_jobs.size() >= 500 && nDone % (m_jobs.size() / 10) == 0) {
            std::printf("[soak] %zu of %zu jobs, %.0f s, server RSS %ld KiB\n", nDone, m_jobs.size(), SecondsSince(m_start),
                        ResidentKib(m_nServerPid));
            std::fflush(stdout);
        }
    }
}

// Only the client that drew the job's index writes its record, so the fields need no lock. The
// early returns leave bFinal untouched; only WaitForEnd sets it.
void Soak::RunJob(int nClient, JobRecord& job) {
    const Printer& printer = m_printers[job.plan.nPrinter];
    const Document& document = m_documents[job.plan.nDocument];
    job.nClient = nClient;
    job.bRan = true;
    // Each call builds a new request, since the pointer is handed to Request and not used here
    // again; a retry cannot reuse the last one.
    const auto printJob = [&] {
        ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(printer.name).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.plan.name.c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, document.format.c_str());
        // print-scaling is a job attribute, so it goes into the job group, which follows the
        // operation attributes.
        if (document.bFill) ippAddString(pRequest, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-scaling", nullptr, "fill");
        return Request(pRequest, "/ipp/print/" + printer.name, document.path, kRequestSeconds,
                       "client " + std::to_string(nClient) + ": Print-Job " + job.plan.name + " to " + printer.name);
    };
    // Taken once, before the first attempt: the time spent on busy retries counts towards
    // kJobSeconds and the later bounds.
    job.submitted = Clock::now();
    // Wall time is kept as well because ModificationTime returns the same clock's time points, so
    // the two can be compared.
    job.submittedWall = std::chrono::system_clock::now();
    IppPtr pResponse;
    // A printer still busy after kJobSeconds leaves the loop with its busy answer, which the
    // status check further down reports as a refusal.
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
    // The success codes run up to IPP_STATUS_OK_EVENTS_COMPLETE, so an answer that merely ignored
    // or substituted an attribute still passes. Without a job-id the job could be neither polled
    // nor cancelled.
    if (ippGetStatusCode(pResponse.get()) > IPP_STATUS_OK_EVENTS_COMPLETE || pId == nullptr) {
        Fail(job.plan.name + " (" + document.format + " to " + printer.name + ") refused: " + ippErrorString(ippGetStatusCode(pResponse.get())));
        return;
    }
    job.nId = ippGetInteger(pId, 0);
    // Seconds from submission to an accepted cancel; negative means there was none.
    double dCancelledAt = -1;
    if (job.plan.moment != Moment::kNone && WaitForMoment(job, nClient)) {
        // Set before the request goes out, so a cancel that gets no answer is still recorded as
        // sent.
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
        // Only a plain OK starts the shorter bound. If the job had already ended, or the cancel
        // was refused, WaitForEnd works with the full kJobSeconds.
        if (job.cancelStatus == IPP_STATUS_OK) dCancelledAt = SecondsSince(job.submitted);
        else if (job.cancelStatus != IPP_STATUS_ERROR_NOT_POSSIBLE)  // the job had ended: fine
            Fail("Cancel-Job of " + job.plan.name + " answered " + ippErrorString(job.cancelStatus));
    }
    WaitForEnd(job, nClient, dCancelledAt);
}

// Waits for the plan's moment to cancel; false when the job ended first or the run stops.
bool Soak::WaitForMoment(JobRecord& job, int nClient) {
    const int nPort = m_printers[job.plan.nPrinter].nPort;
    // No real queue length is negative, so the first reading always counts as a change and starts
    // the timer.
    long nQueued = -1;
    Clock::time_point queuedSince = Clock::now();
    // Running out of kJobSeconds leaves the loop just as reaching the moment does: the cancel is
    // then sent all the same.
    while (!m_bStop && SecondsSince(job.submitted) < kJobSeconds) {
        // This moment needs no state query, which would only give the job time to start.
        if (job.plan.moment == Moment::kBeforeStart) break;
        // The final states canceled, aborted and completed have the highest numbers in IPP, so one
        // comparison covers them.
        if (!FetchState(job, nClient) || job.state >= IPP_JSTATE_CANCELED) return false;
        const bool bProcessing = job.state == IPP_JSTATE_PROCESSING;
        if (job.plan.moment == Moment::kWhileRendering && bProcessing) break;
        if (job.plan.moment == Moment::kWhileSending && bProcessing && JobAtPrinter(job)) break;
        if (job.plan.moment == Moment::kWhileBlocked && bProcessing) {
            // Blocked means that the unsent bytes stand still, not just that there are many.
            // Readings of 100000 and then 200000 restart the timer; if 200000 then holds for 0.2 s
            // and is at least kBlockedQueue, the moment has come.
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

// Polls until the job is final, its state cannot be fetched, the run stops or the bound passes. A
// missed bound also gives up the printer for the jobs still to come.
void Soak::WaitForEnd(JobRecord& job, int nClient, double dCancelledAt) {
    // Both bounds count from submission. If kJobSeconds were 60 and kCancelSeconds 10, a cancel
    // accepted at 5 s would give 15 s, and one accepted at 55 s would give 60 s, not 65.
    const double dBound = dCancelledAt >= 0 ? std::min(kJobSeconds, dCancelledAt + kCancelSeconds) : kJobSeconds;
    while (!m_bStop) {
        if (!FetchState(job, nClient)) return;
        if (job.state >= IPP_JSTATE_CANCELED) {
            job.bFinal = true;
            job.endedWall = std::chrono::system_clock::now();
            job.dSeconds = SecondsSince(job.submitted);
            return;
        }
        // Tested after the state, so a job found final at the last poll passes even when that poll
        // came late.
        if (SecondsSince(job.submitted) > dBound) {
            const Printer& printer = m_printers[job.plan.nPrinter];
            char szWhat[512];
            // The temporary string built around job.message lives until the end of this full
            // expression, so its c_str() stays valid for the whole call.
            std::snprintf(szWhat, sizeof(szWhat), "%s (%s job %d, %s, cancel %s) is still %s%s %.1f s after %s", job.plan.name.c_str(),
                          printer.name.c_str(), job.nId, m_documents[job.plan.nDocument].format.c_str(), MomentName(job.plan.moment),
                          ippEnumString("job-state", static_cast<int>(job.state)), job.message.empty() ? "" : (" (" + job.message + ")").c_str(),
                          dCancelledAt >= 0 ? SecondsSince(job.submitted) - dCancelledAt : SecondsSince(job.submitted),
                          dCancelledAt >= 0 ? "an accepted Cancel-Job" : "its submission");
            Fail(szWhat);
            Diagnose(std::string("a job missed its bound on printer ") + printer.name);
            // Locked for the flag alone and not across Fail and Diagnose, since RunClient and
            // Monitor take the same mutex.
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
            // True means the run is stopping, false that a full period has passed, so the first
            // query comes one period after the start.
            if (m_wake.wait_for(lock, kMonitorPeriod, [this] { return m_bStop.load(); })) return;
        }
        // n also advances when a round is dropped, so the turn always moves on: with 3 printers
        // the order is 0, 1, 2, 0.
        const std::string& name = m_printers[n % m_printers.size()].name;
        const auto ask = [&](double dSeconds) {
            ipp_t* pRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(name).c_str());
            // The count of 3 must match the length of kAttributes.
            ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
            IppPtr pResponse = Request(pRequest, "/ipp/print/" + name, "", dSeconds, "monitor: Get-Printer-Attributes " + name);
            return pResponse && ippGetStatusCode(pResponse.get()) == IPP_STATUS_OK;
        };
        // Read before the query, for comparison afterwards. An odd number means the server was
        // already held, a changed one that a hold began or ended meanwhile: 4 then 4 counts, while
        // 4 then 5, 4 then 6 or 5 then 5 is dropped.
        const int nFreezes = m_nFreezes;
        const Clock::time_point start = Clock::now();
        const bool bAnswered = ask(kAnswerSeconds);
        const long nMs = static_cast<long>(SecondsSince(start) * 1000);
        if (nFreezes % 2 != 0 || m_nFreezes != nFreezes) continue;  // gdb held the server meanwhile
        // Counted only after the check for freezes, so a query that gdb held up changes neither
        // the count nor the worst time.
        ++m_nMonitorAsks;
        if (nMs > m_nMonitorWorstMs) m_nMonitorWorstMs = nMs;
        if (m_bStop) return;
        // An answer that came but came late fails too. The time is cut to whole milliseconds, so
        // with a limit of 1 s an answer after 1000.7 ms still passes.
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

}  // namespace soak
