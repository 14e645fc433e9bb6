// kelvane-printer-app killed (SIGKILL, as a crash or a power cut would end it) while one job
// prints and others wait, then started again on the same folders: every job's end state read
// back, every stream the printer emulator got read back, no job folder left, SIGTERM in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/printer_app/app_server.h"
#include "tests/support/stream_readback.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace printer_app_test;
using testing_support::ReadFile;
using testing_support::TempDir;

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUel = "\033%-12345X";
constexpr std::string_view kJobStart = "\033%-12345X@PJL \n";
constexpr const char* kHeaderEnd = "@PJL ENTER LANGUAGE=PWGRASTER\n";
constexpr int kNoisePages = 24;

// When the server is killed, counted on the stream of the job that prints then.
enum class KillAt {
    kStartedAndSaved,  // as soon as the saved state shows the job printing and the others waiting
    kPjlHeaderOnly,    // at the first sight of the job's PJL header at the printer
    kMidStream,        // deep in the job's gzip member
};

// One round: the documents of the jobs in the order they are sent ('N' noise pages that a
// slow printer takes seconds for, 'R', 'G' one small page of that colour), and the job
// (1-based) that prints when the kill comes; the jobs before it have completed, those after it
// wait. A quiet round sends the server nothing between the save of the jobs and the kill, so
// that PAPPL's main loop does not wake to save the first job's end and the second's start.
struct Round {
    const char* pszName;
    const char* pszDocuments;
    int nKilledJob;
    KillAt killAt;
    bool bQuiet = false;
};

constexpr Round kRounds[] = {
    {"FirstJobJustStarted", "NRG", 1, KillAt::kStartedAndSaved},
    {"FirstJobSentOnlyItsPjlHeader", "NRG", 1, KillAt::kPjlHeaderOnly},
    {"FirstJobMidStream", "NRG", 1, KillAt::kMidStream},
    {"SecondJobMidStreamAfterTheFirstCompleted", "RNG", 2, KillAt::kMidStream},
    {"SecondJobMidStreamWithNothingSavedSinceTheFirstPrinted", "NN", 2, KillAt::kMidStream, true},
};

// Names the round in the test's name and messages.
void PrintTo(const Round& round, std::ostream* pStream) { *pStream << round.pszName; }

std::string JobName(int nJob) { return "crash-" + std::to_string(nJob); }

// One job's part of a printer connection (PAPPL keeps the connection open for the next waiting
// job, so one connection may carry several jobs, each beginning with its own UEL and PJL header).
struct JobStream {
    std::string name;  // from @PJL JOB NAME
    std::string bytes;
};

std::vector<JobStream> SplitConnection(const std::string& connection) {
    std::vector<JobStream> jobs;
    for (size_t nStart = connection.find(kJobStart); nStart != std::string::npos;) {
        const size_t nNext = connection.find(kJobStart, nStart + kJobStart.size());
        JobStream job;
        job.bytes = connection.substr(nStart, nNext == std::string::npos ? std::string::npos : nNext - nStart);
        const std::string kName = "@PJL JOB NAME=\"";
        const size_t nName = job.bytes.find(kName);
        const size_t nHeaderEnd = job.bytes.find(kHeaderEnd);
        if (nName != std::string::npos && (nHeaderEnd == std::string::npos || nName < nHeaderEnd)) {
            const size_t nEnd = job.bytes.find('"', nName + kName.size());
            if (nEnd != std::string::npos) job.name = job.bytes.substr(nName + kName.size(), nEnd - nName - kName.size());
        }
        jobs.push_back(std::move(job));
        nStart = nNext;
    }
    return jobs;
}

// Whether a job's stream is whole: header, one complete gzip member and the PJL trailer.
bool StreamIsWhole(const std::string& stream, std::string* pWhy) {
    const testing_support::PrinterStream parts = testing_support::SplitPrinterStream(stream);
    if (!parts.bValid) {
        *pWhy = parts.error;
        return false;
    }
    const std::string trailer = std::string(kUel) + "@PJL EOJ NAME=\"";
    if (parts.trailer.rfind(trailer, 0) != 0 || !parts.trailer.ends_with(std::string(kUel) + "\n")) {
        *pWhy = "no complete PJL trailer";
        return false;
    }
    return true;
}

// The line of the saved state that records job nJob (PAPPL writes "Job name="value" ..." with
// the names in alphabetical order), or "".
std::string SavedJobLine(const std::string& state, int nJob) {
    const std::string id = " id=\"" + std::to_string(nJob) + "\"";
    for (size_t nAt = state.find("Job "); nAt != std::string::npos; nAt = state.find("Job ", nAt + 1)) {
        if (nAt != 0 && state[nAt - 1] != '\n') continue;
        const std::string line = state.substr(nAt, state.find('\n', nAt) - nAt);
        if (line.find(id) != std::string::npos) return line;
    }
    return "";
}

// The unit's TimeoutStopSec: how long systemd waits after SIGTERM before it kills the service.
int UnitStopSeconds() {
    const std::string unit = ReadFile(std::string(KV_SOURCE_DIR) + "/debian/kelvane-printer-app.service");
    const std::string kKey = "\nTimeoutStopSec=";
    const size_t nAt = unit.find(kKey);
    return nAt == std::string::npos ? 0 : std::atoi(unit.c_str() + nAt + kKey.size());
}

std::string AttributeText(ipp_t* pIpp, const char* pszName) {
    ipp_attribute_t* pAttr = pIpp != nullptr ? ippFindAttribute(pIpp, pszName, IPP_TAG_ZERO) : nullptr;
    if (pAttr == nullptr) return "";
    char buffer[1024];
    ippAttributeString(pAttr, buffer, sizeof(buffer));
    return buffer;
}

class CrashTest : public testing::TestWithParam<Round> {
protected:
    void SetUp() override {
        std::string error;
        m_noise = m_docs / "noise.pdf";
        // Noise does not compress: about 0.4 MB a page for the printer, a second at the slow one,
        // and more pages than the pipes and the connection's buffers hold at once, so that the
        // job still prints when the kill comes.
        ASSERT_TRUE(testing_support::WriteNoisePdf(m_noise, kNoisePages, 595, 842, 310, 438, &error)) << error;
        for (const char* pszColour : {"R", "G"}) {
            const char* pszRgb = *pszColour == 'R' ? "1 0 0" : "0 1 0";
            const std::string program = std::string("<< /PageSize [216 360] >> setpagedevice ") + pszRgb +
                                        " setrgbcolor clippath fill showpage\n";
            m_solid[*pszColour] = testing_support::WritePdfFromPostScript(m_docs / pszColour, program, &error);
            ASSERT_FALSE(m_solid[*pszColour].empty()) << error;
        }
    }

    std::string Document(char cKind) const { return cKind == 'N' ? m_noise : m_solid.at(cKind); }

    TempDir m_docs;
    std::string m_noise;
    std::map<char, std::string> m_solid;
};

// The bytes of the named job that the printer has got so far, over every connection (finished
// or still open).
std::string BytesAtPrinter(const AppServer& server, const std::string& jobName) {
    std::string found;
    const std::string printerFolder = server.folder() + "/printer";
    for (const std::string& file : testing_support::FilesWithPrefix(printerFolder, "job-")) {
        for (const JobStream& job : SplitConnection(ReadFile(printerFolder + "/" + file))) {
            if (job.name == jobName) found = job.bytes;
        }
    }
    return found;
}

// Whether the printer has taken connections and none is open now.
bool PrinterConnectionsClosed(const AppServer& server) {
    const std::vector<std::string> files = testing_support::FilesWithPrefix(server.folder() + "/printer", "job-");
    for (const std::string& file : files) {
        if (file.ends_with(".part")) return false;
    }
    return !files.empty();
}

bool KillMomentReached(const AppServer& server, const Round& round) {
    if (round.killAt == KillAt::kStartedAndSaved) return true;
    const std::string bytes = BytesAtPrinter(server, JobName(round.nKilledJob));
    const size_t nHeaderEnd = bytes.find(kHeaderEnd);
    if (nHeaderEnd == std::string::npos) return false;
    if (round.killAt == KillAt::kPjlHeaderOnly) return true;
    return bytes.size() - nHeaderEnd > 300000;
}

// Whether the saved state holds every job with its document, the killed job printing (when
// PAPPL saved after it started) or waiting, and the jobs before it completed.
bool StateSavedForKill(const AppServer& server, const Round& round, const std::vector<int>& jobs) {
    const std::string state = ReadFile(server.spoolFolder() + "/kelvane-printer-app.state");
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string line = SavedJobLine(state, jobs[i]);
        const int nOrder = static_cast<int>(i) + 1;
        if (line.empty()) return false;
        if (!round.bQuiet && nOrder < round.nKilledJob && line.find("state=\"9\"") == std::string::npos) return false;
        if (nOrder >= round.nKilledJob && line.find("filename=") == std::string::npos) return false;
        if (nOrder == round.nKilledJob && round.killAt == KillAt::kStartedAndSaved && line.find("state=\"5\"") == std::string::npos) {
            return false;
        }
    }
    return true;
}

TEST_P(CrashTest, EveryJobEndsInItsTrueStateAfterAKillAndARestart) {
    const Round& round = GetParam();
    AppServer server({.slowPrinter = "4096:10"});
    ASSERT_TRUE(server.AddPrinter("kc", "kc350"));
    const std::string documents = round.pszDocuments;
    const int nKilled = round.nKilledJob;

    // The jobs before the killed one, then the killed one, then those that wait behind it.
    std::vector<int> jobs;
    const auto send = [&](size_t i) {
        const int nJob = server.Print("kc", Document(documents[i]), "application/pdf", [i](ipp_t* p) {
            ippDeleteAttribute(p, ippFindAttribute(p, "job-name", IPP_TAG_NAME));
            ippAddString(p, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, JobName(static_cast<int>(i) + 1).c_str());
        });
        jobs.push_back(nJob);
        return nJob > 0;
    };
    for (size_t i = 0; i < static_cast<size_t>(round.bQuiet ? documents.size() : nKilled); ++i) ASSERT_TRUE(send(i));
    if (!round.bQuiet) {
        for (int i = 0; i < 1200 && server.JobState("kc", jobs.back()) != IPP_JSTATE_PROCESSING; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(server.JobState("kc", jobs.back()), IPP_JSTATE_PROCESSING) << server.Log();
        for (size_t i = static_cast<size_t>(nKilled); i < documents.size(); ++i) ASSERT_TRUE(send(i));
    }

    // Killed once PAPPL has saved what the round needs and the killed job's stream has got to
    // the round's moment. Each Get-Job-Attributes wakes PAPPL's main loop, which saves then; a
    // quiet round watches only the printer once the jobs are saved.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    if (round.bQuiet) {
        while (Clock::now() < deadline && !StateSavedForKill(server, round, jobs)) {
            server.JobState("kc", jobs.front());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        while (Clock::now() < deadline && !KillMomentReached(server, round)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    while (Clock::now() < deadline && !(StateSavedForKill(server, round, jobs) && KillMomentReached(server, round))) {
        ASSERT_EQ(server.JobState("kc", jobs[static_cast<size_t>(nKilled) - 1]), IPP_JSTATE_PROCESSING)
            << "the job ended before the kill; saved state:\n"
            << ReadFile(server.spoolFolder() + "/kelvane-printer-app.state") << "bytes of the job at the printer: "
            << BytesAtPrinter(server, JobName(nKilled)).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(StateSavedForKill(server, round, jobs)) << ReadFile(server.spoolFolder() + "/kelvane-printer-app.state");
    ASSERT_TRUE(KillMomentReached(server, round));
    const std::string bytesAtKill = BytesAtPrinter(server, JobName(nKilled));
    server.Kill();
    const std::string stateAtKill = ReadFile(server.spoolFolder() + "/kelvane-printer-app.state");

    // What the kill met, for the test's report (--gtest_output=xml).
    RecordProperty("killed_job_bytes_at_printer", std::to_string(bytesAtKill.size()));
    for (size_t i = 0; i < jobs.size(); ++i) RecordProperty(JobName(static_cast<int>(i) + 1) + "_saved", SavedJobLine(stateAtKill, jobs[i]));

    ASSERT_TRUE(server.Start()) << server.Log();
    // No new job comes: the waiting ones must print by themselves.
    std::map<int, ipp_jstate_t> endStates;
    const Clock::time_point endDeadline = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < endDeadline && endStates.size() < jobs.size()) {
        for (int nJob : jobs) {
            const ipp_jstate_t state = server.JobState("kc", nJob);
            if (state >= IPP_JSTATE_CANCELED) endStates[nJob] = state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // Every job's end state, read back.
    for (size_t i = 0; i < jobs.size(); ++i) {
        const int nOrder = static_cast<int>(i) + 1;
        IppPtr pAttributes = server.JobAttributes("kc", jobs[i], "alice");
        EXPECT_TRUE(pAttributes);
        const std::string state = AttributeText(pAttributes.get(), "job-state");
        const std::string reasons = AttributeText(pAttributes.get(), "job-state-reasons");
        const std::string message = AttributeText(pAttributes.get(), "job-state-message");
        SCOPED_TRACE(JobName(nOrder) + ": " + state + ", " + reasons + ", \"" + message + "\"; saved as " +
                     SavedJobLine(stateAtKill, jobs[i]));
        RecordProperty(JobName(nOrder) + "_end", state + ", " + reasons + ", \"" + message + "\"");
        if (nOrder == nKilled) {
            // Cut at the printer: never completed, nor printed again without a word.
            EXPECT_EQ(state, "aborted");
            EXPECT_NE(reasons.find("aborted-by-system"), std::string::npos);
            EXPECT_NE(message.find("The server stopped while the job was printing"), std::string::npos);
        } else {
            EXPECT_EQ(state, "completed");
        }
    }

    // Every stream at the printer, read back: one per job, except the killed job's when nothing
    // of it had arrived; the killed one cut, every other whole with its pages. A job ends at the
    // server once its bytes are in the connection's buffers, and the slow printer still reads
    // the killed server's connection before it takes the next: read once every connection has
    // been closed.
    std::map<std::string, std::vector<std::string>> streams;
    const auto allArrived = [&] {
        for (size_t i = 0; i < jobs.size(); ++i) {
            const bool bExpected = static_cast<int>(i) + 1 != nKilled || !bytesAtKill.empty();
            if (bExpected && streams.count(JobName(static_cast<int>(i) + 1)) == 0) return false;
        }
        return PrinterConnectionsClosed(server);
    };
    // Jobs that never ended send nothing more: no long wait for them.
    const int nDrainSeconds = endStates.size() == jobs.size() ? 120 : 5;
    for (const Clock::time_point drained = Clock::now() + std::chrono::seconds(nDrainSeconds); Clock::now() < drained;) {
        streams.clear();
        for (const std::string& connection : server.AllPrinterOutputs()) {
            for (JobStream& job : SplitConnection(connection)) streams[job.name].push_back(std::move(job.bytes));
        }
        if (allArrived()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const int nOrder = static_cast<int>(i) + 1;
        const auto found = streams.find(JobName(nOrder));
        const std::vector<std::string> got = found != streams.end() ? found->second : std::vector<std::string>{};
        SCOPED_TRACE(JobName(nOrder) + " (" + std::to_string(got.size()) + " streams)");
        std::string why;
        std::string seen;
        for (const std::string& stream : got) {
            std::string cut;
            seen += std::to_string(stream.size()) + " bytes, " + (StreamIsWhole(stream, &cut) ? "whole" : "cut: " + cut) + "; ";
        }
        RecordProperty(JobName(nOrder) + "_streams", seen.empty() ? "none" : seen);
        if (nOrder == nKilled) {
            // What was on its way at the kill may still arrive after it.
            EXPECT_LE(got.size(), 1U) << "printed again after the restart";
            if (!bytesAtKill.empty()) {
                EXPECT_EQ(got.size(), 1U);
            }
            if (!got.empty()) {
                EXPECT_FALSE(StreamIsWhole(got[0], &why));
                EXPECT_GE(got[0].size(), bytesAtKill.size());
            }
            continue;
        }
        EXPECT_EQ(got.size(), 1U);
        if (got.empty()) continue;
        EXPECT_TRUE(StreamIsWhole(got[0], &why)) << why;
        const ReadBack readBack = ReadPrinterStream(got[0]);
        EXPECT_TRUE(readBack.bValid) << readBack.error;
        const char cKind = documents[i];
        if (cKind == 'N') {
            EXPECT_EQ(readBack.pages.size(), static_cast<size_t>(kNoisePages));
        } else {
            EXPECT_EQ(PageColours(readBack), std::string(1, cKind));
        }
    }
    std::string printerFiles;
    for (const std::string& file : testing_support::FilesWithPrefix(server.folder() + "/printer", "job-")) printerFiles += " " + file;
    const size_t nKilledStreams = streams.count(JobName(nKilled));
    EXPECT_EQ(streams.size(), jobs.size() - 1 + nKilledStreams) << "connections at the printer:" << printerFiles;

    // No document of an ended job left in the spool folder.
    for (const std::string& file : testing_support::FilesWithPrefix(server.spoolFolder(), "p")) {
        EXPECT_FALSE(file.ends_with(".pdf")) << file << " left in the spool";
    }

    // No job folder of the killed server or of the jobs since.
    const std::vector<std::string> folders = server.JobFolders();
    std::string leftFiles;
    if (!folders.empty()) {
        for (const std::string& file : testing_support::FilesWithPrefix(folders.front(), "")) leftFiles += " " + file;
    }
    EXPECT_TRUE(folders.empty()) << folders.size() << " job folders left, the first " << folders.front() << " holding" << leftFiles;

    // SIGTERM ends the server before systemd would kill it.
    const int nStopSeconds = UnitStopSeconds();
    ASSERT_GT(nStopSeconds, 0);
    const Clock::time_point stopStart = Clock::now();
    server.Stop();
    const double dStopped = std::chrono::duration<double>(Clock::now() - stopStart).count();
    EXPECT_LT(dStopped, nStopSeconds) << "SIGTERM took " << dStopped << " s";
    // PAPPL waits only for jobs still to print, and none is left: a job loaded as printing for
    // ever held the stop for PAPPL's full minute.
    EXPECT_LT(dStopped, 10.0) << "SIGTERM took " << dStopped << " s with every job ended";
    RecordProperty("sigterm_seconds", std::to_string(dStopped));
}

INSTANTIATE_TEST_SUITE_P(KillAndRestart, CrashTest, testing::ValuesIn(kRounds),
                         [](const testing::TestParamInfo<Round>& roundInfo) { return std::string(roundInfo.param.pszName); });

}  // namespace
