// The soak's checks after the run (every job's end, the server's children, memory, files and
// connections, every printer's streams read back), and its report.
#include "tests/tools/soak/soak.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/stream_readback.h"
#include "tests/tools/soak/soak_streams.h"
#include "tests/tools/soak/soak_system.h"

namespace soak {

using printer_app_test::PageColours;
using printer_app_test::ReadBack;
using testing_support::FilesWithPrefix;
using testing_support::ReadFile;

// Judges the soak once its jobs are over, adding what is wrong through Fail and tallies to
// m_counts. CheckAfterRun compares each job's end with its printer's fault and its cancel, looks
// at the living server's children, memory and files, then stops the server and waits for the
// printers' connections to go. CheckStreams comes after that, as it needs the printers' files
// finished, and matches the streams in them to the jobs by the job name each one carries. Both
// return at once when the server hung. Report prints the tallies, so it comes last, and
// KeepEvidence gathers the server's logs in the work folder.
void Soak::CheckAfterRun() {
    if (m_bServerHung) return;  // the server was ended: nothing of it to look at
    for (const JobRecord& job : m_jobs) {
        if (!job.bRan || job.nId == 0 || !job.bFinal) continue;  // reported as it happened
        const Printer& printer = m_printers[job.plan.nPrinter];
        const std::string what = job.plan.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " +
                                 m_documents[job.plan.nDocument].format + ", cancel " + MomentName(job.plan.moment) + ")";
        // A cancel that was sent but refused counts as none: a job that completed just before its
        // Cancel-Job arrived is judged as a plain job and passes as completed.
        const bool bCancelAccepted = job.bCancelSent && job.cancelStatus == IPP_STATUS_OK;
        // The first case that fits decides. On a printer with a fault and without an accepted
        // cancel, every final state passes, but for a completed job on a printer that never reads.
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
    // Asks again after the wait, so a child that ended within the 5 s is not reported, and each
    // one still there is a failure of its own.
    for (int nChild : ChildrenOf(nPid)) Fail("a child process is left after the run: " + std::to_string(nChild) + " " + CommandLine(nChild));
    // Read while the server still runs: after StopServer there is no process to measure.
    m_nRssAfter = ResidentKib(nPid);
    // Without a reading from the warm-up (0) there is nothing to compare with, and the check is
    // left out. Growth of exactly kRssGrowthKib still passes.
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
            // The state file may stay on both calls. A name ending in ".state.printing" does not
            // end in ".state", so it goes on to the tests below.
            if (!notFolderEntry(name) || name.ends_with(".state")) continue;
            if (!name.ends_with(".state.printing")) {
                files.push_back("spool/" + name);
            } else if (bServerEnded) {
                // Once the server has ended, the folder itself may stay but no note in it. Before
                // that its notes are not looked at, since they may wait for the next save.
                for (const std::string& note : FilesWithPrefix(m_server->spoolFolder() + "/" + name, "")) {
                    if (notFolderEntry(note)) files.push_back("spool/" + name + "/" + note);
                }
            }
        }
        for (const std::string& name : FilesWithPrefix(m_server->tempFolder(), "")) {
            if (!notFolderEntry(name)) continue;
            // While the server runs, its own folder is allowed and only looked into. After its end
            // the same folder is itself a left file, and is reported by its name without a look
            // inside.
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
    // This call has to come before StopServer: it finds what the jobs left, before the server's
    // own clearing up at its end could hide it. The second call finds what the server left of
    // itself.
    for (const std::string& file : leftOver(false)) Fail("a file is left after the run: " + file);
    StopServer();
    for (const std::string& file : leftOver(true)) Fail("a file is left after the server ended: " + file);
    // The server's end closes its printer connections; each emulator then takes every one it has
    // not yet taken, in turn, to its end (a connection still waiting in the kernel for the
    // emulator to take it has no file yet).
    for (const Printer& printer : m_printers) {
        // A printer that never reads does not take its connections to their end, so waiting for
        // them here would only use up the 10 s and report a failure.
        if (printer.fault == Fault::kNoRead) continue;
        // Each printer gets 10 s of its own. The wait matters to CheckStreams too, which reports a
        // connection file still named ".part".
        const Clock::time_point since = Clock::now();
        while (ConnectionsOf(printer.nPort).nPrinterSide > 0 && SecondsSince(since) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ConnectionsOf(printer.nPort).nPrinterSide > 0) Fail("printer " + printer.name + " still has connections 10 s after the server ended");
    }
}

// Works in two passes. The first cuts every printer's connection files into segments, one per job
// start mark, and files them under the job's name. The second takes each final job and wants one
// segment, on the planned printer, with content that fits the job's state.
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
                // The file's last write stands for the moment of the cut. It is wall-clock time,
                // as are the jobs' submittedWall and endedWall it is compared with.
                cuts.push_back(ModificationTime(printer.dir + "/" + name));
            }
            if (name.ends_with(".part")) Fail("connection " + printer.name + "/" + name + " did not end with the server");
            // Only whole and dropped connections are split into streams. The ".unread" and ".part"
            // ones have been counted or reported above.
            if (!name.ends_with(".prn") && !bDropped) continue;
            const std::string bytes = ReadFile(printer.dir + "/" + name);
            size_t nAt = bytes.find(kJobStart);
            // Three kinds of file pass: one that starts with the mark, an empty one, and a dropped
            // one too short to hold the mark, since the cut may have fallen inside it.
            if (nAt != 0 && !bytes.empty() && !(bDropped && nAt == std::string::npos && bytes.size() < kJobStart.size())) {
                // When no mark is found nAt is npos, the largest size_t, so min gives the file's
                // whole size: 300 bytes without a mark are reported as 300.
                Fail("connection " + printer.name + "/" + name + " begins with " + std::to_string(std::min(nAt, bytes.size())) +
                     " bytes of no job's stream");
            }
            while (nAt != std::string::npos) {
                // Searching from nAt + 1 keeps the mark at nAt from being found again. In a file
                // of 8000 bytes with marks at 0 and 5000, the segments are 5000 and 3000 bytes
                // long.
                const size_t nNext = bytes.find(kJobStart, nAt + 1);
                // Only the last segment of a dropped connection can be cut short; the ones before
                // it are followed by another job's start.
                Segment segment{printer.name + "/" + name, bytes.substr(nAt, nNext == std::string::npos ? std::string::npos : nNext - nAt),
                                bDropped && nNext == std::string::npos};
                const std::string job = JobNameOf(segment.bytes);
                // A cut segment may have lost its name. It is then filed under no job, and its job
                // is judged below as one without a stream.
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
    // Fewer connections than jobs pass, as a job may end before it connects.
    if (nUnreadConnections > nStuckJobs) {
        Fail("\"stuck\" got " + std::to_string(nUnreadConnections) + " connections for " + std::to_string(nStuckJobs) + " jobs");
    }
    std::map<std::string, const JobRecord*> byName;
    for (const JobRecord& job : m_jobs) byName[job.plan.name] = &job;
    for (const auto& [name, list] : segments) {
        // A name gets into segments only together with a segment, so front() always has one here.
        if (byName.count(name) == 0) Fail("a stream in " + list.front().second.file + " names an unknown job: " + name);
    }
    for (const JobRecord& job : m_jobs) {
        if (!job.bFinal) continue;
        const Printer& printer = m_printers[job.plan.nPrinter];
        const Document& document = m_documents[job.plan.nDocument];
        const std::string what = job.plan.name + " (" + printer.name + " job " + std::to_string(job.nId) + ", " + document.format + ")";
        const auto found = segments.find(job.plan.name);
        // A named object, not a temporary, because list below is a reference to it when the job
        // has no segment.
        const std::vector<std::pair<size_t, Segment>> none;
        const auto& list = found == segments.end() ? none : found->second;
        // This and the check of the printer hold for every final job, cancelled and aborted ones
        // too.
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
            // The window is widened by kCutGrace at both ends. For a job submitted at 10:00:05 and
            // ended at 10:00:09, a cut at 10:00:07 counts whatever the grace.
            return printer.fault == Fault::kDrop && std::any_of(cuts.begin(), cuts.end(), [&](auto cut) {
                       return cut >= job.submittedWall - kCutGrace && cut <= job.endedWall + kCutGrace;
                   });
        };
        // A job that did not complete may well have no stream, so only a completed one is judged
        // here. The continue at the end is needed for all of them: the code below takes
        // list.front() as the job's one stream.
        if (list.size() != 1 || list.front().first != job.plan.nPrinter) {
            if (job.state == IPP_JSTATE_COMPLETED) {
                if (lostToACut()) {
                    ++m_counts["completed jobs whose stream the printer lost as it dropped a connection"];
                } else {
                    // Said with the time since the printer's last cut: the job came after it.
                    double dSinceCut = -1;
                    // Keeps the smallest positive distance; -1 means none yet. For a job submitted
                    // at second 100 and cuts at 88, 97 and 104, the distances are 12, 3 and -4,
                    // and 3.0 s is reported.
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
            // Set before ReadPages may run: if the split failed, the && below skips ReadPages and
            // this error is the one reported.
            readBack.error = parts.error;
            readBack.bValid = parts.bValid && ReadPages(parts.raster, &readBack);
            // The closing quote is part of the search, so a trailer for "job-12" does not pass for
            // "job-1".
            const bool bWhole = readBack.bValid && parts.trailer.find("EOJ NAME=\"" + job.plan.name + "\"") != std::string::npos;
            // On a printer that drops, a broken stream is excused only if it is the cut segment
            // itself; one that ended in the ordinary way still fails.
            if (!bWhole && segment.bCut && lostToACut()) {
                ++m_counts["completed jobs whose stream the printer lost as it dropped a connection"];
                continue;
            }
            // Colours catch what a page count cannot: "RGB" read back as "RBG" has three pages and
            // still fails. A document without colours is held to its page count alone.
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
            // Fewer pages than sent are in order after a cancel, more are not: five pages may come
            // back as two, never as six. Colours are not compared.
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
        // Counts the plan, not what was sent: a job that ended before its moment came is in here
        // but not in nCancels.
        if (job.plan.moment != Moment::kNone) byMoment[MomentName(job.plan.moment)]++;
        if (job.bCancelSent) ++nCancels;
        if (job.bCancelSent && job.cancelStatus == IPP_STATUS_OK) ++nCancelsAccepted;
        if (job.bFinal) seconds.push_back(job.dSeconds);
    }
    // The median and percentile below are picked by index, which needs the times in order.
    std::sort(seconds.begin(), seconds.end());
    std::printf("[soak] seed %llu: %d jobs sent (%d not run) in %.1f s by %d clients (set-up %.1f s, checks after the run %.1f s)\n", m_nSeed,
                nRan, nNotRun, m_dRunSeconds, kClients, m_dSetUpSeconds, SecondsSince(m_start) - m_dRunSeconds);
    for (const auto& [what, n] : byState) std::printf("[soak]   %-28s %d\n", what.c_str(), n);
    std::printf("[soak] cancels planned by moment:");
    for (const auto& [what, n] : byMoment) std::printf(" %s %d;", what.c_str(), n);
    std::printf(" sent %d, accepted %d (the others found the job ended)\n", nCancels, nCancelsAccepted);
    for (const auto& [what, n] : m_counts) std::printf("[soak] %s: %d\n", what.c_str(), n);
    // With no final job, back() would have no element to give. With 100 times the indexes are 50
    // and 95; with a single time both are 0.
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
        // Takes the errors of copy, which would otherwise throw. A log that can't be copied, or is
        // already in the work folder from an earlier call, is passed over.
        std::error_code error;
        for (const std::string& name : FilesWithPrefix(m_server->folder(), "server.log")) {  // with the log PAPPL rotated
            std::filesystem::copy(m_server->folder() + "/" + name, m_work + "/" + name, error);
        }
    }
    return m_work;
}

}  // namespace soak
