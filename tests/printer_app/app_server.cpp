// The test's own kelvane-printer-app server and printer emulator.
#include "tests/printer_app/app_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/stream_readback.h"

namespace printer_app_test {

using namespace testing_support;

namespace {

// A loopback port nothing listens on, below the kernel's range for outgoing connections (32768
// and up), so that no client socket of another test takes it before the server binds it.
int FreePort() {
    // Seeded once per process from the system, so that test programs running side by side try
    // different ports.
    static std::mt19937 random(std::random_device{}());
    for (;;) {
        // Gives 20000 to 31999.
        const int nPort = 20000 + static_cast<int>(random() % 12000);
        // The form a port has in the kernel's tables, in upper-case hexadecimal: 20000 becomes
        // ":4E20 ". With the final null that is seven characters.
        char szHex[8];
        std::snprintf(szHex, sizeof(szHex), ":%04X ", nPort);
        // Both tables are needed, because an IPv6 socket is listed only in the second.
        const std::string listening = ReadFile("/proc/net/tcp") + ReadFile("/proc/net/tcp6");
        bool bTaken = false;
        for (size_t nAt = listening.find(szHex); nAt != std::string::npos && !bTaken; nAt = listening.find(szHex, nAt + 1)) {
            // "local_address rem_address st": a listener has remote 0 and state 0A.
            const size_t nLineEnd = listening.find('\n', nAt);
            const std::string rest = listening.substr(nAt, nLineEnd - nAt);
            // The text starts at the port that was found. If that is the local port, the remote
            // address and the state follow, and a listener shows ":0000 0A ". If it is the remote
            // port of a connection, only the state follows, so it does not count as taken.
            bTaken = rest.find(":0000 0A ") != std::string::npos;
        }
        // Free only at this moment. Another process may bind it before the server does, which is
        // why the constructor tries more than one port.
        if (!bTaken) return nPort;
    }
}

// Whether the server answers Get-System-Attributes at host (a name, or a local socket's path).
bool AnswersIpp(const std::string& host, int nPort) {
    // A host that begins with a slash is taken by CUPS as the path of a local socket, where the
    // port has no meaning; callers pass 0 then. The connection attempt is given up after 5
    // seconds.
    http_t* pHttp = httpConnect2(host.c_str(), nPort, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (pHttp == nullptr) return false;
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    const std::string uri = nPort > 0 ? "ipp://localhost:" + std::to_string(nPort) + "/ipp/system" : "ipp://localhost/ipp/system";
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, uri.c_str());
    // cupsDoRequest frees the request, so only the response is left to delete, and ippDelete
    // accepts a null one.
    ipp_t* pResponse = cupsDoRequest(pHttp, pRequest, "/ipp/system");
    const bool bAnswered = pResponse != nullptr && ippGetStatusCode(pResponse) == IPP_STATUS_OK;
    ippDelete(pResponse);
    httpClose(pHttp);
    return bAnswered;
}

void Sleep(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

// Counts the servers of this process; with the process id it makes each server's name unique, and
// with it the control socket's path.
int g_nServers = 0;

}  // namespace

// Starts the emulator first, since its port is part of the device URI that printers are added
// with, and then the server. Failures are recorded with ADD_FAILURE and not thrown, so the object
// exists even when nothing runs.
AppServer::AppServer(const ServerOptions& options) : m_options(options) {
    m_name = "kvapp-test-" + std::to_string(getpid()) + "-" + std::to_string(++g_nServers);
    mkdir((m_dir / "spool").c_str(), 0700);
    mkdir((m_dir / "tmp").c_str(), 0700);
    mkdir((m_dir / "printer").c_str(), 0755);
    std::vector<std::string> printerArgs = {"--dir", m_dir / "printer", "--port-file", m_dir / "printer.port"};
    if (!options.slowPrinter.empty()) printerArgs.insert(printerArgs.end(), {"--slow", options.slowPrinter});
    if (options.printerNeverReads) printerArgs.push_back("--no-read");
    if (!options.printerAddress.empty()) printerArgs.insert(printerArgs.end(), {"--address", options.printerAddress});
    m_printer = std::make_unique<RunningProcess>(FAKE_PRINTER_BINARY, printerArgs);
    // The emulator writes its port file whole, and only once it listens.
    for (int i = 0; i < 400 && !FileExists(m_dir / "printer.port"); ++i) Sleep(25);
    // The wait above lasts at most 400 times 25 ms, 10 seconds. If the file never appeared, atoi
    // finds no number and the port is 0, which the next check reports.
    m_nPrinterPort = std::atoi(ReadFile(m_dir / "printer.port").c_str());
    if (m_nPrinterPort <= 0) ADD_FAILURE() << "the printer emulator did not start";
    // A port another process took in between makes the server stop at once; another port then.
    for (int nAttempt = 0; nAttempt < 5; ++nAttempt) {
        m_nPort = FreePort();
        if (Start()) return;
        // Stop reaps the failed server and returns its standard error, the only place to see why
        // it ended. It also clears m_server for the next attempt.
        const std::string err = Stop();
        // Only a port that is taken is worth another try; any other reason would just repeat.
        if (err.find("Cannot listen") == std::string::npos) {
            ADD_FAILURE() << "the server did not start: " << err << Log();
            return;
        }
    }
    ADD_FAILURE() << "the server found no free port";
}

AppServer::~AppServer() {
    // The server goes first and is waited for, so the emulator is still there for jobs that finish
    // during the shutdown.
    Stop();
    if (m_printer) m_printer->Signal(SIGTERM);
    m_printer.reset();
    // The control socket is named after the server; as root it lives in /run.
    unlink(("/run/" + m_name + ".sock").c_str());
}

// Starts the server on m_nPort and waits until it can be used. False means that it ended or did
// not answer in time; in both cases m_server is still set, and the caller has to call Stop.
bool AppServer::Start() {
    std::vector<std::string> args = {"server", "-o", "server-port=" + std::to_string(m_nPort), "-o", "listen-hostname=localhost",
                                     "-o", "spool-directory=" + spoolFolder(), "-o", "log-file=" + (m_dir / "server.log"),
                                     "-o", "log-level=info"};
    for (const std::string& option : m_options.extraOptions) args.insert(args.end(), {"-o", option});
    ProcessOptions options;
    options.env = m_options.env;
    // Set after the caller's variables are copied, so it wins over a TMPDIR among them. JobFolders
    // searches this same folder.
    options.env["TMPDIR"] = tempFolder();
    // The shell pins itself, and so the server it becomes and every process the server starts.
    if (!m_options.cpuList.empty()) options.shellPrefix = "taskset -p -c '" + m_options.cpuList + "' $$ >/dev/null &&";
    // m_name is the name the server runs under, and the control socket takes its file name from
    // it.
    m_server = std::make_unique<RunningProcess>(PRINTER_APP_BINARY, args, options, m_name);
    // It serves once its control socket answers (PAPPL opens it last, and the application's
    // sub-commands use it: one that finds no server there starts a server of its own), and its
    // TCP port does.
    const std::string controlSocket = "/run/" + m_name + ".sock";
    // Up to 600 rounds with 25 ms between them, 15 seconds plus the time the requests themselves
    // take.
    for (int i = 0; i < 600; ++i) {
        if (AnswersIpp(controlSocket, 0) && AnswersIpp("localhost", m_nPort)) return true;
        // A server that has ended will never answer, so the caller learns of a taken port at once.
        if (!Running()) return false;
        Sleep(25);
    }
    return false;
}

// Ends the server in an orderly way and returns its standard error. Without a running server it
// returns an empty text, so the destructor may call it after a test has already stopped or killed
// the server.
std::string AppServer::Stop() {
    if (!m_server) return "";
    m_server->Signal(SIGTERM);
    // PAPPL gives active jobs up to 60 s after SIGTERM; a server that outlives that hangs.
    for (int i = 0; i < 750 && Running(); ++i) Sleep(100);
    if (Running()) {
        ADD_FAILURE() << "the server did not end within 75 s of SIGTERM";
        // Without this, Finish could wait without end for a process that ignores SIGTERM.
        m_server->Signal(SIGKILL);
    }
    const ProcessResult result = m_server->Finish();
    m_server.reset();
    return result.err;
}

// Ends the server as a crash would: SIGKILL cannot be caught, so the server removes none of its
// files and finishes no job. Finish still has to reap the process.
void AppServer::Kill() {
    if (!m_server) return;
    m_server->Signal(SIGKILL);
    m_server->Finish();
    m_server.reset();
}

bool AppServer::Running() const {
    if (!m_server) return false;
    // A process that ended stays a zombie until Stop reaps it.
    const std::string stat = ReadFile("/proc/" + std::to_string(m_server->pid()) + "/stat");
    // The file reads "pid (name) state ...", and the name may itself contain blanks and brackets.
    // The last closing bracket is the safe place to count from: the state letter stands two
    // characters after it.
    const size_t nEnd = stat.rfind(')');
    // An empty text, from a process that is gone, has no bracket and counts as not running.
    return nEnd != std::string::npos && nEnd + 2 < stat.size() && stat[nEnd + 2] != 'Z';
}

int AppServer::pid() const { return m_server ? m_server->pid() : -1; }

namespace {

// Collects the paths of all folders named kelvane-job-... at any depth below the given one. The
// server may be creating and deleting folders meanwhile, so whatever has vanished is passed over
// in silence.
void FindJobFolders(const std::string& folder, std::vector<std::string>* pFound) {
    DIR* pDir = opendir(folder.c_str());
    if (pDir == nullptr) return;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        struct stat info {};
        const std::string path = folder + "/" + name;
        // "." and ".." would make the recursion endless. lstat reports a link as a link, so linked
        // folders are not entered and cannot lead out of the tree or into a loop.
        if (name == "." || name == ".." || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if (name.rfind("kelvane-job-", 0) == 0) pFound->push_back(path);
        // Goes on inside a job folder too, so one nested in another is listed separately.
        FindJobFolders(path, pFound);
    }
    closedir(pDir);
}

}  // namespace

std::vector<std::string> AppServer::JobFolders() const {
    std::vector<std::string> found;
    FindJobFolders(tempFolder(), &found);
    return found;
}

std::string AppServer::Log() const { return ReadFile(m_dir / "server.log"); }

// Reads the log file anew on each call, so a test can call this repeatedly while waiting for a
// line to appear.
std::vector<std::string> AppServer::LogLinesWith(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream lines(Log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

ipp_status_t AppServer::PrinterOperation(ipp_op_t operation, const std::string& printer) const {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
    // These operations are sent as root, while the job requests take the user from their caller.
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    IppPtr pResponse = Send(pRequest, "/ipp/print/" + printer);
    // No response at all is reported as an internal error, so a caller cannot tell it from a
    // server that answered with that status.
    return pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
}

// Runs a sub-command under the server's own name, because that name leads it to this server's
// control socket. The server has to be running: a sub-command that finds none starts another.
ProcessResult AppServer::Command(const std::vector<std::string>& args) const {
    ProcessOptions options;
    options.env["TMPDIR"] = tempFolder();
    return RunProcess(PRINTER_APP_BINARY, args, options, m_name);
}

bool AppServer::AddPrinter(const std::string& name, const std::string& model) {
    const ProcessResult result = Command({"add", "-d", name, "-m", model, "-v", PrinterDeviceUri()});
    return result.nExitStatus == 0;
}

// Address and port are those of this test's emulator. The port stays in the URI after StopPrinter,
// which lets a test print to a printer that has gone away.
std::string AppServer::PrinterDeviceUri() const {
    const std::string address = m_options.printerAddress.empty() ? std::string("127.0.0.1") : m_options.printerAddress;
    return "socket://" + address + ":" + std::to_string(m_nPrinterPort);
}

std::string AppServer::PrinterUri(const std::string& name) const {
    return "ipp://localhost:" + std::to_string(m_nPort) + "/ipp/print/" + name;
}

// Takes over the request whatever happens: it is deleted here if there is no connection, and freed
// by cupsDoFileRequest otherwise. Callers must not touch it afterwards. The result is null if no
// answer came.
IppPtr AppServer::Send(ipp_t* pRequest, const std::string& resource, const std::string& file) const {
    http_t* pHttp = httpConnect2("localhost", m_nPort, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (pHttp == nullptr) {
        ippDelete(pRequest);
        return nullptr;
    }
    // A server that stopped answering fails the request instead of holding the test forever.
    httpSetTimeout(pHttp, m_dRequestTimeout, nullptr, nullptr);
    // A null file name sends the request without a document, as the operations other than Print
    // need it.
    ipp_t* pResponse = cupsDoFileRequest(pHttp, pRequest, resource.c_str(), file.empty() ? nullptr : file.c_str());
    httpClose(pHttp);
    return IppPtr(pResponse);
}

// Returns the new job's number, or 0 if the server refused the job or did not answer; pStatus
// tells the reason to a caller that passes it.
int AppServer::Print(const std::string& printer, const std::string& file, const std::string& format,
                     const std::function<void(ipp_t*)>& addAttributes, const std::string& user, ipp_status_t* pStatus) const {
    ipp_t* pRequest = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "test job");
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
    // Called after the operation attributes are in place, because IPP wants that group before the
    // job attributes a test adds. The request still belongs to Print, so the function may only add
    // to it.
    if (addAttributes) addAttributes(pRequest);
    IppPtr pResponse = Send(pRequest, "/ipp/print/" + printer, file);
    const ipp_status_t status = pResponse ? ippGetStatusCode(pResponse.get()) : IPP_STATUS_ERROR_INTERNAL;
    if (pStatus != nullptr) *pStatus = status;
    ipp_attribute_t* pId = pResponse ? ippFindAttribute(pResponse.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    // IPP_STATUS_OK_EVENTS_COMPLETE is the last of the successful codes, so "OK, but attributes
    // were ignored" counts as success too.
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE && pId != nullptr ? ippGetInteger(pId, 0) : 0;
}

// Builds a request the caller owns until it hands it to Send.
ipp_t* AppServer::NewJobRequest(ipp_op_t operation, const std::string& printer, int nJob, const std::string& user) const {
    ipp_t* pRequest = ippNewRequest(operation);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
    ippAddInteger(pRequest, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", nJob);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    return pRequest;
}

IppPtr AppServer::JobOperation(ipp_op_t operation, const std::string& printer, int nJob, const std::string& user) const {
    return Send(NewJobRequest(operation, printer, nJob, user), "/ipp/print/" + printer);
}

IppPtr AppServer::JobAttributes(const std::string& printer, int nJob, const std::string& user) const {
    ipp_t* pRequest = NewJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, printer, nJob, user);
    // Added because a server need not return every attribute unless asked for all of them.
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    return Send(pRequest, "/ipp/print/" + printer);
}

IppPtr AppServer::PrinterAttributes(const std::string& printer) const {
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    return Send(pRequest, "/ipp/print/" + printer);
}

ipp_jstate_t AppServer::JobState(const std::string& printer, int nJob) const {
    IppPtr pResponse = JobAttributes(printer, nJob, "alice");
    ipp_attribute_t* pState = pResponse ? ippFindAttribute(pResponse.get(), "job-state", IPP_TAG_ENUM) : nullptr;
    // A missing answer also reads as pending, so WaitForJobEnd keeps asking when a single request
    // fails.
    return pState != nullptr ? static_cast<ipp_jstate_t>(ippGetInteger(pState, 0)) : IPP_JSTATE_PENDING;
}

// Returns the last state seen, which is not an end state if the time ran out, so the caller has to
// check it. The requests take time of their own, so the wait can last longer than nSeconds.
ipp_jstate_t AppServer::WaitForJobEnd(const std::string& printer, int nJob, int nSeconds) const {
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    for (int i = 0; i < nSeconds * 10; ++i) {
        state = JobState(printer, nJob);
        // Canceled, aborted and completed have the highest numbers of the job states, so one
        // comparison covers all three.
        if (state >= IPP_JSTATE_CANCELED) break;
        Sleep(100);
    }
    return state;
}

void AppServer::StopPrinter() {
    if (!m_printer) return;
    m_printer->Signal(SIGTERM);
    // Waits until the emulator has ended; from then on it accepts no connection.
    m_printer->Finish();
    m_printer.reset();
}

// Counts the files the emulator leaves, so a connection is included only once its file exists.
int AppServer::PrinterConnections() const { return static_cast<int>(FilesWithPrefix(m_dir / "printer", "job-").size()); }

std::vector<std::string> AppServer::AllPrinterOutputs() const {
    std::vector<std::string> outputs;
    // The files are numbered from 1 without a gap, so the first missing one ends the list.
    // NextPrinterOutput's count is not changed.
    for (int n = 1; FileExists(m_dir / ("printer/job-" + std::to_string(n) + ".prn")); ++n) {
        outputs.push_back(ReadFile(m_dir / ("printer/job-" + std::to_string(n) + ".prn")));
    }
    return outputs;
}

// Hands out the outputs one by one in the order of their numbers, waiting up to nSeconds for the
// next.
std::string AppServer::NextPrinterOutput(int nSeconds) {
    const std::string path = m_dir / ("printer/job-" + std::to_string(m_nOutputsTaken + 1) + ".prn");
    for (int i = 0; i < nSeconds * 20; ++i) {
        if (FileExists(path)) {
            // Moves on only when a file was found; after a timeout the next call waits for the
            // same number again.
            ++m_nOutputsTaken;
            return ReadFile(path);
        }
        Sleep(50);
    }
    // A timeout and an output without content both give an empty text.
    return "";
}

ReadBack ReadPrinterStream(const std::string& stream) {
    ReadBack readBack;
    const PrinterStream parts = SplitPrinterStream(stream, false);
    // Kept before the check, so that a test can look at the header of a stream that turns out to
    // be invalid.
    readBack.pjlHeader = parts.pjlHeader;
    if (!parts.bValid) {
        readBack.error = parts.error;
        return readBack;
    }
    // Reduces each page to its size and mean colour while it is being read, so the pixels of a
    // long document need not be kept. Returning true asks for the next page.
    const auto summarise = [&readBack](const RasterPage& page) {
        PageSummary summary;
        summary.nWidth = page.nWidth;
        summary.nHeight = page.nHeight;
        summary.nBitsPerPixel = page.nBitsPerPixel;
        const unsigned nChannels = page.nBitsPerPixel / 8;
        double dSum[3] = {0, 0, 0};
        // Widened before multiplying, so that a large page does not overflow 32 bits.
        const size_t nPixels = static_cast<size_t>(page.nWidth) * page.nHeight;
        for (unsigned y = 0; y < page.nHeight; ++y) {
            // Rows are found by the bytes per line, which may be more than the width needs.
            const uint8_t* pRow = page.pixels.data() + static_cast<size_t>(y) * page.nBytesPerLine;
            for (unsigned x = 0; x < page.nWidth; ++x) {
                // A page with 24 bits has three channels and each sum takes its own. With 8 bits
                // there is one channel, and all three sums take it, so a grey page gets three
                // equal means.
                for (unsigned c = 0; c < 3; ++c) dSum[c] += pRow[x * nChannels + (nChannels == 3 ? c : 0)];
            }
        }
        summary.dMeanRed = dSum[0] / static_cast<double>(nPixels);
        summary.dMeanGreen = dSum[1] / static_cast<double>(nPixels);
        summary.dMeanBlue = dSum[2] / static_cast<double>(nPixels);
        readBack.pages.push_back(summary);
        return true;
    };
    // Pages read before an error remain in the list, so bValid has to be checked before their
    // number is relied on.
    readBack.bValid = ForEachPwgPage(parts.compressed, true, summarise, &readBack.error);
    return readBack;
}

// Turns each page into one letter, so that a test can compare the order of a whole document with a
// short text such as "WKR". Means of 250, 20 and 30 give R; a middle grey of 128 is neither high
// nor low and gives a question mark.
std::string PageColours(const ReadBack& readBack) {
    std::string colours;
    for (const PageSummary& page : readBack.pages) {
        const auto high = [](double d) { return d > 200; };
        const auto low = [](double d) { return d < 60; };
        // These are means over the whole page: with a tenth of it black and the rest white they
        // come to about 230, and the page still counts as white.
        const double r = page.dMeanRed, g = page.dMeanGreen, b = page.dMeanBlue;
        if (high(r) && high(g) && high(b)) colours += 'W';
        else if (low(r) && low(g) && low(b)) colours += 'K';
        else if (high(r) && low(g) && low(b)) colours += 'R';
        else if (low(r) && high(g) && low(b)) colours += 'G';
        else if (low(r) && low(g) && high(b)) colours += 'B';
        else colours += '?';
    }
    return colours;
}

}  // namespace printer_app_test
