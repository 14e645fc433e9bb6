// pdftokelvane: the CUPS filter of the driver. Reads the job's PPD and CUPS options into its
// settings (checked like kvprintconf checks them) and its request, spools the PDF to a file, and
// has the document job (job/document_job.h) plan it and give kvrender's command: Ghostscript's
// pages go into printfilter's engine, whose output goes to the printer. kvrender's messages go
// on to CUPS, its PAGE: lines (one for every page that went out) into the job's page account.
// Usage (as CUPS runs it): pdftokelvane job-id user title copies options [file]
#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cups/job_options.h"
#include "cups/status_drain.h"
#include "filter/job_settings.h"
#include "job/child_process.h"
#include "job/document_check.h"
#include "job/document_job.h"
#include "job/job_folder.h"
#include "job/page_account.h"
#include "job/printer_model.h"
#include "kvfiletool/write_all.h"
#include "render/render_status.h"

extern char** environ;

namespace {

volatile sig_atomic_t g_bCancelled = 0;
volatile pid_t g_nPageCountPid = -1;  // Ghostscript counting the document's pages
volatile pid_t g_nKvrenderPid = -1;

// SIGTERM from CUPS: stop the page count, and let kvrender end the job in order.
void OnCancel(int) {
    g_bCancelled = 1;
    if (g_nPageCountPid > 0) kill(g_nPageCountPid, SIGTERM);
    if (g_nKvrenderPid > 0) kill(g_nKvrenderPid, SIGTERM);
}

// This process's environment with the extra entries in place of ones of the same name. The
// job's own variables (PIN, output bin, special red, title, owner) come from its options only:
// CUPS never sets them, so ones this process was started with are no part of the job.
std::vector<std::string> Environment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env = extraEnv;
    for (char** p = environ; *p != nullptr; ++p) {
        bool bReplaced = IsJobRequestVariable(*p);
        for (const std::string& extra : extraEnv) {
            const size_t nName = extra.find('=') + 1;
            bReplaced |= std::strncmp(*p, extra.c_str(), nName) == 0;
        }
        if (!bReplaced) env.emplace_back(*p);
    }
    return env;
}

// Starts a program with the given standard input and standard error (-1: this process's) and
// this process's standard output. Returns its pid, or -1 after saying why.
pid_t Spawn(const std::vector<std::string>& args, int nStdin, int nStderr, const std::vector<std::string>& extraEnv) {
    int nError = 0;
    const pid_t pid = SpawnChild(args, Environment(extraEnv), nStdin, STDOUT_FILENO, nStderr, &nError);
    if (pid < 0) std::fprintf(stderr, "ERROR: Cannot run %s: %s\n", args[0].c_str(), std::strerror(nError));
    return pid;
}

// Passes everything kvrender writes to standard error on to CUPS as it comes, and each of its
// lines to the job's page account and its pages that did not draw to *pFailedPages, until
// kvrender closes it.
void RelayMessages(int nFd, PageAccount* pAccount, std::vector<int>* pFailedPages) {
    constexpr size_t kMaxAccountLine = 1024;  // longer lines are neither page lines nor printfilter's
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t nRead = read(nFd, buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR) continue;  // a cancel: kvrender ends the job and closes
        if (nRead <= 0) break;
        WriteAll(STDERR_FILENO, buffer, static_cast<size_t>(nRead));
        for (ssize_t i = 0; i < nRead; ++i) {
            if (buffer[i] == '\n') {
                pAccount->TakeLine(line);
                if (const int nPage = DrawFailurePage(line)) pFailedPages->push_back(nPage);
                line.clear();
            } else if (line.size() < kMaxAccountLine) {
                line += buffer[i];
            }
        }
    }
    if (!line.empty()) pAccount->TakeLine(line);
}

int Wait(pid_t pid) {
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

bool ExitedWell(int nStatus) { return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0; }

// Copies standard input (the PDF from pdftopdf) into the job's folder, so Ghostscript reads a
// file: from a pipe it would spool the whole document itself and render many times slower.
// Returns the copy's path, or "" after saying why.
std::string SpoolInput(const JobFolder& folder) {
    const int nFd = folder.CreateFile("document.pdf");
    if (nFd < 0) {
        std::fprintf(stderr, "ERROR: Cannot create the job's copy of the document in TMPDIR: %s\n", std::strerror(errno));
        return "";
    }
    std::vector<char> buffer(1 << 20);
    bool bOk = true;
    while (bOk && !g_bCancelled) {
        const ssize_t nRead = read(0, buffer.data(), buffer.size());
        if (nRead == 0) break;
        if (nRead < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "ERROR: Reading the document failed: %s\n", std::strerror(errno));
            bOk = false;
        } else if (!WriteAll(nFd, buffer.data(), static_cast<size_t>(nRead))) {
            std::fprintf(stderr, "ERROR: Cannot write the job's copy of the document in TMPDIR: %s\n", std::strerror(errno));
            bOk = false;
        }
    }
    close(nFd);
    return bOk ? folder.Path() + "/document.pdf" : "";
}

// The page count's hook: a cancel stops the count, also one that came while it was starting.
void OnCounting(pid_t pid) {
    g_nPageCountPid = pid;
    if (pid > 0 && g_bCancelled) OnCancel(SIGTERM);
}

// The queue's model, as its PPD names it: the model name and the bin folder of its files.
bool ReadModel(ppd_file_t* pPpd, ModelFiles* pModel, std::string* pError) {
    ppd_attr_t* pName = ppdFindAttr(pPpd, "KVModel", nullptr);
    ppd_attr_t* pFolder = ppdFindAttr(pPpd, "KVModelFolder", nullptr);
    const std::string name = pName != nullptr && pName->value != nullptr ? pName->value : "";
    const std::string folder = pFolder != nullptr && pFolder->value != nullptr ? pFolder->value : "";
    if (!IsSafeModelName(name) || folder.empty() || folder[0] != '/') {
        *pError = "The PPD file names no usable model (KVModel, KVModelFolder)";
        return false;
    }
    return LoadModelFilesAt(folder, name, pModel, pError);
}

// The job's checked settings: the model's stored defaults, then the job's options over them.
bool LoadSettings(const ModelFiles& model, ppd_file_t* pPpd, char** argv, RcInfo* pRcInfo, JobRequest* pRequest) {
    std::string error;
    if (!ReadModelDefaults(model, pRcInfo, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return false;
    }
    cups_option_t* pOptions = nullptr;
    const int nOptions = cupsParseOptions(argv[5], 0, &pOptions);
    const bool bOk = ApplyJobOptions(pPpd, nOptions, pOptions, argv[4], pRcInfo, pRequest);
    cupsFreeOptions(nOptions, pOptions);
    // Collate as CUPS marked it (the job's option, the queue's default), else the model's.
    pRequest->bCollated = IsItemOn(*pRcInfo, kItemCollate);
    pRequest->title = argv[3];
    pRequest->owner = argv[2];
    return bOk;
}

// Prints the prepared job with kvrender (Ghostscript and printfilter's engine in one process),
// whose output is ours and which says PAGE: for every printed page. Returns the filter's exit
// status for CUPS: not 0 when the printer did not get every page and copy asked for, even
// where printfilter's engine ended the job with exit status 0 (it does when its copy file
// finds no room: one copy printed, the rest of the job dropped). CUPS then does with the job
// what the queue's error policy says instead of calling it printed.
int PrintPages(const PreparedDocumentJob& job) {
    int nMessages[2];
    if (pipe2(nMessages, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "ERROR: Cannot create a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    g_nKvrenderPid = Spawn(job.command, -1, nMessages[1], job.environment);
    close(nMessages[1]);
    if (g_nKvrenderPid < 0) {
        close(nMessages[0]);
        return 1;
    }
    if (g_bCancelled) OnCancel(SIGTERM);  // a cancel that came while it was starting
    PageAccount account(job.nAskedPages, true);
    std::vector<int> failedPages;
    RelayMessages(nMessages[0], &account, &failedPages);
    close(nMessages[0]);
    const int nStatus = Wait(g_nKvrenderPid);
    g_nKvrenderPid = -1;
    if (g_bCancelled) return 0;
    if (ExitedWell(nStatus)) {
        const std::string shortfall = account.Shortfall();
        // A damaged document that printed is a job done, with a warning CUPS shows.
        const std::string warning = DamageWarningOf(job, failedPages);
        if (shortfall.empty() && !warning.empty()) std::fprintf(stderr, "WARNING: %s\n", warning.c_str());
        if (shortfall.empty()) return 0;
        std::fprintf(stderr, "ERROR: %s\n", shortfall.c_str());
        return 1;
    }
    // Ghostscript's failure was reported by kvrender itself; anything else is the engine's.
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != kRenderFailedStatus) {
        std::fputs("ERROR: printfilter could not print the job\n", stderr);
    }
    return 1;
}

int RunFilter(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: pdftokelvane job-id user title copies options [file]\n", stderr);
        return 1;
    }
    // A cancel may come at any moment from here on: it is acted on between the steps, and
    // the job's files go with the objects that own them.
    struct sigaction action {};
    action.sa_handler = OnCancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ppd_file_t* pPpd = ppdOpenFile(std::getenv("PPD"));
    if (pPpd == nullptr) {
        std::fputs("ERROR: The printer's PPD file cannot be read\n", stderr);
        return 1;
    }
    ModelFiles model;
    std::string modelError;
    const bool bModel = ReadModel(pPpd, &model, &modelError);
    RcInfo* pRcInfo = GetProgramRcInfo();
    JobRequest extras;
    const bool bSettings = bModel && LoadSettings(model, pPpd, argv, pRcInfo, &extras);
    ppdClose(pPpd);
    if (!bModel) {
        std::fprintf(stderr, "ERROR: %s\n", modelError.c_str());
        return 1;
    }
    if (!bSettings) return 1;
    JobSettings geometry{};
    geometry.pszPaperInfPath = model.paperInfoPath.c_str();
    if (FillJobSettings(pRcInfo, &geometry) != 0) {
        std::fprintf(stderr, "ERROR: The printer model's paper files in %s/inf do not describe the paper size\n", model.binFolder.c_str());
        return 1;
    }

    // The job's own files (its settings, the document copy) go with the folder, however the job ends.
    JobFolder folder;
    std::string folderError;
    if (!folder.Create(&folderError)) {
        std::fprintf(stderr, "ERROR: %s\n", folderError.c_str());
        return 1;
    }
    std::string document;
    if (argc == 7) {
        document = argv[6][0] == '/' ? argv[6] : std::string("./") + argv[6];
    } else {
        document = SpoolInput(folder);
        if (document.empty()) return 1;
    }
    if (g_bCancelled) return 0;

    DocumentJobInput input;
    input.model = model;
    input.nWidth = geometry.nPixelWidth;
    input.nHeight = geometry.nPixelHeight;
    input.settings = *pRcInfo;
    input.request = extras;
    input.documentPath = document;
    input.countEnvironment = Environment({});
    input.onCounting = OnCounting;
    PreparedDocumentJob job;
    const std::string failure = PrepareDocumentJob(input, &folder, &job);
    if (g_bCancelled) return 0;  // a cancel during the page count is no failure of the job
    // A document without pages is a job done with nothing printed, as cups-filters has it
    // (its pdftopdf passes such a document on as no bytes at all). A document that cannot be
    // printed (not a PDF, a password, printing forbidden, beyond repair) fails the filter: CUPS
    // then stops this job, not the queue (the printer's error policy is for the backend's
    // failures), and shows the ERROR: line; exit 0 would call a job printed that was not.
    if (!failure.empty() && job.check.fault == DocumentFault::kNoPages) {
        std::fprintf(stderr, "WARNING: %s\n", kNothingToPrint);
        return 0;
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "ERROR: %s\n", failure.c_str());
        return 1;
    }
    if (job.bBlankPagesKept) std::fputs("DEBUG: Blank pages are printed in this job: two-sided copies need blank backs\n", stderr);
    return PrintPages(job);
}

}  // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    const int nStatus = RunFilter(argc, argv);
    // The job's own files are gone by now; what is left is making sure the scheduler has
    // read why the job failed before it sees the filter end.
    if (nStatus != 0) WaitUntilStatusIsRead(STDERR_FILENO, std::chrono::seconds(5));
    return nStatus;
}
