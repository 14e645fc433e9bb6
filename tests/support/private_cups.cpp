// A CUPS scheduler of the test's own with the driver installed, and its queues on fake printers.
#include "tests/support/private_cups.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace testing_support {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The scheduler's filters run as its own user: folders and programs 0755, the rest 0644.
void MakeWorldReadable(const std::string& path) {
    // The test reads as (folder or executable) ? 0755 : 0644. copy_file carries permission bits
    // over, so copied programs still count as executable here.
    chmod(path.c_str(), fs::is_directory(path) || access(path.c_str(), X_OK) == 0 ? 0755 : 0644);
}

}  // namespace

PrivateCups::PrivateCups(const std::string& model, const std::string& modelFiles) : model_(model) {
    // The recursive walk further down yields what is inside the folder but not the folder itself,
    // so the top needs its own chmod.
    chmod(dir_.path().c_str(), 0755);
    // The driver as installed: printfilter and the model's files under <prefix>/<model>/bin, the
    // filter in a folder of its own, the PPD made for that prefix. Copies, not links: the filter
    // runs as the scheduler's user, who may not enter the build tree.
    bin_ = dir_ / ("prefix/" + model + "/bin");
    fs::create_directories(bin_ + "/inf");
    fs::create_directories(dir_ / "filter");
    fs::create_directories(dir_ / "ppd");
    fs::copy_file(PRINTFILTER_BINARY, bin_ + "/printfilter");
    fs::copy_file(KVRENDER_BINARY, bin_ + "/kvrender");
    fs::copy_file(PDFTOKELVANE_BINARY, dir_ / "filter/pdftokelvane");
    for (const auto& entry : fs::directory_iterator(modelFiles)) {
        if (entry.is_regular_file()) fs::copy_file(entry.path(), bin_ + "/inf/" + entry.path().filename().string());
    }
    // The PPD is made from the copied inf files and names the copied bin folder. The tool prints
    // it on stdout, and it is saved below under the name that AddQueue later gives to lpadmin.
    const ProcessResult ppd = RunProcess(MAKE_PPD_BINARY, {model, bin_ + "/inf", bin_});
    // EXPECT records the failure and carries on, since gtest's ASSERT cannot return from a
    // constructor. Tests must therefore look at started(), which stays false if either this step
    // or the start fails.
    EXPECT_EQ(ppd.nExitStatus, 0) << ppd.err;
    WriteFile(dir_ / ("ppd/" + model + ".ppd"), ppd.out);
    // Runs after the last file is written and before the scheduler starts, so the filters find
    // everything readable and the scheduler's own files keep their modes.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) MakeWorldReadable(entry.path());
    const ProcessResult start =
        RunProcess(PRIVATE_CUPSD, {"start", dir_ / "cupsd", "--filter-dir", dir_ / "filter", "--ppd-dir", dir_ / "ppd"});
    EXPECT_EQ(start.nExitStatus, 0) << start.err;
    bStarted_ = start.nExitStatus == 0 && ppd.nExitStatus == 0;
    // The start command prints the port on stdout; text that is no number gives 0.
    port_ = std::atoi(start.out.c_str());
    server_ = "127.0.0.1:" + std::to_string(port_);
}

PrivateCups::~PrivateCups() {
    // The scheduler goes first, while its printers still listen, so that no job it is sending
    // finds its printer gone.
    if (bStarted_) RunProcess(PRIVATE_CUPSD, {"stop", dir_ / "cupsd"});
    for (auto& [name, printer] : printers_) {
        printer->Signal(SIGTERM);
        printer->Finish();
    }
}

// For model kc350 this is bin/inf/kvkc350rc, the copy, so a test can change it without touching
// the source model.
std::string PrivateCups::modelRc() const { return bin_ + "/inf/kv" + model_ + "rc"; }

std::string PrivateCups::log(const char* pszName) const { return ReadFile(dir_ / ("cupsd/log/" + std::string(pszName))); }

std::string PrivateCups::printerFolder(const std::string& queue) const { return dir_ / ("printer-" + queue); }

bool PrivateCups::AddQueue(const std::string& name, const std::string& slow, const std::vector<std::string>& options,
                           const std::string& address) {
    const std::string folder = printerFolder(name);
    // The name must be new to this object: a port file left by an earlier printer would end the
    // wait below at once with the old port.
    const std::string portFile = folder + "/port";
    fs::create_directories(folder);
    std::vector<std::string> args = {"--dir", folder, "--port-file", portFile};
    // Anything but "no-read" and "" goes to the fake printer unparsed.
    if (slow == "no-read") args.push_back("--no-read");
    else if (!slow.empty()) args.insert(args.end(), {"--slow", slow});
    if (!address.empty()) args.insert(args.end(), {"--address", address});
    printers_[name] = std::make_unique<RunningProcess>(FAKE_PRINTER_BINARY, args);
    // The printer writes its port file whole, and only once it listens.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!FileExists(portFile) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a timeout or unusable text the number is not positive, and no queue is made.
    const int nPort = std::atoi(ReadFile(portFile).c_str());
    if (nPort <= 0) {
        ADD_FAILURE() << "the fake printer of queue " << name << " did not start";
        return false;
    }
    const std::string uri = address.empty() ? "socket://127.0.0.1:" + std::to_string(nPort) + "/?snmp=false"
                                            : "socket://" + address + ":" + std::to_string(nPort);
    // -E has to follow -p: there it enables the queue and accepts jobs, while before it lpadmin
    // takes it as a demand for encryption. With abort-job a failed job ends alone instead of
    // stopping the queue for those behind it.
    std::vector<std::string> lpadmin = {"-h", server_, "-p", name, "-E", "-v", uri,
                                        "-m", "extra-1/" + model_ + ".ppd", "-o", "printer-error-policy=abort-job"};
    for (const std::string& option : options) lpadmin.insert(lpadmin.end(), {"-o", option});
    const ProcessResult result = RunProcess("/usr/sbin/lpadmin", lpadmin);
    EXPECT_EQ(result.nExitStatus, 0) << "lpadmin of queue " << name << ": " << result.err;
    return result.nExitStatus == 0;
}

int PrivateCups::Submit(const std::string& queue, const std::string& document, const std::vector<std::string>& options,
                        std::string* pError, const std::string& title, const std::string& user) {
    std::vector<std::string> args = {"-h", server_};
    if (!user.empty()) args.insert(args.end(), {"-U", user});
    args.insert(args.end(), {"-d", queue, "-t", title});
    // Passed as they stand, unlike AddQueue's options, so the caller writes the "-o" itself.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(document);
    const ProcessResult result = RunProcess("/usr/bin/lp", args);
    // Filled on success too, so text here does not by itself mean that lp refused the job.
    if (pError != nullptr) *pError = result.err + result.out;
    const std::string prefix = "request id is " + queue + "-";
    const size_t nAt = result.out.find(prefix);
    if (result.nExitStatus != 0 || nAt == std::string::npos) return -1;
    // For queue q, "request id is q-12 (1 file(s))" leaves "12 (1 file(s))" after the prefix, and
    // atoi stops at the space: 12.
    return std::atoi(result.out.c_str() + nAt + prefix.size());
}

bool PrivateCups::WaitForJobs(int nSeconds) {
    const auto end = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < end) {
        const ProcessResult result = RunProcess("/usr/bin/lpstat", {"-h", server_, "-o"});
        // Empty output counts only with exit status 0; a scheduler that does not answer must not
        // pass for an idle one.
        if (result.nExitStatus == 0 && result.out.empty()) return true;
        usleep(100000);
    }
    return false;
}

std::string PrivateCups::WaitForJob(int nJob, int nSeconds) {
    const auto end = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < end) {
        const std::string attributes = JobAttributes(nJob);
        for (const char* pszState : {"completed", "canceled", "aborted", "processing-stopped"}) {
            // "(enum)" keeps job-state-reasons from matching, and the line break demands the whole
            // value. A job in plain "processing" matches none of the four, so polling goes on.
            if (attributes.find("job-state (enum) = " + std::string(pszState) + "\n") != std::string::npos) return pszState;
        }
        usleep(200000);
    }
    return "";
}

std::string PrivateCups::JobAttributes(int nJob) {
    const std::string test = dir_ / "job.test";
    // Each call rewrites the same file, so calls on one object must not overlap. ipptool replaces
    // $uri with the job's URI from its command line.
    WriteFile(test,
              "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri job-uri $uri\n ATTR name requesting-user-name root\n"
              " ATTR keyword requested-attributes job-state,job-state-reasons,job-printer-state-message,"
              "job-impressions-completed,job-media-sheets-completed,time-at-completed\n}\n");
    // -v makes ipptool print the attributes that WaitForJob searches. The exit status is not
    // looked at: a failed request just shows no final state.
    return RunProcess("/usr/bin/ipptool", {"-tv", "ipp://" + server_ + "/jobs/" + std::to_string(nJob), test}).out;
}

ipp_jstate_t PrivateCups::JobState(int nJob, const std::string& user, std::string* pMessage) const {
    http_t* pHttp = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    // The same value as for a job that really is pending, so a caller cannot tell the two apart.
    if (pHttp == nullptr) return IPP_JSTATE_PENDING;
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://" + server_ + "/jobs/" + std::to_string(nJob);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    static const char* const kWanted[] = {"job-state", "job-printer-state-message"};
    // The count 2 must follow the length of kWanted.
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kWanted);
    // cupsDoRequest frees the request even when it fails, so only the response is left to delete.
    ipp_t* pResponse = cupsDoRequest(pHttp, pRequest, "/");
    httpClose(pHttp);
    ipp_attribute_t* pState = pResponse != nullptr ? ippFindAttribute(pResponse, "job-state", IPP_TAG_ENUM) : nullptr;
    ipp_attribute_t* pText = pResponse != nullptr ? ippFindAttribute(pResponse, "job-printer-state-message", IPP_TAG_TEXT) : nullptr;
    // Copied before ippDelete, because the string belongs to the response. Without a message
    // *pMessage keeps its old value.
    if (pText != nullptr && pMessage != nullptr) *pMessage = ippGetString(pText, 0, nullptr);
    const ipp_jstate_t state = pState != nullptr ? static_cast<ipp_jstate_t>(ippGetInteger(pState, 0)) : IPP_JSTATE_PENDING;
    ippDelete(pResponse);
    return state;
}

std::string PrivateCups::Received(const std::string& queue, int n) const {
    const std::string path = printerFolder(queue) + "/job-" + std::to_string(n) + ".prn";
    // Waits at most 300 x 20 ms, about 6 seconds, for the finished file to appear.
    for (int i = 0; i < 300 && !FileExists(path); ++i) usleep(20000);
    // "" stands for a stream that never came as well as for an empty one.
    return FileExists(path) ? ReadFile(path) : "";
}

int PrivateCups::ConnectionCount(const std::string& queue) const {
    int n = 0;
    // Adds 1 for each finished file; a connection still open has a .part file and is not counted.
    // The iterator throws if the folder is missing, so the queue must have been added.
    for (const auto& entry : fs::directory_iterator(printerFolder(queue))) n += entry.path().extension() == ".prn";
    return n;
}

std::string PrivateCups::PartialPath(const std::string& queue, int n) const {
    // Builds the name only; the file need not exist.
    return printerFolder(queue) + "/job-" + std::to_string(n) + ".part";
}

}  // namespace testing_support
