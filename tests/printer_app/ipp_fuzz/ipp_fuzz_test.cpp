// kelvane-printer-app under a structure-aware IPP fuzzer: valid requests of every operation it
// answers, changed in tags, types, counts, lengths, values and documents, sent as raw bytes to a
// sanitizer build of the server with a printer on the printer emulator. The server must never
// die, never report a sanitizer fault, answer every request within the answer limit, and print
// a normal job after each batch. The corpus (every input that ever failed) is replayed first.
//
//   printer_app_ipp_fuzz [--seconds S] [--requests N] [--seed N] [--batch N] [--corpus DIR]
//                        [--keep-going] [--answer-limit S]
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "tests/printer_app/app_server.h"
#include "tests/printer_app/ipp_fuzz/documents.h"
#include "tests/printer_app/ipp_fuzz/http_post.h"
#include "tests/printer_app/ipp_fuzz/ipp_wire.h"
#include "tests/printer_app/ipp_fuzz/mutator.h"
#include "tests/printer_app/ipp_fuzz/seeds.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace ipp_fuzz;
using printer_app_test::AppServer;
using testing_support::FileExists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

struct Options {
    double dSeconds = 120;          // fuzzing time, after the corpus
    long long nRequests = 0;        // stop after this many mutated requests (0: time only)
    uint64_t nSeed = 0;
    bool bSeedGiven = false;
    size_t nBatch = 200;            // requests between two check jobs
    double dAnswerLimit = 5;        // seconds an answer may take
    std::string corpus = KV_IPP_CORPUS_DIR;
    bool bKeepGoing = false;        // after a fault: save it, start a new server, go on
};
Options g_options;

constexpr const char* kPrinter = "fuzz";

enum class FaultKind { kNone, kNoAnswer, kServerDied, kSanitizer, kCheckJob };

const char* FaultName(FaultKind kind) {
    switch (kind) {
        case FaultKind::kNoAnswer: return "no-answer";
        case FaultKind::kServerDied: return "died";
        case FaultKind::kSanitizer: return "sanitizer";
        case FaultKind::kCheckJob: return "check-job";
        case FaultKind::kNone: break;
    }
    return "none";
}

struct Fault {
    FaultKind kind = FaultKind::kNone;
    std::string detail;
    explicit operator bool() const { return kind != FaultKind::kNone; }
};

// A request as sent in this batch, and which earlier request of the batch handed out the ids
// it refers to (-1: none, or one before the batch).
struct Sent {
    Record record;
    std::string what;
    int nJobFrom = -1, nSubscriptionFrom = -1, nPrinterFrom = -1;
};

uint16_t OperationOf(const std::string& bytes) {
    return bytes.size() >= 4 ? static_cast<uint16_t>((static_cast<uint8_t>(bytes[2]) << 8) | static_cast<uint8_t>(bytes[3])) : 0;
}

// The sanitizer's files in folder, joined; empty when there are none.
std::string SanitizerReports(const std::string& folder) {
    std::string reports;
    for (const char* pszPrefix : {"asan", "ubsan"}) {
        for (const std::string& file : testing_support::FilesWithPrefix(folder, pszPrefix)) {
            reports += "== " + file + "\n" + ReadFile(file.find('/') == std::string::npos ? folder + "/" + file : file).substr(0, 20000);
        }
    }
    return reports;
}

// One server with the printer, and what the fuzzer knows of it. ASan's reports go to a folder
// of its own (ASAN_OPTIONS log_path, set for the children only); UBSan's come on the server's
// standard error, and its children's through its log.
class Session {
public:
    Session() {
        const std::string asan = "log_path=" + m_reports / "asan" + ":detect_leaks=0:abort_on_error=0:handle_abort=1";
        const std::string ubsan = "log_path=" + m_reports / "ubsan" + ":print_stacktrace=1:halt_on_error=1";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
        m_server = std::make_unique<AppServer>();
    }

    bool Start(std::string* pError) {
        if (!m_server->Running() || !m_server->AddPrinter(kPrinter, "kctiny")) {
            *pError = "the server or its printer did not start: " + m_server->Log();
            return false;
        }
        m_nPrinterPort = std::atoi(ReadFile(m_server->folder() + "/printer.port").c_str());
        return true;
    }

    AppServer& server() { return *m_server; }
    int printerPort() const { return m_nPrinterPort; }
    int port() const { return m_server->port(); }

    // How long the answer to a request may take. Create-Printer with the driver "auto" asks the
    // printer for its device ID over the network first (SNMP, then PJL, each with PAPPL's own
    // time-outs), as the devices search does: its bound is that of those queries, not of an
    // answer the server gives by itself.
    static double AnswerLimitFor(const std::string& bytes) {
        constexpr double kDeviceQueryLimit = 30;
        static const std::string kAutoDriver = std::string("smi55357-driver") + std::string("\x00\x04", 2) + "auto";
        const bool bCreatePrinter = bytes.size() > 4 && static_cast<unsigned char>(bytes[2]) == 0x00 && static_cast<unsigned char>(bytes[3]) == 0x4C;
        return bCreatePrinter && bytes.find(kAutoDriver) != std::string::npos ? std::max(kDeviceQueryLimit, g_options.dAnswerLimit)
                                                                              : g_options.dAnswerLimit;
    }

    // Sends one request; the ids of its answer become the ones later requests refer to.
    Fault Send(Record* pRecord, double* pSeconds, const std::string& host = "") {
        PatchRefs(&pRecord->encoded, m_nJob, m_nSubscription, m_nCreatedPrinter);
        const double dLimit = AnswerLimitFor(pRecord->encoded.bytes);
        const PostResult result = Post(port(), pRecord->resource, pRecord->encoded.bytes, dLimit, host);
        *pSeconds = result.dSeconds;
        // A connection closed without an answer is most often a server on its way down: it
        // gets a moment to end before the fault is named.
        for (int i = 0; i < 50 && !result.bAnswered && !result.bTimedOut && m_server->Running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!m_server->Running()) return {FaultKind::kServerDied, "the server ended: " + result.error + "\n" + EndedServerReports()};
        if (!result.bAnswered) {
            return {FaultKind::kNoAnswer, result.error + " after " + std::to_string(result.dSeconds) + " s\n" + Reports() + LogTail()};
        }
        // An answer that came whole just after the deadline is as late as none.
        if (result.dSeconds > dLimit) {
            return {FaultKind::kNoAnswer, "answered only after " + std::to_string(result.dSeconds) + " s\n" + LogTail()};
        }
        const std::string reports = Reports();
        if (!reports.empty()) return {FaultKind::kSanitizer, reports};
        const Answer answer = ParseAnswer(result.body);
        m_nLastStatus = answer.nStatus;
        if (answer.bParsed && answer.nStatus < 0x0100) Remember(OperationOf(pRecord->encoded.bytes), answer);
        return {};
    }

    // Puts the printer back to taking jobs (the batch may have paused, disabled or deleted it,
    // held new jobs, or left jobs held), then prints a job that must reach the printer whole.
    // With bLetJobsFinish (replays, where faults of a job's end must show), the jobs already
    // sent may run to their end first (for up to 30 s); then they are cancelled.
    Fault CheckJob(int nCheck, bool bLetJobsFinish, std::string* pPrinted = nullptr) {
        const std::string printerUri = "ipp://localhost/ipp/print/" + std::string(kPrinter);
        const auto simple = [&](ipp_op_t operation, bool bSystem) {
            Message message;
            message.resource = bSystem ? "/ipp/system" : "/ipp/print/" + std::string(kPrinter);
            message.operation = static_cast<uint16_t>(operation);
            message.groups.push_back(bSystem ? OperationGroup("system-uri", "ipp://localhost/ipp/system")
                                             : OperationGroup("printer-uri", printerUri));
            return message;
        };
        double dSeconds = 0;
        // Jobs that still print after 30 s (a thousand copies) are cancelled below like the
        // others: a printer that never gets idle after that is the fault.
        if (bLetJobsFinish && !WaitUntilNoJobToRun(30) && !m_server->Running()) {
            return {FaultKind::kServerDied, "the server ended while its jobs ran\n" + EndedServerReports()};
        }
        if (!m_server->Running()) return {FaultKind::kServerDied, "the server ended\n" + EndedServerReports()};
        for (const auto& [operation, bSystem] : std::initializer_list<std::pair<ipp_op_t, bool>>{
                 {IPP_OP_ENABLE_ALL_PRINTERS, true}, {IPP_OP_RESUME_ALL_PRINTERS, true}, {IPP_OP_RESUME_PRINTER, false},
                 {IPP_OP_ENABLE_PRINTER, false}, {IPP_OP_RELEASE_HELD_NEW_JOBS, false}, {IPP_OP_CANCEL_JOBS, false}}) {
            Message message = simple(operation, bSystem);
            Record record{message.resource, Encode(message)};
            if (Fault fault = Send(&record, &dSeconds)) return fault;
        }
        // A raster document is printed as it arrives, so the printer must be idle first (PAPPL
        // answers busy otherwise): the cancelled jobs must end, and a printer that never gets
        // idle again is a fault.
        // A Delete-Printer of the batch takes the printer once its job has ended: the server
        // did as asked, so it is added again.
        PrinterState printerState = WaitUntilIdleOrGone(60);
        if (printerState == PrinterState::kGone) {
            ++m_nPrintersAddedAgain;
            if (!m_server->AddPrinter(kPrinter, "kctiny")) return {FaultKind::kCheckJob, "the printer could not be added again\n" + LogTail()};
            printerState = WaitUntilIdleOrGone(60);
        }
        if (printerState != PrinterState::kIdle) {
            return {FaultKind::kCheckJob, "the printer did not get idle within 60 s of Cancel-Jobs\n" + Reports() + LogTail()};
        }
        const std::string title = "kv-ipp-fuzz-check-" + std::to_string(nCheck);
        Message print = simple(IPP_OP_PRINT_JOB, false);
        print.groups[0].attributes.push_back(Attr("job-name", StringValue(kTagName, title)));
        print.groups[0].attributes.push_back(Attr("document-format", StringValue(kTagMimeType, "image/pwg-raster")));
        // The batch may have changed the printer's defaults (colour mode, sides, the vendor
        // colour settings): the job names what decides its page count.
        print.groups.push_back({kTagJob, {Attr("copies", IntegerValue(1)), Attr("sides", StringValue(kTagKeyword, "one-sided")),
                                          Attr("print-color-mode", StringValue(kTagKeyword, "color"))}});
        print.document = PwgRaster(60, 80, 0x0000FF);
        Record record{print.resource, Encode(print)};
        if (Fault fault = Send(&record, &dSeconds)) return fault;
        const int nJob = m_nJob;
        if (m_nLastStatus >= 0x0100 || nJob <= 0) {
            return {FaultKind::kCheckJob, "the check job was refused with status " + std::to_string(m_nLastStatus) + "\n" + LogTail()};
        }
        const ipp_jstate_t state = m_server->WaitForJobEnd(kPrinter, nJob, 60);
        if (state != IPP_JSTATE_COMPLETED) {
            return {FaultKind::kCheckJob, "check job " + std::to_string(nJob) + " ended in state " + std::to_string(state) + "\n" +
                                              Reports() + LogTail()};
        }
        const std::string printed = FindPrinterOutput(title, 30);
        if (printed.empty()) return {FaultKind::kCheckJob, "check job " + std::to_string(nJob) + " completed but never reached the printer"};
        const printer_app_test::ReadBack readBack = printer_app_test::ReadPrinterStream(printed);
        if (!readBack.bValid || readBack.pages.size() != 1) {
            return {FaultKind::kCheckJob, "the check job's stream is not one whole page (" + std::to_string(readBack.pages.size()) +
                                              " pages): " + readBack.error + "\n" + readBack.pjlHeader.substr(0, 3000)};
        }
        if (pPrinted != nullptr) *pPrinted = printed;
        const std::string reports = Reports() + SanitizerLinesOfLog();
        if (!reports.empty()) return {FaultKind::kSanitizer, reports};
        return {};
    }

    std::string Reports() const { return SanitizerReports(m_reports.path()); }

    // What an ended server left: the sanitizer's files and its standard error (UBSan writes
    // there whatever log_path says), then its log's sanitizer lines (its children's).
    std::string EndedServerReports() {
        const std::string err = m_server->Stop();
        return Reports() + "server's standard error:\n" + err.substr(err.size() > 20000 ? err.size() - 20000 : 0) + SanitizerLinesOfLog();
    }

    // The lines of the server's log since the last look that a sanitizer wrote: a child
    // (printfilter, kvrender) passes its standard error into the log.
    std::string SanitizerLinesOfLog() {
        std::ifstream log(m_server->folder() + "/server.log", std::ios::binary);
        log.seekg(static_cast<std::streamoff>(m_nLogRead));
        std::string lines, line;
        while (std::getline(log, line)) {
            if (log.eof()) break;  // a line still being written: read again next time
            m_nLogRead += line.size() + 1;
            if (line.find("runtime error:") != std::string::npos || line.find("Sanitizer") != std::string::npos) lines += line + "\n";
        }
        return lines;
    }
    // The end of the server's log, for faults without a sanitizer report.
    std::string LogTail() const {
        const std::string log = m_server->Log();
        size_t nAt = log.size();
        for (int nLines = 0; nLines < 40 && nAt > 0; ++nLines) nAt = log.rfind('\n', nAt - 1);
        return "server log:\n" + log.substr(nAt == std::string::npos ? 0 : nAt);
    }
    int printersAddedAgain() const { return m_nPrintersAddedAgain; }
    int jobId() const { return m_nJob; }
    int subscriptionId() const { return m_nSubscription; }
    int createdPrinterId() const { return m_nCreatedPrinter; }

private:
    void Remember(uint16_t operation, const Answer& answer) {
        if ((operation == IPP_OP_PRINT_JOB || operation == IPP_OP_CREATE_JOB) && answer.nJobId > 0) m_nJob = answer.nJobId;
        if ((operation == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS || operation == IPP_OP_CREATE_JOB_SUBSCRIPTIONS ||
             operation == IPP_OP_CREATE_SYSTEM_SUBSCRIPTIONS) && answer.nSubscriptionId > 0) {
            m_nSubscription = answer.nSubscriptionId;
        }
        if (operation == IPP_OP_CREATE_PRINTER && answer.nPrinterId > 0) m_nCreatedPrinter = answer.nPrinterId;
    }

    // Until no job waits or prints (held ones may stay held, and so may waiting ones while the
    // batch left the printer paused: it starts none until the check resumes it): false after
    // nSeconds.
    bool WaitUntilNoJobToRun(int nSeconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
        while (Clock::now() < deadline && m_server->Running()) {
            printer_app_test::IppPtr pPrinter = m_server->PrinterAttributes(kPrinter);
            ipp_attribute_t* pPrinterState = pPrinter ? ippFindAttribute(pPrinter.get(), "printer-state", IPP_TAG_ENUM) : nullptr;
            const bool bPaused = pPrinterState != nullptr && ippGetInteger(pPrinterState, 0) == IPP_PSTATE_STOPPED;
            ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(kPrinter).c_str());
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
            ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
            printer_app_test::IppPtr pJobs = m_server->Send(pRequest, "/ipp/print/" + std::string(kPrinter));
            if (pJobs && ippGetStatusCode(pJobs.get()) == IPP_STATUS_ERROR_NOT_FOUND) return true;  // deleted
            bool bToRun = pJobs == nullptr;
            for (ipp_attribute_t* pState = pJobs ? ippFindAttribute(pJobs.get(), "job-state", IPP_TAG_ENUM) : nullptr; pState != nullptr;
                 pState = ippFindNextAttribute(pJobs.get(), "job-state", IPP_TAG_ENUM)) {
                const int nState = ippGetInteger(pState, 0);
                if (nState == IPP_JSTATE_PROCESSING || (nState != IPP_JSTATE_HELD && !bPaused)) bToRun = true;
            }
            if (!bToRun) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    enum class PrinterState { kIdle, kGone, kBusy };

    PrinterState WaitUntilIdleOrGone(int nSeconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
        while (Clock::now() < deadline && m_server->Running()) {
            printer_app_test::IppPtr pAttributes = m_server->PrinterAttributes(kPrinter);
            if (pAttributes && ippGetStatusCode(pAttributes.get()) == IPP_STATUS_ERROR_NOT_FOUND) return PrinterState::kGone;
            ipp_attribute_t* pState = pAttributes ? ippFindAttribute(pAttributes.get(), "printer-state", IPP_TAG_ENUM) : nullptr;
            ipp_attribute_t* pQueued = pAttributes ? ippFindAttribute(pAttributes.get(), "queued-job-count", IPP_TAG_INTEGER) : nullptr;
            // Idle with no job left: a cancelled job still ending keeps the printer taken.
            if (pState != nullptr && ippGetInteger(pState, 0) == IPP_PSTATE_IDLE && pQueued != nullptr && ippGetInteger(pQueued, 0) == 0) {
                return PrinterState::kIdle;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return PrinterState::kBusy;
    }

    // The printer emulator's connection whose PJL names the title; waits up to nSeconds.
    std::string FindPrinterOutput(const std::string& title, int nSeconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(nSeconds);
        const std::string folder = m_server->folder() + "/printer/job-";
        while (Clock::now() < deadline) {
            for (;;) {
                const std::string base = folder + std::to_string(m_nOutputsSeen + 1);
                if (FileExists(base + ".dropped")) {
                    ++m_nOutputsSeen;
                    continue;
                }
                if (!FileExists(base + ".prn")) break;
                ++m_nOutputsSeen;
                // PAPPL keeps the connection open for jobs that follow: the job is the stream
                // from the PJL header that names it.
                const std::string output = ReadFile(base + ".prn");
                const size_t nName = output.find("@PJL JOB NAME=\"" + title + "\"");
                if (nName == std::string::npos) continue;
                const size_t nStart = output.rfind("\x1b%-12345X", nName);
                return output.substr(nStart == std::string::npos ? 0 : nStart);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    TempDir m_reports;
    std::unique_ptr<AppServer> m_server;
    int m_nPrinterPort = 0;
    int m_nJob = 0, m_nSubscription = 0, m_nCreatedPrinter = 0;
    int m_nLastStatus = 0;
    int m_nOutputsSeen = 0;
    size_t m_nLogRead = 0;
    int m_nPrintersAddedAgain = 0;
};

// Which earlier request of the batch each id came from, for the smallest input that fails.
struct IdOrigins {
    int nJob = -1, nSubscription = -1, nPrinter = -1;
};

std::vector<std::string> CorpusFiles(const std::string& folder) {
    std::vector<std::string> files;
    DIR* pDir = opendir(folder.c_str());
    if (pDir == nullptr) return files;
    while (dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ipp") == 0) files.push_back(folder + "/" + name);
    }
    closedir(pDir);
    std::sort(files.begin(), files.end());
    return files;
}

// Sends records to a fresh server and prints a check job: the fault, if they still make one.
Fault Reproduce(const std::vector<Sent>& records) {
    Session session;
    std::string error;
    if (!session.Start(&error)) return {FaultKind::kCheckJob, error};
    for (Sent sent : records) {
        double dSeconds = 0;
        if (Fault fault = session.Send(&sent.record, &dSeconds, sent.record.host)) return fault;
    }
    return session.CheckJob(1, true);
}

// The fewest requests of the batch that still fail the same way: the last one alone, then with
// the requests that made the ids it names, else the whole batch.
std::vector<Sent> Minimise(const std::vector<Sent>& batch, FaultKind kind) {
    if (batch.empty()) return batch;
    const Sent& last = batch.back();
    std::vector<std::vector<Sent>> candidates = {{last}};
    std::vector<Sent> withOrigins;
    for (int nFrom : {last.nJobFrom, last.nSubscriptionFrom, last.nPrinterFrom}) {
        if (nFrom >= 0) withOrigins.push_back(batch[static_cast<size_t>(nFrom)]);
    }
    if (!withOrigins.empty()) {
        withOrigins.push_back(last);
        candidates.push_back(withOrigins);
    }
    for (const std::vector<Sent>& candidate : candidates) {
        if (Reproduce(candidate).kind == kind) return candidate;
    }
    return batch;
}

std::string WriteCorpusFile(const std::vector<Sent>& records, const Fault& fault, uint64_t nSeed, long long nRequest) {
    std::vector<Record> plain;
    for (const Sent& sent : records) plain.push_back(sent.record);
    mkdir(g_options.corpus.c_str(), 0755);
    const std::string path = g_options.corpus + "/found-" + FaultName(fault.kind) + "-" + std::to_string(nSeed) + "-" +
                             std::to_string(nRequest) + ".ipp";
    WriteFile(path, WriteRecords(plain));
    return path;
}

double Percentile(std::vector<float> times, double dShare) {
    if (times.empty()) return 0;
    const size_t nAt = std::min(times.size() - 1, static_cast<size_t>(dShare * static_cast<double>(times.size())));
    std::nth_element(times.begin(), times.begin() + static_cast<long>(nAt), times.end());
    return times[nAt];
}

// The run: seeds from the first server, the corpus replayed, then batches of changed requests
// with a check job after each; a fault is reported, its smallest input saved to the corpus.
class IppFuzz {
public:
    explicit IppFuzz(uint64_t nSeed) : m_nSeed(nSeed) {}

    // Starts a server, reads what its printer supports, and makes the seeds from it.
    bool Start() {
        m_session = std::make_unique<Session>();
        std::string error;
        if (!m_session->Start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        if (!m_bFactsRead) {
            m_bFactsRead = true;
            if (!MakeDocuments(m_docs.path(), &m_documents, &error)) {
                ADD_FAILURE() << error;
                return false;
            }
            ReadFacts();
            // The printer's own stream, as printer-ready data: what the first check job printed.
            std::string printed;
            if (Fault fault = m_session->CheckJob(++m_nChecks, true, &printed)) {
                ADD_FAILURE() << "the first check job, before any fuzzing: " << fault.detail;
                return false;
            }
            m_documents.push_back({"application/vnd.kelvane-printer-stream", printed});
            m_seeds = SeedRequests(m_facts, m_documents);
            m_mutator = std::make_unique<Mutator>(m_nSeed, m_facts, m_documents);
            std::printf("%zu seed requests, %zu job attributes, %zu settable attributes, %zu documents\n", m_seeds.size(),
                        m_facts.jobValues.size(), m_facts.settableValues.size(), m_documents.size());
        }
        return true;
    }

    // Every corpus file on the running server, each followed by a check job.
    void ReplayCorpus() {
        for (const std::string& file : CorpusFiles(g_options.corpus)) {
            std::vector<Record> records;
            std::string error;
            if (!ReadRecords(ReadFile(file), &records, &error)) {
                ADD_FAILURE() << file << ": " << error;
                continue;
            }
            Fault fault;
            for (Record& record : records) {
                double dSeconds = 0;
                fault = m_session->Send(&record, &dSeconds, record.host);
                ++m_nCorpusRequests;
                if (fault) break;
            }
            if (!fault) fault = m_session->CheckJob(++m_nChecks, true);
            if (fault) {
                ADD_FAILURE() << "corpus file " << file << " (" << FaultName(fault.kind) << "): " << fault.detail;
                if (!Restart()) return;
            }
        }
        std::printf("corpus: %zu files, %lld requests\n", CorpusFiles(g_options.corpus).size(), m_nCorpusRequests);
    }

    void Fuzz() {
        const auto start = Clock::now();
        const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        const auto done = [&] {
            return elapsed() >= g_options.dSeconds || (g_options.nRequests > 0 && m_nRequests >= g_options.nRequests);
        };
        while (!done()) {
            std::vector<Sent> batch;
            Fault fault;
            IdOrigins origins;
            for (size_t i = 0; i < g_options.nBatch && !done(); ++i) {
                Sent sent = NextRequest(origins);
                double dSeconds = 0;
                fault = m_session->Send(&sent.record, &dSeconds, sent.record.host);
                ++m_nRequests;
                m_times.push_back(static_cast<float>(dSeconds));
                if (dSeconds > m_dMaxSeconds) {
                    m_dMaxSeconds = dSeconds;
                    char szOperation[8];
                    std::snprintf(szOperation, sizeof(szOperation), "0x%04x", OperationOf(sent.record.encoded.bytes));
                    m_slowest = std::string(szOperation) + " " + sent.record.resource + ":" + sent.what;
                }
                m_secondsByOperation[OperationOf(sent.record.encoded.bytes)] += dSeconds;
                batch.push_back(sent);
                if (fault) break;
                if (m_nRequests % 10000 == 0) {
                    std::printf("%lld requests, %.0f s\n", m_nRequests, elapsed());
                    std::fflush(stdout);
                }
                const int nIndex = static_cast<int>(batch.size()) - 1;
                if (m_session->jobId() != m_nJobSeen) origins.nJob = nIndex;
                if (m_session->subscriptionId() != m_nSubscriptionSeen) origins.nSubscription = nIndex;
                if (m_session->createdPrinterId() != m_nPrinterSeen) origins.nPrinter = nIndex;
                m_nJobSeen = m_session->jobId();
                m_nSubscriptionSeen = m_session->subscriptionId();
                m_nPrinterSeen = m_session->createdPrinterId();
            }
            const auto checkStart = Clock::now();
            if (!fault) fault = m_session->CheckJob(++m_nChecks, false);
            m_dCheckSeconds += std::chrono::duration<double>(Clock::now() - checkStart).count();
            if (fault) {
                Report(fault, batch);
                if (!g_options.bKeepGoing || !Restart()) break;
            }
        }
        const double dSeconds = elapsed();
        std::printf("seed %llu: %lld requests in %.1f s (%.1f/s), %d check jobs (%.1f s), answers: max %.3f s, p99 %.3f s, p50 %.4f s; "
                    "printer added again %d times; %d faults\n",
                    static_cast<unsigned long long>(m_nSeed), m_nRequests, dSeconds, static_cast<double>(m_nRequests) / dSeconds,
                    m_nChecks, m_dCheckSeconds, m_dMaxSeconds, Percentile(m_times, 0.99), Percentile(m_times, 0.5), m_nAddedAgain + (m_session ? m_session->printersAddedAgain() : 0),
                    m_nFaults);
        // Where the time went: the operations whose answers took longest in all.
        std::vector<std::pair<double, uint16_t>> slowest;
        for (const auto& [operation, dTotal] : m_secondsByOperation) slowest.push_back({dTotal, operation});
        std::sort(slowest.rbegin(), slowest.rend());
        std::printf("slowest answer (%.3f s): %s\n", m_dMaxSeconds, m_slowest.c_str());
        std::printf("answer time by operation:");
        for (size_t i = 0; i < slowest.size() && i < 6; ++i) std::printf(" 0x%04x %.1f s", slowest[i].second, slowest[i].first);
        std::printf("\n");
    }

private:
    void ReadFacts() {
        AppServer& server = m_session->server();
        printer_app_test::IppPtr pAll = server.PrinterAttributes(kPrinter);
        ASSERT_NE(pAll, nullptr);
        ipp_t* pRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.PrinterUri(kPrinter).c_str());
        const std::vector<std::string> names = VendorAttributeNames(pAll.get());
        std::vector<const char*> pointers;
        for (const std::string& name : names) pointers.push_back(name.c_str());
        ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(pointers.size()), nullptr,
                      pointers.data());
        printer_app_test::IppPtr pVendor = server.Send(pRequest, "/ipp/print/" + std::string(kPrinter));
        ASSERT_NE(pVendor, nullptr);
        m_facts.printerName = kPrinter;
        m_facts.printerUri = "ipp://localhost/ipp/print/" + std::string(kPrinter);
        m_facts.systemUri = "ipp://localhost/ipp/system";
        m_facts.deviceUri = "socket://127.0.0.1:" + std::to_string(m_session->printerPort());
        m_facts.driver = "kctiny";
        ReadPrinterFacts(pAll.get(), pVendor.get(), &m_facts);
    }

    Sent NextRequest(const IdOrigins& origins) {
        // PAPPL-Find-Devices looks for printers for 2 s whatever it is asked: a thirtieth of its
        // share, or it takes most of the run.
        const Message* pSeed = &m_seeds[m_mutator->Below(m_seeds.size())];
        while (pSeed->operation == kPapplFindDevices && !m_mutator->OneIn(30)) pSeed = &m_seeds[m_mutator->Below(m_seeds.size())];
        const Message& seed = *pSeed;
        Sent sent;
        Message message = seed;
        // A tenth as they are: they create the jobs and subscriptions later requests name.
        if (!m_mutator->OneIn(10)) message = m_mutator->Mutate(seed, &sent.what);
        if (m_mutator->OneIn(30)) {
            static const char* const kResources[] = {"/ipp/system", "/ipp/print/fuzz", "/ipp/print/no-such", "/ipp/print/", "/",
                                                     "/ipp/print/fuzz/extra", "/ipp/print/fuzz-created"};
            message.resource = kResources[m_mutator->Below(sizeof(kResources) / sizeof(kResources[0]))];
            sent.what += " resource";
        }
        sent.record.resource = message.resource;
        sent.record.encoded = Encode(message);
        if (m_mutator->OneIn(7)) {
            m_mutator->MutateBytes(&sent.record.encoded, sent.record.encoded.bytes.size() - message.document.size(), &sent.what);
            // A byte change may spell Shutdown-All-Printers: the server would stop as asked.
            if (OperationOf(sent.record.encoded.bytes) == IPP_OP_SHUTDOWN_ALL_PRINTERS) sent.record.encoded.bytes[3] = 0x02;
        }
        if (m_mutator->OneIn(50)) {
            static const char* const kHosts[] = {"", "evil.example.com", "localhost:1", "[::1]", "127.0.0.1", "localhost.local",
                                                 "a\tb", "xn--zz", "%00"};
            sent.record.host = kHosts[m_mutator->Below(sizeof(kHosts) / sizeof(kHosts[0]))];
            if (sent.record.host.empty()) sent.record.host = std::string(300, 'h');
            sent.what += " host";
        }
        sent.nJobFrom = origins.nJob;
        sent.nSubscriptionFrom = origins.nSubscription;
        sent.nPrinterFrom = origins.nPrinter;
        return sent;
    }

    void Report(const Fault& fault, const std::vector<Sent>& batch) {
        ++m_nFaults;
        std::printf("FAULT (%s) at request %lld: %s\nlast request:%s\n", FaultName(fault.kind), m_nRequests, fault.detail.c_str(),
                    batch.empty() ? " (none)" : batch.back().what.c_str());
        std::fflush(stdout);
        // The server that failed goes first: the smallest input is looked for on fresh ones.
        m_nAddedAgain += m_session->printersAddedAgain();
        m_session.reset();
        const std::vector<Sent> smallest = Minimise(batch, fault.kind);
        const std::string path = WriteCorpusFile(smallest, fault, m_nSeed, m_nRequests);
        ADD_FAILURE() << "fault (" << FaultName(fault.kind) << ") at request " << m_nRequests << " of seed " << m_nSeed << ", "
                      << smallest.size() << " request(s) saved to " << path << ":\n" << fault.detail;
    }

    bool Restart() {
        if (m_session) m_nAddedAgain += m_session->printersAddedAgain();
        m_session.reset();
        return Start();
    }

    uint64_t m_nSeed;
    TempDir m_docs;
    std::unique_ptr<Session> m_session;
    bool m_bFactsRead = false;
    PrinterFacts m_facts;
    std::vector<Document> m_documents;
    std::vector<Message> m_seeds;
    std::unique_ptr<Mutator> m_mutator;
    long long m_nRequests = 0, m_nCorpusRequests = 0;
    int m_nChecks = 0, m_nFaults = 0, m_nAddedAgain = 0;
    int m_nJobSeen = 0, m_nSubscriptionSeen = 0, m_nPrinterSeen = 0;
    std::vector<float> m_times;
    double m_dMaxSeconds = 0;
    double m_dCheckSeconds = 0;
    std::string m_slowest;          // the slowest request's operation, resource and changes
    std::map<uint16_t, double> m_secondsByOperation;
};

TEST(PrinterAppIppFuzz, ServerSurvivesMutatedRequestsAndStillPrints) {
    const uint64_t nSeed = g_options.bSeedGiven ? g_options.nSeed : std::random_device{}();
    const std::string bound = g_options.nRequests > 0 ? std::to_string(g_options.nRequests) + " requests"
                                                      : std::to_string(static_cast<long long>(g_options.dSeconds)) + " s";
    std::printf("ipp fuzz seed %llu (again: --seed %llu), %s, corpus %s\n", static_cast<unsigned long long>(nSeed),
                static_cast<unsigned long long>(nSeed), bound.c_str(), g_options.corpus.c_str());
    std::fflush(stdout);
    IppFuzz fuzz(nSeed);
    ASSERT_TRUE(fuzz.Start());
    fuzz.ReplayCorpus();
    fuzz.Fuzz();
}

bool ParseOptions(int argc, char** argv) {
    bool bSecondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool bValue = i + 1 < argc;
        if (option == "--keep-going") {
            g_options.bKeepGoing = true;

        } else if (option == "--seconds" && bValue) {
            g_options.dSeconds = std::atof(argv[++i]);
            bSecondsGiven = true;
        } else if (option == "--requests" && bValue) {
            g_options.nRequests = std::atoll(argv[++i]);
        } else if (option == "--seed" && bValue) {
            g_options.nSeed = std::strtoull(argv[++i], nullptr, 10);
            g_options.bSeedGiven = true;
        } else if (option == "--batch" && bValue) {
            g_options.nBatch = static_cast<size_t>(std::max(1LL, std::atoll(argv[++i])));
        } else if (option == "--corpus" && bValue) {
            g_options.corpus = argv[++i];
        } else if (option == "--answer-limit" && bValue) {
            g_options.dAnswerLimit = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return false;
        }
    }
    // A count of requests alone bounds the run by itself.
    if (g_options.nRequests > 0 && !bSecondsGiven) g_options.dSeconds = 1e9;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!ParseOptions(argc, argv)) return 2;
    return RUN_ALL_TESTS();
}
