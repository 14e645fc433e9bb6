// The soak's set-up (documents, server, printers, the plan from the seed), its requests with a
// time limit, and its diagnostics when a bound is missed.
#include "tests/tools/soak/soak.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "tests/tools/soak/soak_system.h"

namespace soak {

using printer_app_test::AppServer;
using printer_app_test::IppPtr;
using testing_support::FilesWithPrefix;
using testing_support::ProcessResult;
using testing_support::ReadFile;
using testing_support::RunningProcess;
using testing_support::RunProcess;

namespace {

int GiveUp(http_t*, void*) { return 0; }

}  // namespace

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::kNone: return "none";
        case Moment::kBeforeStart: return "before it starts";
        case Moment::kWhileRendering: return "while it renders";
        case Moment::kWhileSending: return "while it is sent";
        case Moment::kWhileBlocked: return "while its writes block";
    }
    return "?";
}

Soak::~Soak() {
    m_bStop = true;
    for (Printer& printer : m_printers) {
        if (printer.emulator) printer.emulator->Signal(SIGTERM);
    }
}

void Soak::Fail(const std::string& failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::printf("FAILURE: %s\n", failure.c_str());
    std::fflush(stdout);
    m_failures.push_back(failure);
}

// The first bound missed: what every request waits for, what the server last did, and where
// each of its threads is.
// Another thread that comes meanwhile waits until they are out, so the server is not ended under gdb.
void Soak::Diagnose(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_diagnoseMutex);
    if (m_bDiagnosed) return;
    m_bDiagnosed = true;
    std::ostringstream out;
    out << "==== Diagnostics: " << reason << " (" << SecondsSince(m_start) << " s into the run, seed " << m_nSeed << ")\n";
    out << "Requests without an answer for 1 s or more:\n";
    for (const std::string& line : m_inFlight.Older(1.0)) out << line << "\n";
    out << "Jobs not yet final, as the server lists them (Get-Jobs, 5 s at most):\n" << UnfinishedJobs();
    const int nPid = m_nServerPid;
    out << "The server's child processes:\n";
    for (int nChild : ChildrenOf(nPid)) out << "  " << nChild << ": " << CommandLine(nChild) << "\n";
    out << "The server's threads (a thread that keeps running shows its CPU time grow between the two looks):\n"
        << ThreadTimes(nPid);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the second look at the CPU times, a second later
    out << ThreadTimes(nPid);
    out << "The server log's last lines:\n" << LastLines(m_server ? m_server->Log() : "", 40);
    // gdb stops the server while it reads the threads: the monitor leaves that time out.
    ++m_nFreezes;
    const ProcessResult gdb = RunProcess("/usr/bin/timeout", {"60", "gdb", "-p", std::to_string(nPid), "-batch", "-ex", "thread apply all bt"});
    ++m_nFreezes;
    out << "Every server thread (gdb -p " << nPid << " -batch -ex \"thread apply all bt\"):\n";
    out << (gdb.nExitStatus == 0 ? gdb.out : "gdb failed (is it installed?): " + gdb.err + gdb.out) << "\n==== End of diagnostics\n";
    std::printf("%s", out.str().c_str());
    std::fflush(stdout);
}

// Every printer's jobs that are not final: id, name, state and reasons, with how long ago the
// soak sent them.
std::string Soak::UnfinishedJobs() {
    std::ostringstream out;
    static const char* const kAttributes[] = {"job-id", "job-name", "job-state", "job-state-reasons"};
    for (const Printer& printer : m_printers) {
        ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, m_server->PrinterUri(printer.name).c_str());
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
        ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
        ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, kAttributes);
        IppPtr pResponse = Request(pRequest, "/ipp/print/" + printer.name, "", 5, "diagnostics: Get-Jobs " + printer.name);
        if (!pResponse) {
            out << "  " << printer.name << ": no answer\n";
            continue;
        }
        std::string line;
        const auto flush = [&] {
            if (!line.empty()) out << "  " << printer.name << ":" << line << "\n";
            line.clear();
        };
        for (ipp_attribute_t* pAttr = ippFirstAttribute(pResponse.get()); pAttr != nullptr; pAttr = ippNextAttribute(pResponse.get())) {
            if (ippGetName(pAttr) == nullptr) flush();  // between two jobs
            if (ippGetGroupTag(pAttr) != IPP_TAG_JOB || ippGetName(pAttr) == nullptr) continue;
            char szValue[256];
            ippAttributeString(pAttr, szValue, sizeof(szValue));
            line += std::string(" ") + ippGetName(pAttr) + "=" + szValue;
            if (std::strcmp(ippGetName(pAttr), "job-name") == 0) {
                for (const JobRecord& job : m_jobs) {
                    if (job.plan.name == szValue && job.bRan) {
                        line += " (sent " + std::to_string(static_cast<int>(SecondsSince(job.submitted))) + " s ago, cancel " +
                                MomentName(job.plan.moment) + (job.bCancelSent ? ", sent)" : ")");
                    }
                }
            }
        }
        flush();
    }
    return out.str();
}

// The server no longer answers: diagnostics, then the server is ended so that no client waits on.
void Soak::Abort(const std::string& reason) {
    Fail(reason);
    Diagnose(reason);
    m_bServerHung = true;
    m_bStop = true;
    m_wake.notify_all();
    StopServer();
}

// SIGTERM, and SIGKILL when that does not end the server within kStopSeconds (a failure).
bool Soak::StopServer() {
    if (!m_server || m_bServerGone.exchange(true)) return true;
    const int nPid = m_nServerPid;
    kill(nPid, SIGTERM);
    const Clock::time_point start = Clock::now();
    while (m_server->Running() && SecondsSince(start) < kStopSeconds) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool bEnded = !m_server->Running();
    if (!bEnded) {
        Fail("the server (pid " + std::to_string(nPid) + ") did not end within 10 s of SIGTERM");
        Diagnose("the server ignores SIGTERM");
        for (int nChild : ChildrenOf(nPid)) kill(nChild, SIGKILL);
        m_server->Kill();
    } else {
        m_server->Stop();  // reaps it
    }
    return bEnded;
}

IppPtr Soak::Request(ipp_t* pRequest, const std::string& resource, const std::string& file, double dSeconds, const std::string& what) {
    const int nToken = m_inFlight.Begin(what);
    ipp_t* pResponse = nullptr;
    http_t* pHttp = httpConnect2("localhost", m_server->port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                 static_cast<int>(dSeconds * 1000), nullptr);
    if (pHttp != nullptr) {
        httpSetTimeout(pHttp, dSeconds, GiveUp, nullptr);
        pResponse = cupsDoFileRequest(pHttp, pRequest, resource.c_str(), file.empty() ? nullptr : file.c_str());
        httpClose(pHttp);
    } else {
        ippDelete(pRequest);
    }
    m_inFlight.End(nToken);
    return IppPtr(pResponse);
}

ipp_t* Soak::JobRequest(ipp_op_t operation, const JobRecord& job) const {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 m_server->PrinterUri(m_printers[job.plan.nPrinter].name).c_str());
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job.nId);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, kUser);
    return pRequest;
}

bool Soak::FetchState(JobRecord& job, int nClient) {
    ipp_t* pRequest = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, job);
    static const char* const kAttributes[] = {"job-state", "job-state-message", "job-state-reasons"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
    const std::string printer = m_printers[job.plan.nPrinter].name;
    IppPtr pResponse = Request(pRequest, "/ipp/print/" + printer, "", kRequestSeconds,
                               "client " + std::to_string(nClient) + ": Get-Job-Attributes " + printer + " job " + std::to_string(job.nId));
    ipp_attribute_t* pState = pResponse ? ippFindAttribute(pResponse.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    if (pState == nullptr) {
        if (!m_bStop) {
            Fail("no answer to Get-Job-Attributes for " + job.plan.name + " (" + printer + " job " + std::to_string(job.nId) + ") within 20 s");
            Diagnose("a request had no answer");
        }
        return false;
    }
    job.state = static_cast<ipp_jstate_t>(ippGetInteger(pState, 0));
    job.message.clear();
    if (ipp_attribute_t* pMessage = ippFindAttribute(pResponse.get(), "job-state-message", IPP_TAG_TEXT)) {
        job.message = ippGetString(pMessage, 0, nullptr);
    }
    if (ipp_attribute_t* pReasons = ippFindAttribute(pResponse.get(), "job-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0; i < ippGetCount(pReasons); ++i) job.message += std::string(" [") + ippGetString(pReasons, i, nullptr) + "]";
    }
    return true;
}

// Whether the job's stream has begun at its printer (its name in the newest connection's last
// MiB: the job going out is the last thing there).
bool Soak::JobAtPrinter(const JobRecord& job) const {
    const Printer& printer = m_printers[job.plan.nPrinter];
    int nNewest = 0;
    std::string newest;
    for (const std::string& name : FilesWithPrefix(printer.dir, "job-")) {
        const int n = std::atoi(name.c_str() + 4);
        if (n > nNewest) {
            nNewest = n;
            newest = name;
        }
    }
    if (newest.empty()) return false;
    const int nFd = open((printer.dir + "/" + newest).c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return false;  // renamed in between: asked again on the next round
    const off_t nSize = lseek(nFd, 0, SEEK_END);
    const off_t nFrom = std::max<off_t>(0, nSize - (1 << 20));
    std::string tail(static_cast<size_t>(nSize - nFrom), '\0');
    const ssize_t nRead = pread(nFd, tail.data(), tail.size(), nFrom);
    close(nFd);
    tail.resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
    return tail.find("JOB NAME=\"" + job.plan.name + "\"") != std::string::npos;
}

bool Soak::StartEmulator(Printer& printer, const std::vector<std::string>& faultArgs) {
    printer.dir = m_work + "/" + printer.name;
    std::filesystem::create_directory(printer.dir);
    const std::string portFile = m_work + "/" + printer.name + ".port";
    std::vector<std::string> args = {"--dir", printer.dir, "--port-file", portFile};
    args.insert(args.end(), faultArgs.begin(), faultArgs.end());
    printer.emulator = std::make_unique<RunningProcess>(FAKE_PRINTER_BINARY, args);
    // The emulator writes its port file whole, and only once it listens.
    const Clock::time_point start = Clock::now();
    while (!testing_support::FileExists(portFile) && SecondsSince(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printer.nPort = std::atoi(ReadFile(portFile).c_str());
    return printer.nPort > 0;
}

bool Soak::SetUp() {
    char szWork[] = "/tmp/kv-soak-XXXXXX";
    if (mkdtemp(szWork) == nullptr) return false;
    m_work = szWork;
    std::mt19937_64 random(m_nSeed);

    // Documents. On the kctiny printers a page is a few thousand pixels; on kc350 an A4 page at
    // 600 dpi, which Ghostscript takes a while to render: the moments to cancel in. The noise
    // page for "stuck" makes about 8 MB of stream, more than the sockets between server and
    // printer hold (about 3 MB), so its writes block within the page.
    const std::string docs = m_work + "/docs";
    std::filesystem::create_directory(docs);
    std::string error;
    m_documents = {{docs + "/rgb.pdf", "application/pdf", "RGB", 3, false}, {docs + "/gb.pwg", "image/pwg-raster", "GB", 2, false},
                   {docs + "/red.jpg", "image/jpeg", "R", 1, true},        {docs + "/green.png", "image/png", "G", 1, true},
                   {docs + "/bk.pdf", "application/pdf", "BK", 2, false},  {docs + "/noise.pdf", "application/pdf", "", 1, false}};
    if (!WriteSolidDocument(m_documents[0].path, "pdfwrite", "RGB", {}, &error) ||
        !WriteSolidDocument(m_documents[2].path, "jpeg", "R", {"-r10", "-g30x40"}, &error) ||
        !WriteSolidDocument(m_documents[3].path, "png16m", "G", {"-r10", "-g30x40"}, &error) ||
        !WriteSolidDocument(m_documents[4].path, "pdfwrite", "BK", {}, &error) ||
        !testing_support::WriteNoisePdf(m_documents[5].path, 1, 595, 842, 1240, 1752, &error)) {
        Fail("cannot make the documents: " + error);
        return false;
    }
    if (!WriteSolidPwgRaster(m_documents[1].path, "GB")) {
        Fail("cannot write the PWG raster document");
        return false;
    }

    // The server, and an emulator of the soak's own for each printer, living as long as the run may.
    m_server = std::make_unique<AppServer>();
    if (!m_server->Running()) {
        Fail("the server did not start");
        return false;
    }
    m_nServerPid = m_server->pid();
    m_printers.resize(4);
    m_printers[0].name = "tiny", m_printers[0].model = "kctiny";
    m_printers[1].name = "kc", m_printers[1].model = "kc350";
    m_printers[2].name = "drop", m_printers[2].model = "kctiny", m_printers[2].fault = Fault::kDrop;
    m_printers[3].name = "stuck", m_printers[3].model = "kc350", m_printers[3].fault = Fault::kNoRead;
    const std::string dropSeed = std::to_string(random() % 1000000000);
    const std::string lifetime = std::to_string(static_cast<long>(m_dTimeLimit / 60) + 30);
    for (Printer& printer : m_printers) {
        std::vector<std::string> args = {"--lifetime", lifetime};
        if (printer.fault == Fault::kDrop) args.insert(args.end(), {"--drop", "30:" + dropSeed});
        if (printer.fault == Fault::kNoRead) args.push_back("--no-read");
        if (!StartEmulator(printer, args)) {
            Fail("the emulator of printer " + printer.name + " did not start");
            return false;
        }
    }
    for (const Printer& printer : m_printers) {
        const ProcessResult added =
            m_server->Command({"add", "-d", printer.name, "-m", printer.model, "-v", "socket://127.0.0.1:" + std::to_string(printer.nPort)});
        if (added.nExitStatus != 0) {
            Fail("cannot add printer " + printer.name + ": " + added.err);
            return false;
        }
    }
    m_givenUp.assign(m_printers.size(), false);

    // The plan: tiny 40 %, kc 25 %, drop 25 %, stuck 10 %; a third of the jobs cancelled, every
    // one on "stuck".
    const std::vector<size_t> tinyDocs = {0, 1, 2, 3}, kcDocs = {4, 2, 3};
    for (int i = 0; i < m_nJobs; ++i) {
        JobPlan plan;
        plan.name = "soak-" + std::to_string(i + 1);
        const unsigned nPick = static_cast<unsigned>(random() % 100);
        plan.nPrinter = nPick < 40 ? 0 : nPick < 65 ? 1 : nPick < 90 ? 2 : 3;
        const std::vector<size_t>& docsOf = plan.nPrinter == 1 ? kcDocs : tinyDocs;
        plan.nDocument = plan.nPrinter == 3 ? 5 : docsOf[random() % docsOf.size()];
        if (plan.nPrinter == 3) {
            const Moment moments[] = {Moment::kBeforeStart, Moment::kWhileRendering, Moment::kWhileBlocked, Moment::kWhileBlocked};
            plan.moment = moments[random() % 4];
        } else if (random() % 3 == 0) {
            const Moment moments[] = {Moment::kBeforeStart, Moment::kWhileRendering, Moment::kWhileSending};
            plan.moment = moments[random() % 3];
        }
        plan.nDelayMs = static_cast<int>(random() % (plan.moment == Moment::kWhileBlocked ? 500 : 150));
        m_jobs.push_back({plan});
    }
    return true;
}

}  // namespace soak
