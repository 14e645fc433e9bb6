// The print server benchmark's set-up: documents, printers and their emulators, the server, the
// plan from the seed, and its timed requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/tools/print_server/print_server.h"
#include "tests/tools/soak/soak_streams.h"

namespace print_server {

using printer_app_test::AppServer;
using printer_app_test::IppPtr;
using testing_support::FilesWithPrefix;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunningProcess;

namespace {

// CUPS calls this when a wait on the connection runs out. Returning 0 makes it give up, where 1
// would make it wait again, so a stalled request comes back to Request as a null response.
int GiveUp(http_t*, void*) { return 0; }

// The documents, by index (see MakeDocuments).
enum : size_t { kRgbPdf, kGbPwg, kRedJpeg, kGreenPng, kBkPdf, kReadyStream, kNoisePdf, kNoisyReadyStream };

// A job for a printer that never reads must not fit into the sockets' buffers between the server
// and the printer (about 3 MB), or it would complete: noise, which does not compress.
constexpr size_t kNoiseBytes = 8 << 20;

constexpr const char* kPrinterStreamFormat = "application/vnd.kelvane-printer-stream";  // sent to the printer as it is

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kFast: return "fast";
        case Kind::kSlow: return "slow";
        case Kind::kNoRead: return "never reads";
        case Kind::kRefuses: return "refuses";
    }
    return "?";
}

// The socket is bound but never put into listening, so the kernel refuses every connection to it,
// while the open descriptor keeps the port from going to another process.
RefusingPort::RefusingPort() {
    m_nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(address);
    // The port in address is still 0 here, so bind picks a free one and getsockname reads back
    // which. If a step fails, m_nPort keeps its initial value, and StartPrinters rejects anything
    // not above 0.
    if (m_nFd >= 0 && bind(m_nFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(m_nFd, reinterpret_cast<sockaddr*>(&address), &nLength) == 0) {
        m_nPort = ntohs(address.sin_port);
    }
}

RefusingPort::~RefusingPort() {
    if (m_nFd >= 0) close(m_nFd);
}

Bench::~Bench() {
    m_bStopAll = true;
    for (Printer& printer : m_printers) {
        // Printers of kind kRefuses have no emulator process, only their RefusingPort, so the
        // pointer is null for them.
        if (printer.emulator) printer.emulator->Signal(SIGTERM);
    }
}

void Bench::Fail(const std::string& failure) {
    // The lock covers both the print and the push, so lines from several threads do not mix and
    // the list keeps the printed order.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("FAILURE: %s\n", failure.c_str());
    std::fflush(stdout);
    m_failures.push_back(failure);
}

void Bench::Record(const std::string& op, double dAt, double dMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timings[op].push_back({dAt, dMs});
}

// Needs m_server to exist. The caller owns the returned request until it hands it to Request,
// which uses it up whatever the outcome. IPP wants the target URI straight after the charset and
// language that ippNewRequest puts in.
ipp_t* Bench::PrinterRequest(ipp_op_t operation, const std::string& printer) const {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
    return pRequest;
}

// A connection of its own for each request, as a department's clients make them.
IppPtr Bench::Request(ipp_t* pRequest, const std::string& printer, const std::string& file, const std::string& op, double dSeconds) {
    // Taken before connecting, so the recorded time includes setting up the connection.
    const double dAt = Now();
    ipp_t* pResponse = nullptr;
    http_t* pHttp = httpConnect2("localhost", m_server->port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                 static_cast<int>(dSeconds * 1000), nullptr);
    if (pHttp != nullptr) {
        // This limit holds for each wait on the socket, not for the request as a whole.
        httpSetTimeout(pHttp, dSeconds, GiveUp, nullptr);
        // cupsDoFileRequest frees pRequest even when it fails, so only the branch without a
        // connection deletes it. An empty file name sends the request without a document.
        pResponse = cupsDoFileRequest(pHttp, pRequest, ("/ipp/print/" + printer).c_str(), file.empty() ? nullptr : file.c_str());
        httpClose(pHttp);
    } else {
        ippDelete(pRequest);
    }
    if (pResponse != nullptr) {
        // Any IPP response is timed, one with an error status too. Record takes m_mutex itself, so
        // it must not be called with the lock held: the mutex is not recursive.
        Record(op, dAt, (Now() - dAt) * 1000);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nNoAnswers;
        ++m_counts["requests without an answer within 30 s: " + op];
    }
    return IppPtr(pResponse);
}

bool Bench::MakeDocuments() {
    const std::string docs = m_work + "/docs";
    // Creates docs and docs/ready in one call; ReadyStreamFor writes its files into the latter.
    std::filesystem::create_directories(docs + "/ready");
    std::string error;
    // The order must match the enum above, as the indexes in the plan select from this list. The
    // two printer-ready entries have no path because ReadyStreamFor writes a file for each job.
    m_documents = {{{docs + "/rgb.pdf", "application/pdf", "RGB", 3, false}, false, false, "PDF"},
                   {{docs + "/gb.pwg", "image/pwg-raster", "GB", 2, false}, false, true, "PWG raster"},
                   {{docs + "/red.jpg", "image/jpeg", "R", 1, true}, false, false, "JPEG"},
                   {{docs + "/green.png", "image/png", "G", 1, true}, false, false, "PNG"},
                   {{docs + "/bk.pdf", "application/pdf", "BK", 2, false}, false, false, "PDF"},
                   {{"", kPrinterStreamFormat, "GB", 2, false}, true, false, "printer-ready"},
                   {{docs + "/noise.pdf", "application/pdf", "", 1, false}, false, false, "noise PDF"},
                   {{"", kPrinterStreamFormat, "", 1, false}, true, false, "noisy printer-ready", kNoiseBytes}};
    // The chain stops at the first failure, so error holds the reason for that one. At 10 dpi,
    // 30x40 pixels make an image of 3 by 4 inches.
    if (!soak::WriteSolidDocument(m_documents[kRgbPdf].file.path, "pdfwrite", "RGB", {}, &error) ||
        !soak::WriteSolidDocument(m_documents[kRedJpeg].file.path, "jpeg", "R", {"-r10", "-g30x40"}, &error) ||
        !soak::WriteSolidDocument(m_documents[kGreenPng].file.path, "png16m", "G", {"-r10", "-g30x40"}, &error) ||
        !soak::WriteSolidDocument(m_documents[kBkPdf].file.path, "pdfwrite", "BK", {}, &error) ||
        !testing_support::WriteNoisePdf(m_documents[kNoisePdf].file.path, 1, 595, 842, 1240, 1752, &error)) {
        Fail("cannot make the documents: " + error);
        return false;
    }
    if (!soak::WriteSolidPwgRaster(m_documents[kGbPwg].file.path, "GB")) {
        Fail("cannot write the PWG raster document");
        return false;
    }
    return true;
}

// Printer n: every fourth a kc350 (A4 pages at 600 dpi), the others kctiny; the last nDead dead,
// by turns never reading and refusing; of the others, every one in (100 / nSlowPercent) slow.
bool Bench::StartPrinters() {
    const int nPrinters = m_settings.nPrinters;
    // Integer division makes the share approximate: 25 percent gives every 4th printer, 30 percent
    // every 3rd. Values over 100 are held at 1, and 0 means no slow printers.
    const int nSlowEvery = m_settings.nSlowPercent > 0 ? std::max(1, 100 / m_settings.nSlowPercent) : 0;
    // Whole minutes of run and drain, plus 30 to spare: 600 s and 300 s give 45.
    const std::string lifetime = std::to_string(static_cast<long>((m_settings.dSeconds + m_settings.dDrainSeconds) / 60) + 30);
    m_printers.resize(static_cast<size_t>(nPrinters));
    for (int i = 0; i < nPrinters; ++i) {
        Printer& printer = m_printers[static_cast<size_t>(i)];
        char szName[16];
        std::snprintf(szName, sizeof(szName), "p%02d", i + 1);
        printer.name = szName;
        // The kc350s are p02, p06, p10 and so on.
        printer.model = i % 4 == 1 ? "kc350" : "kctiny";
        // Negative for printers that are not dead. With 10 printers and 3 dead, indexes 7, 8 and 9
        // give 0, 1 and 2: never reads, refuses, never reads.
        const int nDeadIndex = i - (nPrinters - m_settings.nDead);
        if (nDeadIndex >= 0) printer.kind = nDeadIndex % 2 == 0 ? Kind::kNoRead : Kind::kRefuses;
        else if (nSlowEvery > 0 && i % nSlowEvery == nSlowEvery - 1) printer.kind = Kind::kSlow;
        if (printer.kind == Kind::kNoRead) printer.model = "kc350";  // its noise page is A4 at 600 dpi
        printer.dir = m_work + "/" + printer.name;
        std::filesystem::create_directory(printer.dir);
        if (printer.kind == Kind::kRefuses) {
            // The port is known at once and there is no process to start, so the rest of the loop
            // is skipped. The object must live as long as the printer is in use, or the port is
            // released.
            printer.refusing = std::make_unique<RefusingPort>();
            printer.nPort = printer.refusing->port();
            if (printer.nPort <= 0) {
                Fail("cannot reserve a port for printer " + printer.name);
                return false;
            }
            continue;
        }
        std::vector<std::string> args = {"--dir", printer.dir, "--port-file", printer.dir + ".port", "--lifetime", lifetime};
        if (printer.kind == Kind::kSlow) args.insert(args.end(), {"--slow", m_settings.slowRate});
        if (printer.kind == Kind::kNoRead) args.push_back("--no-read");
        // All emulators are started before the next loop waits for any of them, so they come up
        // side by side.
        printer.emulator = std::make_unique<RunningProcess>(FAKE_PRINTER_BINARY, args);
    }
    // The emulators write their port files whole, and only once they listen.
    for (Printer& printer : m_printers) {
        if (!printer.emulator) continue;
        const std::string portFile = printer.dir + ".port";
        // Each emulator has up to 10 s from here, not a share of one common limit.
        const double dSince = Now();
        while (!testing_support::FileExists(portFile) && Now() - dSince < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // atoi gives 0 for text without a number, which the check below takes as not started.
        printer.nPort = std::atoi(ReadFile(portFile).c_str());
        if (printer.nPort <= 0) {
            Fail("the emulator of printer " + printer.name + " did not start");
            return false;
        }
    }
    return true;
}

void Bench::MakePlan() {
    // The same seed and settings give the same plan. Every draw comes from this one generator in a
    // fixed order, so an added or removed draw changes all the jobs after it.
    std::mt19937_64 random(m_settings.nSeed);
    const bool bReady = m_settings.mix == Mix::kReady;
    const auto documentsFor = [&](const Printer& printer) -> std::vector<size_t> {
        const bool bTiny = printer.model == "kctiny";
        // No raster for a dead printer: its Print-Job's answer would wait for the job's end.
        if (printer.kind == Kind::kNoRead) return {bReady ? kNoisyReadyStream : kNoisePdf};
        // A list of one still costs a draw when the document is picked below.
        if (!printer.Live()) return {bReady ? kReadyStream : bTiny ? kRgbPdf : kBkPdf};
        // Repeated entries are weights: a kctiny gets the printer-ready stream in 3 of 4 draws and
        // PWG raster in the fourth.
        if (bReady) return bTiny ? std::vector<size_t>{kReadyStream, kReadyStream, kReadyStream, kGbPwg} : std::vector<size_t>{kReadyStream};
        return bTiny ? std::vector<size_t>{kRgbPdf, kGbPwg, kRedJpeg, kGreenPng, kReadyStream} : std::vector<size_t>{kBkPdf, kRedJpeg, kGreenPng};
    };
    // Warm-up: one job per live printer and round, with nothing cancelled.
    for (int nRound = 0; nRound < m_settings.nWarmupRounds; ++nRound) {
        // No random draws here, so the number of rounds does not alter the timed jobs.
        for (size_t n = 0; n < m_printers.size(); ++n) {
            if (!m_printers[n].Live()) continue;
            JobRecord job;
            job.name = "warm-" + std::to_string(m_jobs.size() + 1);
            job.nPrinter = n;
            // The kctiny must get the PWG raster: TakeReadyTemplate cuts its template from that
            // job's stream.
            job.nDocument = m_printers[n].model == "kctiny" ? kGbPwg : kRedJpeg;
            job.bWarmup = true;
            m_jobs.push_back(job);
        }
    }
    // Jobs below this index are warm-up, the timed ones follow.
    m_nWarmupJobs = m_jobs.size();
    // Every job on a dead printer is cancelled (nothing else ends it), the others by a share that
    // makes the whole nCancelPercent.
    const double dDead = static_cast<double>(m_settings.nDead) / static_cast<double>(m_printers.size());
    // With 2 of 20 printers dead and 19 percent wanted, dDead is 0.1 and the live share (0.19 -
    // 0.1) / 0.9 = 0.1. If the dead printers alone exceed the percentage, the share is 0; if all
    // are dead, the division by zero is avoided.
    const double dLiveShare = dDead < 1 ? std::max(0.0, (m_settings.nCancelPercent / 100.0 - dDead) / (1 - dDead)) : 0;
    for (int i = 0; i < m_settings.nJobs; ++i) {
        JobRecord job;
        job.name = "bench-" + std::to_string(i + 1);
        job.nPrinter = static_cast<size_t>(random() % m_printers.size());
        const std::vector<size_t> documents = documentsFor(m_printers[job.nPrinter]);
        job.nDocument = documents[random() % documents.size()];
        const bool bDead = !m_printers[job.nPrinter].Live();
        // A share of 0.1 cancels on draws 0 to 999 of 10000. A dead printer's job skips this draw.
        job.bCancel = bDead || static_cast<double>(random() % 10000) < dLiveShare * 10000;
        // From 1000 to 3999 ms on a dead printer, from 0 to 2999 ms on a live one. It is drawn
        // even for jobs that are not cancelled.
        job.nCancelDelayMs = static_cast<int>(bDead ? 1000 + random() % 3000 : random() % 3000);
        m_jobs.push_back(job);
    }
}

bool Bench::SetUp() {
    char szWork[] = "/tmp/kv-print-server-XXXXXX";
    // mkdtemp writes the final name into szWork, which therefore has to be a writable array.
    if (mkdtemp(szWork) == nullptr) return false;
    m_work = szWork;
    // Printers come before the server, because adding them below needs their port numbers.
    if (!MakeDocuments() || !StartPrinters()) return false;

    printer_app_test::ServerOptions options;
    options.cpuList = m_settings.serverCores;
    options.env = m_settings.serverEnv;
    m_server = std::make_unique<AppServer>(options);
    if (!m_server->Running()) {
        Fail("the server did not start");
        return false;
    }
    m_nServerPid = m_server->pid();
    for (const Printer& printer : m_printers) {
        // Refusing printers are added like the others, with their reserved port in the URI.
        const ProcessResult added =
            m_server->Command({"add", "-d", printer.name, "-m", printer.model, "-v", "socket://127.0.0.1:" + std::to_string(printer.nPort)});
        if (added.nExitStatus != 0) {
            Fail("cannot add printer " + printer.name + ": " + added.err);
            return false;
        }
    }
    m_openByPrinter.assign(m_printers.size(), {});
    // Needs the printers' models and kinds, and divides by their number.
    MakePlan();
    m_dSetUpSeconds = Now();
    return true;
}

// The stream of the first kctiny printer's warm-up job (PWG raster, two pages), as the printer
// got it: every printer-ready job sends it with its own name in place of that job's.
bool Bench::TakeReadyTemplate() {
    for (size_t i = 0; i < m_nWarmupJobs; ++i) {
        const JobRecord& job = m_jobs[i];
        // Only a completed job will do, so the warm-up must have ended and the job states been
        // recorded before this is called.
        if (m_printers[job.nPrinter].model != "kctiny" || m_printers[job.nPrinter].kind != Kind::kFast || job.state != IPP_JSTATE_COMPLETED)
            continue;
        const Printer& printer = m_printers[job.nPrinter];
        // Its connection is saved as .prn once the server closed it, after the job's end.
        const double dSince = Now();
        // The limit applies to each candidate job, and the folder is listed afresh in every pass.
        while (Now() - dSince < 10) {
            for (const std::string& name : FilesWithPrefix(printer.dir, "job-")) {
                if (!name.ends_with(".prn")) continue;
                const std::string bytes = ReadFile(printer.dir + "/" + name);
                // The closing quote is part of the search, so warm-1 does not match warm-10.
                const size_t nAt = bytes.find("JOB NAME=\"" + job.name + "\"");
                if (nAt == std::string::npos) continue;
                // A saved connection can hold several jobs. The cut runs from the last job start
                // before the name to the next one after it, or to the end of the file if this job
                // is the last.
                const size_t nBegin = bytes.rfind(soak::kJobStart, nAt);
                const size_t nEnd = bytes.find(soak::kJobStart, nAt);
                if (nBegin == std::string::npos) continue;
                m_readyTemplate = bytes.substr(nBegin, nEnd == std::string::npos ? std::string::npos : nEnd - nBegin);
                m_readyTemplateName = job.name;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Fail("no warm-up stream of a kctiny printer to make the printer-ready jobs of");
    return false;
}

// The template's stream with the job's name in its header and trailer, as a file of the job's own.
std::string Bench::ReadyStreamFor(const JobRecord& job, size_t nNoiseBytes) {
    std::string bytes = m_readyTemplate;
    const std::string from = "\"" + m_readyTemplateName + "\"", to = "\"" + job.name + "\"";
    // The search resumes behind the inserted name, as the lengths can differ (warm-1 becomes
    // bench-12) and new text must not be scanned again.
    for (size_t nAt = bytes.find(from); nAt != std::string::npos; nAt = bytes.find(from, nAt + to.size())) bytes.replace(nAt, from.size(), to);
    if (nNoiseBytes > 0) {
        // Seeded alike for every job, so all noisy streams carry the same bytes and a run can be
        // repeated.
        std::mt19937_64 random(m_settings.nSeed);
        std::string noise(nNoiseBytes, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        bytes += noise;
    }
    const std::string path = m_work + "/docs/ready/" + job.name + ".prn";
    testing_support::WriteFile(path, bytes);
    return path;
}

std::string Bench::WorkFolder() {
    if (m_server) {
        std::error_code error;
        // Takes every log whose name begins with server.log. Errors go into error instead of being
        // thrown, and overwriting lets a later call refresh the copies.
        for (const std::string& name : FilesWithPrefix(m_server->folder(), "server.log")) {
            std::filesystem::copy(m_server->folder() + "/" + name, m_work + "/" + name, std::filesystem::copy_options::overwrite_existing, error);
        }
    }
    return m_work;
}

}  // namespace print_server
