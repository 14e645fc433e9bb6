// The print server benchmark's checks after the run: every job's end state, the server's
// children and its end, and every printer's streams read back (the soak's readers).
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tests/support/stream_readback.h"
#include "tests/tools/print_server/print_server.h"
#include "tests/tools/soak/soak_streams.h"
#include "tests/tools/soak/soak_system.h"

namespace print_server {

using printer_app_test::PageColours;
using printer_app_test::ReadBack;
using testing_support::FilesWithPrefix;
using testing_support::ReadFile;

namespace {

// The failure text in CheckAfterRun spells this limit out as 10 s, so the two change together.
constexpr double kStopSeconds = 10;
constexpr unsigned kReaders = 6;  // printers read back at once (a kc350 page inflates to 100 MB)

// One job's stream on one connection, read back.
struct StreamFound {
    std::string job, file;
    size_t nPrinter = 0;
    bool bWhole = false;    // header, pages and a trailer naming the job
    bool bInOrder = false;  // or, as a cancel leaves it, whole pages or a page ended by padding
    // Taken from the reading that succeeded: the strict one, or the one for cancelled jobs when
    // that took its place.
    size_t nPages = 0;
    std::string colours, error;
};

// Reads the stream strictly first, as a completed job must leave it, and on failure again by the
// looser rule for a cancelled job. It does not know how the job ended: CheckStreams picks the flag
// that counts by the job's state.
StreamFound ReadStream(const std::string& job, const std::string& file, size_t nPrinter, const std::string& bytes) {
    StreamFound found{job, file, nPrinter};
    const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(bytes);
    ReadBack readBack;
    // Set beforehand because a failed split skips ReadPages, and the reason would otherwise be
    // lost.
    readBack.error = parts.error;
    if (parts.bValid && soak::ReadPages(parts.raster, &readBack)) {
        // The closing quote is part of the search, so a job named a-1 is not satisfied by the
        // trailer of a-10.
        found.bWhole = parts.trailer.find("EOJ NAME=\"" + job + "\"") != std::string::npos;
        if (!found.bWhole) found.error = "no trailer naming the job";
    } else {
        found.error = readBack.error;
    }
    if (!found.bWhole) {
        const testing_support::PrinterStream cancelled = testing_support::SplitStreamOfCancelledJob(bytes);
        ReadBack inOrder;
        found.bInOrder = cancelled.bValid && soak::ReadPages(cancelled.raster, &inOrder);
        // Replaced only on success, so a stream that fails both readings keeps the pages of the
        // first for the report.
        if (found.bInOrder) readBack = inOrder;
    }
    found.nPages = readBack.pages.size();
    found.colours = PageColours(readBack);
    return found;
}

}  // namespace

// Runs after Run has joined its helpers, so the job records are read without the lock. It ends the
// server, and CheckStreams depends on that: the emulators save their last connections when the
// server closes them.
void Bench::CheckAfterRun() {
    if (m_bServerGone) return;  // reported: nothing of it to look at
    for (const JobRecord& job : m_jobs) {
        if (!job.bSent || !job.bFinal) continue;  // reported as it happened
        const Printer& printer = m_printers[job.nPrinter];
        const std::string what = job.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " + m_documents[job.nDocument].label +
                                 ", " + KindName(printer.kind) + " printer)";
        const std::string state = ippEnumString("job-state", static_cast<int>(job.state));
        // Both halves are needed: cancelStatus starts as IPP_STATUS_OK, so by itself it would make
        // a job that had no Cancel-Job look like one with an accepted cancel. A refused or
        // unanswered cancel leaves the job under the rule for uncancelled ones.
        const bool bCancelAccepted = job.dCancelSent >= 0 && job.cancelStatus == IPP_STATUS_OK;
        if (bCancelAccepted && job.state != IPP_JSTATE_CANCELED) {
            Fail(what + " ended " + state + " after an accepted Cancel-Job: " + job.message);
        } else if (!bCancelAccepted && printer.Live() && job.state != IPP_JSTATE_COMPLETED) {
            Fail(what + " ended " + state + " on a live printer: " + job.message);
        } else if (!printer.Live() && job.state == IPP_JSTATE_COMPLETED) {
            Fail(what + " completed on a dead printer");
        }
    }
    // A final job has ended its printfilter and Ghostscript; a little wait for the last reaped.
    const double dSince = Now();
    while (!soak::ChildrenOf(m_nServerPid).empty() && Now() - dSince < 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Asked again after the wait, and before SIGTERM, while the children still have the server as
    // their parent.
    for (int nChild : soak::ChildrenOf(m_nServerPid)) {
        Fail("a child process is left after the run: " + std::to_string(nChild) + " " + soak::CommandLine(nChild));
    }
    // Its end closes the printer connections, and each emulator saves what it got.
    kill(m_nServerPid, SIGTERM);
    const double dStop = Now();
    while (m_server->Running() && Now() - dStop < kStopSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (m_server->Running()) {
        Fail("the server did not end within 10 s of SIGTERM");
        // The children go first: once the server is dead they get another parent and can no longer
        // be found through its pid.
        for (int nChild : soak::ChildrenOf(m_nServerPid)) kill(nChild, SIGKILL);
        m_server->Kill();
    } else {
        m_server->Stop();
    }
    for (const Printer& printer : m_printers) {
        if (!printer.Live()) continue;
        // Each live printer has 30 s of its own, counted from here. A connection still open may
        // not be saved in full yet, and CheckStreams would then read an unfinished file.
        const double dClose = Now();
        while (soak::ConnectionsOf(printer.nPort).nPrinterSide > 0 && Now() - dClose < 30) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (soak::ConnectionsOf(printer.nPort).nPrinterSide > 0) Fail("printer " + printer.name + " still has connections 30 s after the server ended");
    }
}

// Works in two steps: reader threads cut the saved connections into one stream per job, then, with
// the readers joined, each job's state is held against the streams that carry its name.
void Bench::CheckStreams() {
    if (m_bServerGone) return;
    std::vector<StreamFound> found;
    std::mutex foundMutex;
    std::atomic<size_t> next{0};
    const auto reader = [&] {
        // The shared counter gives each printer to one reader. With 50 printers and 6 readers it
        // ends at 56, as each reader takes one number past the end before it stops.
        for (size_t nPrinter = next++; nPrinter < m_printers.size(); nPrinter = next++) {
            const Printer& printer = m_printers[nPrinter];
            if (!printer.Live()) continue;
            for (const std::string& name : FilesWithPrefix(printer.dir, "job-")) {
                if (name.ends_with(".part")) Fail("connection " + printer.name + "/" + name + " did not end with the server");
                if (!name.ends_with(".prn")) continue;
                const std::string bytes = ReadFile(printer.dir + "/" + name);
                size_t nAt = bytes.find(soak::kJobStart);
                // An empty connection passes. Without any job start nAt is npos, and the minimum
                // below reports the whole size: 300 for a 300-byte file, but 12 when the first
                // start is at byte 12.
                if (nAt != 0 && !bytes.empty()) {
                    Fail("connection " + printer.name + "/" + name + " begins with " + std::to_string(std::min(nAt, bytes.size())) +
                         " bytes of no job's stream");
                }
                while (nAt != std::string::npos) {
                    // A connection may carry several jobs one after another. With starts at 0 and
                    // 5000 in 9000 bytes, the segments are bytes 0 to 4999 and 5000 to 8999; the
                    // search begins one byte on so as not to find the same start again.
                    const size_t nNext = bytes.find(soak::kJobStart, nAt + 1);
                    const std::string segment = bytes.substr(nAt, nNext == std::string::npos ? std::string::npos : nNext - nAt);
                    const std::string job = soak::JobNameOf(segment);
                    if (job.empty()) {
                        Fail("a stream in " + printer.name + "/" + name + " has no job name");
                    } else {
                        StreamFound stream = ReadStream(job, printer.name + "/" + name, nPrinter, segment);
                        // Locked after the slow reading, so that readers wait for each other just
                        // for the append.
                        std::lock_guard<std::mutex> lock(foundMutex);
                        found.push_back(std::move(stream));
                    }
                    nAt = nNext;
                }
            }
        }
    };
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < kReaders; ++i) readers.emplace_back(reader);
    for (std::thread& thread : readers) thread.join();

    // Holds pointers into found, which must not grow from here on.
    std::map<std::string, std::vector<const StreamFound*>> byJob;
    for (const StreamFound& stream : found) byJob[stream.job].push_back(&stream);
    std::map<std::string, const JobRecord*> byName;
    for (const JobRecord& job : m_jobs) byName[job.name] = &job;
    for (const auto& [name, list] : byJob) {
        if (byName.count(name) == 0) Fail("a stream in " + list.front()->file + " names an unknown job: " + name);
    }
    // "never reads" takes a connection per job at most (it keeps them, unread).
    for (size_t n = 0; n < m_printers.size(); ++n) {
        if (m_printers[n].kind != Kind::kNoRead) continue;
        const size_t nConnections = FilesWithPrefix(m_printers[n].dir, "job-").size();
        // A job has an id once its Print-Job was accepted; a refused one keeps 0 and allows no
        // connection.
        const size_t nJobs = static_cast<size_t>(std::count_if(m_jobs.begin(), m_jobs.end(), [n](const JobRecord& job) { return job.nPrinter == n && job.nId > 0; }));
        m_counts["connections held unread by the printers that never read"] += static_cast<int>(nConnections);
        if (nConnections > nJobs) Fail(m_printers[n].name + " (never reads) got " + std::to_string(nConnections) + " connections for " + std::to_string(nJobs) + " jobs");
    }
    for (const JobRecord& job : m_jobs) {
        if (!job.bFinal) continue;
        const Printer& printer = m_printers[job.nPrinter];
        const Document& document = m_documents[job.nDocument];
        const std::string what = job.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " + document.label + ")";
        const auto at = byJob.find(job.name);
        // A job without any stream gets an empty list here, and its state decides below whether
        // that is a failure.
        const std::vector<const StreamFound*> list = at == byJob.end() ? std::vector<const StreamFound*>{} : at->second;
        // Holds for every final state: a stream sent twice is a failure even for a cancelled job.
        // Leaving the loop turn here keeps it to one failure per job.
        if (list.size() > 1) {
            std::string files;
            for (const StreamFound* pStream : list) files += " " + pStream->file;
            Fail(what + " reached a printer " + std::to_string(list.size()) + " times:" + files);
            continue;
        }
        if (!list.empty() && list.front()->nPrinter != job.nPrinter) {
            Fail(what + " reached printer " + m_printers[list.front()->nPrinter].name + " (" + list.front()->file + ")");
            continue;
        }
        // A completed job needs its stream whole, with the planned number of pages. Their colours
        // are compared too, unless the document's plan gives none.
        if (job.state == IPP_JSTATE_COMPLETED) {
            if (list.empty()) {
                Fail(what + " completed, and its printer got no stream of it");
            } else if (!list.front()->bWhole) {
                Fail(what + " completed, but its stream in " + list.front()->file + " does not read back whole: " + list.front()->error);
            } else if (list.front()->nPages != static_cast<size_t>(document.file.nPages) ||
                       (!document.file.colours.empty() && list.front()->colours != document.file.colours)) {
                Fail(what + " completed with pages " + list.front()->colours + " in " + list.front()->file + "; sent: " + document.file.colours);
            } else {
                ++m_counts["completed streams read back whole, pages as sent"];
            }
        } else if (job.state == IPP_JSTATE_CANCELED && printer.Live()) {
            if (list.empty()) {
                ++m_counts["cancelled jobs of which the printer got nothing"];
            } else if (document.bReady) {
                // Counted without a look at how it ends, since the order rule below is for streams
                // the server makes itself.
                ++m_counts["cancelled printer-ready jobs with a stream at the printer (copied as they are)"];
            } else if (!list.front()->bWhole && !list.front()->bInOrder) {
                // A whole stream passes as well: the cancel may have come when everything was
                // already sent. Of a three-page document two pages are fine, and four are a
                // failure.
                Fail(what + " was cancelled, and its stream in " + list.front()->file + " is not in order: " + list.front()->error);
            } else if (list.front()->nPages > static_cast<size_t>(document.file.nPages)) {
                Fail(what + " was cancelled, and its stream in " + list.front()->file + " has " + std::to_string(list.front()->nPages) + " pages");
            } else {
                ++m_counts["cancelled streams that end in order"];
            }
        }
    }
}

}  // namespace print_server
