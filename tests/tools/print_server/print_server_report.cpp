// The print server benchmark's figures: answer times per operation, jobs per minute overall and
// per third of the run, job times, and the server's memory and threads over time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tests/tools/print_server/print_server.h"

namespace print_server {

namespace {

// Takes KiB: 2048 gives 2.0.
double Mib(long nKib) { return static_cast<double>(nKib) / 1024.0; }

constexpr int kSeriesRows = 24;  // the memory and threads over time, at most this many rows

// Count, percentiles and maximum of one set of values, in the unit of those values. The zeros stay
// when the set is empty, so a reader must look at nCount to tell "no values" from "took no time".
struct Spread {
    size_t nCount = 0;
    double dP50 = 0, dP90 = 0, dP99 = 0, dMax = 0;
};

// Takes the values by copy because it sorts them; the caller's order is untouched.
Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    spread.nCount = values.size();
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    // The index is the share of the count, rounded down and capped at the last element. With 10
    // values p50 is index 5, the sixth smallest, while p90 and p99 are both index 9, the maximum;
    // small sets therefore show the same figure in several columns.
    const auto at = [&](double dShare) { return values[std::min(values.size() - 1, static_cast<size_t>(dShare * static_cast<double>(values.size())))]; };
    spread.dP50 = at(0.50), spread.dP90 = at(0.90), spread.dP99 = at(0.99), spread.dMax = values.back();
    return spread;
}

}  // namespace

// Computes every figure from what the run recorded and prints it, changing nothing. It holds
// m_mutex from start to end so that the records cannot move under the loops and pointers below; a
// caller must not hold that mutex already. The load's time window and the two helpers defined
// first, frozen and answers, decide which answers count, and the tables further down are built on
// them.
void Bench::Report() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The end is put at least 1 ms after the start, so that the rates and thirds below never
    // divide by zero, even if the load ended at once.
    const double dFrom = m_dLoadStart, dTo = std::max(m_dLoadEnd, m_dLoadStart + 1e-3);
    // True when the request's time overlaps a stop of the server, as its answer would then measure
    // the stop. dAt is in seconds and dMs in milliseconds. With a stop from 10.0 to 12.0, a
    // request sent at 9.5 that took 800 ms ends at 10.3 and is left out; one that took 400 ms ends
    // at 9.9 and stays.
    const auto frozen = [this](const Timing& timing) {
        return std::any_of(m_freezes.begin(), m_freezes.end(),
                           [&](const auto& freeze) { return timing.dAt < freeze.second && timing.dAt + timing.dMs / 1000 > freeze.first; });
    };
    // Answers to requests sent within [dBegin, dEnd), of the operations whose name begins with prefix.
    const auto answers = [&](const std::string& prefix, double dBegin, double dEnd) {
        std::vector<double> values;
        for (const auto& [op, timings] : m_timings) {
            // A prefix lets one call gather several operations: "Print-Job" takes in the entries
            // of the separate formats.
            if (!op.starts_with(prefix)) continue;
            for (const Timing& timing : timings) {
                // The end is exclusive, so a request sent exactly on the border of two thirds is
                // counted in the later one and not twice.
                if (timing.dAt >= dBegin && timing.dAt < dEnd && !frozen(timing)) values.push_back(timing.dMs);
            }
        }
        return values;
    };

    // Indexed by the printer kind's numeric value and printed below as fast, slow, never read and
    // refuse, so the enum must keep that order and have no fifth value.
    int nKinds[4] = {0, 0, 0, 0}, nKc350 = 0;
    for (const Printer& printer : m_printers) {
        ++nKinds[static_cast<int>(printer.kind)];
        nKc350 += printer.model == "kc350" ? 1 : 0;
    }
    std::string env;
    // Each pair brings its own leading space, because the format string below has none after
    // "environment:".
    for (const auto& [name, value] : m_settings.serverEnv) env += " " + name + "=" + value;
    std::printf("[bench] seed %llu: %zu printers (%d fast, %d slow at %s bytes:ms, %d never read, %d refuse; %d kc350, the others kctiny), "
                "%d clients, %d jobs (%s), at most %d in flight, %d %% cancelled\n",
                m_settings.nSeed, m_printers.size(), nKinds[0], nKinds[1], m_settings.slowRate.c_str(), nKinds[2], nKinds[3], nKc350,
                m_settings.nClients, m_settings.nJobs, m_settings.mix == Mix::kReady ? "printer-ready and PWG raster" : "PDF, JPEG, PNG, PWG raster, printer-ready",
                m_settings.nInFlight, m_settings.nCancelPercent);
    std::printf("[bench] server on CPUs %s, load on CPUs %s, server environment:%s\n", m_settings.serverCores.empty() ? "(any)" : m_settings.serverCores.c_str(),
                m_settings.loadCores.empty() ? "(any)" : m_settings.loadCores.c_str(), env.empty() ? " (as the bench's)" : env.c_str());
    std::printf("[bench] set-up %.1f s, warm-up %.1f s (%zu jobs), load %.1f s, idle after %.1f s\n", m_dSetUpSeconds, m_dWarmupSeconds,
                m_nWarmupJobs, dTo - dFrom, m_dAfterEnd - dTo);
    // Cuts the text before its third space, which leaves the three averages: "0.50 0.40 0.30 2/300
    // 41" becomes "0.50 0.40 0.30".
    const auto firstWords = [](const std::string& text) { return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1)); };
    std::printf("[bench] the machine's load average (1, 5, 15 min) as the load began: %s; as it ended: %s (%ld CPUs)\n",
                firstWords(m_loadAtStart).c_str(), firstWords(m_loadAtEnd).c_str(), sysconf(_SC_NPROCESSORS_ONLN));

    // Jobs by end state and printer.
    std::map<std::string, int> byState;
    std::vector<double> completedSeconds, cancelledSeconds, cancelToEnd, seenLag;
    size_t nLoadEnded = 0;
    int nBusy = 0;
    // The warm-up jobs stand first in m_jobs; starting behind them keeps them out of the job
    // figures.
    for (size_t i = m_nWarmupJobs; i < m_jobs.size(); ++i) {
        const JobRecord& job = m_jobs[i];
        // Added before the test for a final state, so that busy answers to jobs that never ended
        // count too.
        nBusy += job.nBusy;
        const std::string kind = KindName(m_printers[job.nPrinter].kind);
        // The key joins printer kind, document and end state, and the map sorts by it, so the rows
        // of one printer kind come out together. A job that was sent but has no final state is
        // listed as "not final".
        byState[kind + " printers, " + m_documents[job.nDocument].label + ": " +
                (!job.bSent ? "not sent" : job.bFinal ? ippEnumString("job-state", static_cast<int>(job.state)) : "not final")]++;
        // The rest needs an end time, which a job without a final state does not have.
        if (!job.bFinal) continue;
        ++nLoadEnded;
        // Any final state other than completed lands in the second list, so aborted jobs share it
        // with cancelled ones.
        if (job.state == IPP_JSTATE_COMPLETED) completedSeconds.push_back(job.dEnded - job.dSubmitted);
        else cancelledSeconds.push_back(job.dEnded - job.dSubmitted);
        // A negative dCancelSent means that no cancel was sent, and a refused cancel is left out.
        // The end time is coarse and may fall before the sending: an end at 20.0 with a cancel at
        // 20.3 counts as 0 rather than -0.3.
        if (job.dCancelSent >= 0 && job.cancelStatus == IPP_STATUS_OK) cancelToEnd.push_back(std::max(0.0, job.dEnded - job.dCancelSent));
        seenLag.push_back(job.dSeen - job.dEnded);
    }
    std::printf("[bench] jobs by printer, document and end:\n");
    for (const auto& [what, n] : byState) std::printf("[bench]   %-60s %5d\n", what.c_str(), n);

    std::printf("[bench] answer times over the load, ms (requests sent from %.1f to %.1f s):\n", dFrom, dTo);
    std::printf("[bench] | operation | answers | p50 | p99 | max |\n[bench] |---|---:|---:|---:|---:|\n");
    const auto row = [&](const std::string& label, const std::vector<double>& values) {
        const Spread spread = SpreadOf(values);
        std::printf("[bench] | %s | %zu | %.1f | %.1f | %.1f |\n", label.c_str(), spread.nCount, spread.dP50, spread.dP99, spread.dMax);
    };
    // These rows and the Print-Job total are printed even without answers, with a count of 0,
    // whereas the loop below leaves out operations that have none.
    for (const char* op : {"Get-Printer-Attributes (monitor)", "Get-Jobs (monitor)"}) row(op, answers(op, dFrom, dTo));
    row("Print-Job, every format", answers("Print-Job", dFrom, dTo));
    for (const auto& [op, timings] : m_timings) {
        // The opening parenthesis picks the entries for single formats, whose sum is the row
        // above.
        const bool bListed = op.starts_with("Print-Job (") || op.starts_with("Cancel-Job") || op.find("tracker") != std::string::npos;
        if (bListed && !answers(op, dFrom, dTo).empty()) row(op, answers(op, dFrom, dTo));
    }

    const double dMinutes = (dTo - dFrom) / 60;
    // Counts jobs that reached any final state, cancelled ones included. For example, 120 jobs in
    // 90 s are 1.5 minutes and 80 jobs/min.
    std::printf("[bench] throughput: %zu jobs ended in %.1f s: %.0f jobs/min\n", nLoadEnded, dTo - dFrom, static_cast<double>(nLoadEnded) / dMinutes);
    std::printf("[bench] | third | seconds | jobs ended | jobs/min | p90 Get-Printer-Attributes ms | p90 Get-Jobs ms | p90 Print-Job ms |\n");
    std::printf("[bench] |---|---|---:|---:|---:|---:|---:|\n");
    const char* const kThirds[] = {"first", "middle", "last"};
    for (int nThird = 0; nThird < 3; ++nThird) {
        // A load from 30 to 120 s gives 30 to 60, 60 to 90 and 90 to 120.
        const double dBegin = dFrom + (dTo - dFrom) * nThird / 3, dEnd = dFrom + (dTo - dFrom) * (nThird + 1) / 3;
        size_t nEnded = 0;
        for (size_t i = m_nWarmupJobs; i < m_jobs.size(); ++i) {
            // A job that is not final gets -1, which lies before the first third as long as the
            // load starts at 0 or later.
            const double dEnded = m_jobs[i].bFinal ? m_jobs[i].dEnded : -1;
            // The last third includes its end, so that a job ending exactly at dTo is counted; at
            // the inner borders it belongs to the later third.
            nEnded += dEnded >= dBegin && (dEnded < dEnd || (nThird == 2 && dEnded <= dEnd)) ? 1 : 0;
        }
        // Goes by when a request was sent, not when it was answered. A dash marks a third without
        // answers, which 0.0 would hide.
        const auto p90 = [&](const std::string& op) {
            const Spread spread = SpreadOf(answers(op, dBegin, dEnd));
            char szValue[32] = "-";
            if (spread.nCount > 0) std::snprintf(szValue, sizeof(szValue), "%.1f", spread.dP90);
            return std::string(szValue);
        };
        std::printf("[bench] | %s | %.0f-%.0f | %zu | %.0f | %s | %s | %s |\n", kThirds[nThird], dBegin - dFrom, dEnd - dFrom, nEnded,
                    static_cast<double>(nEnded) / ((dEnd - dBegin) / 60), p90("Get-Printer-Attributes (monitor)").c_str(),
                    p90("Get-Jobs (monitor)").c_str(), p90("Print-Job").c_str());
    }
    const auto seconds = [](const char* what, const std::vector<double>& values) {
        const Spread spread = SpreadOf(values);
        std::printf("[bench] %s: %zu jobs, p50 %.2f s, p90 %.2f s, p99 %.2f s, max %.2f s\n", what, spread.nCount, spread.dP50, spread.dP90, spread.dP99,
                    spread.dMax);
    };
    seconds("submission to completed (the server's end time, to half a second)", completedSeconds);
    seconds("submission to cancelled or aborted", cancelledSeconds);
    seconds("accepted Cancel-Job to the job's end", cancelToEnd);
    seconds("the job's end to the tracker's Get-Jobs listing it ended (its slot for a new job then free)", seenLag);
    std::printf("[bench] Print-Job answered server-error-busy and sent again: %d times; requests without an answer: %d\n", nBusy, m_nNoAnswers);

    // The server's process over time.
    long nPeak = 0;
    int nPeakThreads = 0, nPeakChildren = 0, nPeakOpen = 0;
    // The peaks are taken over all samples, including any from before or after the load.
    for (const Sample& sample : m_samples) {
        nPeak = std::max(nPeak, sample.nRssKib);
        nPeakThreads = std::max(nPeakThreads, sample.nThreads);
        nPeakChildren = std::max(nPeakChildren, sample.nChildren);
        nPeakOpen = std::max(nPeakOpen, sample.nOpenJobs);
    }
    std::printf("[bench] server RSS: %.1f MiB after the warm-up, %.1f MiB peak, %.1f MiB at the load's end, %.1f MiB %.0f s later; "
                "threads at most %d, children at most %d; jobs in flight at most %d\n",
                Mib(m_nRssWarm), Mib(nPeak), Mib(m_nRssAfterLoad), Mib(m_nRssAfterIdle), m_dAfterEnd - dTo, nPeakThreads,
                nPeakChildren, nPeakOpen);
    // The main thread's busy share over the load: while it saves the state it accepts no connection.
    const Sample* pFirst = nullptr;
    const Sample* pLast = nullptr;
    // Relies on the samples being in time order: the first one at or after dFrom and the last one
    // up to dTo enclose the stretch to measure.
    for (const Sample& sample : m_samples) {
        if (sample.dAt >= dFrom && pFirst == nullptr) pFirst = &sample;
        if (sample.dAt <= dTo) pLast = &sample;
    }
    // Two samples at different times are needed for a share; otherwise the line is left out.
    // dMainCpu is a running total in seconds, so 4 s more of it between samples at 10 and 50 s
    // makes 10 %.
    if (pFirst != nullptr && pLast != nullptr && pLast->dAt > pFirst->dAt) {
        std::printf("[bench] the server's main thread (accepts connections, saves the state) was on a CPU %.0f %% of the load's time\n",
                    100 * (pLast->dMainCpu - pFirst->dMainCpu) / (pLast->dAt - pFirst->dAt));
    }
    std::printf("[bench] | s | RSS MiB | threads | children | main thread CPU %% | jobs in flight | jobs ended |\n"
                "[bench] |---:|---:|---:|---:|---:|---:|---:|\n");
    // With fewer samples than kSeriesRows the division gives 0, and a step of 0 would keep the
    // loop from ending.
    const size_t nStep = std::max<size_t>(1, m_samples.size() / kSeriesRows);
    for (size_t i = 0; i < m_samples.size(); i += nStep) {
        const Sample& sample = m_samples[i];
        // The CPU share of a row covers the time up to the next printed row, or to the last sample
        // at the end. If the row is itself the last sample there is no such time, and the share is
        // given as 0.
        const Sample& next = m_samples[std::min(i + nStep, m_samples.size() - 1)];
        const double dBusy = next.dAt > sample.dAt ? 100 * (next.dMainCpu - sample.dMainCpu) / (next.dAt - sample.dAt) : 0;
        std::printf("[bench] | %.0f | %.1f | %d | %d | %.0f | %d | %zu |\n", sample.dAt, Mib(sample.nRssKib), sample.nThreads, sample.nChildren,
                    dBusy, sample.nOpenJobs, sample.nEnded);
    }
    for (const auto& [what, n] : m_counts) std::printf("[bench] %s: %d\n", what.c_str(), n);
    if (!m_freezes.empty()) {
        double dFrozen = 0;
        // Each entry is a pair of start and end in seconds, the same pairs that frozen tests
        // answers against.
        for (const auto& freeze : m_freezes) dFrozen += freeze.second - freeze.first;
        std::printf("[bench] %zu gdb samples of the server (%.1f s stopped; answers over those times left out):%s\n", m_freezes.size(), dFrozen,
                    m_stackFiles.c_str());
    }
    std::fflush(stdout);
}

}  // namespace print_server
