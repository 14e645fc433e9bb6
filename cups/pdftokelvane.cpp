// pdftokelvane: the CUPS filter of the driver. Turns the job's options into a per-job rc file
// (checked like kvprintconf checks them), renders the PDF with Ghostscript at the model's exact
// pixel size and streams the pages into printfilter, whose output goes to the printer.
// Usage (as CUPS runs it): pdftokelvane job-id user title copies options [file]
#include <cups/cups.h>
#include <cups/ppd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "function_list.h"
#include "job_settings.h"
#include "kvfiletool/settings_text.h"
#include "kvfiletool/write_all.h"
#include "ppd_options.h"

namespace {

constexpr const char* kGhostscript = "/usr/bin/gs";

volatile sig_atomic_t g_bCancelled = 0;
volatile pid_t g_nRendererPid = -1;
volatile pid_t g_nFilterPid = -1;

// SIGTERM from CUPS: stop the renderer, and let printfilter end the job in order.
void OnCancel(int) {
    g_bCancelled = 1;
    if (g_nRendererPid > 0) kill(g_nRendererPid, SIGTERM);
    if (g_nFilterPid > 0) kill(g_nFilterPid, SIGTERM);
}

// Text from the job as it may stand in a log line: printable ASCII only.
std::string Printable(const char* pszText) {
    std::string text;
    for (const char* p = pszText; *p != '\0' && text.size() < 200; ++p) {
        text += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    }
    return text;
}

// A model name goes into paths: letters, digits, "_" and "-" only.
bool IsSafeModelName(const std::string& model) {
    if (model.empty() || model.size() >= kPrinterNameSize) return false;
    for (char c : model) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    return true;
}

bool ApplyChoice(RcInfo* pRcInfo, int nItem, const std::string& value) {
    if (SetSelectionParam(nItem, value.c_str(), pRcInfo, true) == 0) return true;
    std::fprintf(stderr, "ERROR: %s=%s is not available on this printer\n", pRcInfo->pItems[nItem].pszName,
                 Printable(value.c_str()).c_str());
    return false;
}

bool ApplyNumber(RcInfo* pRcInfo, int nItem, const char* pszValue) {
    if (SetNumericalParam(nItem, pszValue, pRcInfo, true) == 0) return true;
    const SettingItem& item = pRcInfo->pItems[nItem];
    std::fprintf(stderr, "ERROR: %s=%s is outside %d to %d on this printer\n", item.pszName, Printable(pszValue).c_str(),
                 item.nMin, item.nMax);
    return false;
}

// The job's settings: the model's stored defaults, then the PPD's marked choices, the numerical
// options and the copies, each checked against the function list.
bool ApplyJobOptions(ppd_file_t* pPpd, int nOptions, cups_option_t* pOptions, const char* pszCopies, RcInfo* pRcInfo) {
    bool bOk = true;
    if (ppd_choice_t* pChoice = ppdFindMarkedChoice(pPpd, "PageSize")) bOk &= ApplyChoice(pRcInfo, kItemPageSize, pChoice->choice);
    for (const PpdOption& option : kPpdOptions) {
        if (ppd_choice_t* pChoice = ppdFindMarkedChoice(pPpd, option.pszKeyword)) {
            bOk &= ApplyChoice(pRcInfo, option.nItem, ValueFromPpdChoice(option.nItem, pChoice->choice));
        }
    }
    for (int i = 0; i < kItemCount; ++i) {
        if (IsChoiceItem(i) || i == kItemCopies) continue;
        if (const char* pszValue = cupsGetOption(pRcInfo->pItems[i].pszName, nOptions, pOptions)) {
            bOk &= ApplyNumber(pRcInfo, i, pszValue);
        }
    }
    bOk &= ApplyNumber(pRcInfo, kItemCopies, pszCopies);
    for (int i = 0; i < nOptions; ++i) {
        if (ppdFindOption(pPpd, pOptions[i].name) == nullptr) {
            std::fprintf(stderr, "DEBUG: Option %s is not one of this printer's; ignored\n", Printable(pOptions[i].name).c_str());
        }
    }
    return bOk;
}

std::string WriteJobRcFile(const RcInfo* pRcInfo) {
    const char* pszTmp = std::getenv("TMPDIR");
    std::string path = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/kvjob-XXXXXX";
    const int nFd = mkstemp(path.data());
    if (nFd < 0) return "";
    const std::string text = FormatRcFile(pRcInfo);
    const bool bWritten = WriteAll(nFd, text.data(), text.size());
    if (close(nFd) != 0 || !bWritten) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

pid_t Spawn(const std::vector<std::string>& args, int nStdin, int nStdout, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    if (nStdin >= 0) dup2(nStdin, 0);
    if (nStdout >= 0) dup2(nStdout, 1);
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "ERROR: Cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

int Wait(pid_t pid) {
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return nStatus;
}

}  // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: pdftokelvane job-id user title copies options [file]\n", stderr);
        return 1;
    }
    ppd_file_t* pPpd = ppdOpenFile(std::getenv("PPD"));
    if (pPpd == nullptr) {
        std::fputs("ERROR: The printer's PPD file cannot be read\n", stderr);
        return 1;
    }
    ppdMarkDefaults(pPpd);
    cups_option_t* pOptions = nullptr;
    const int nOptions = cupsParseOptions(argv[5], 0, &pOptions);
    cupsMarkOptions(pPpd, nOptions, pOptions);

    ppd_attr_t* pModel = ppdFindAttr(pPpd, "KVModel", nullptr);
    ppd_attr_t* pFolder = ppdFindAttr(pPpd, "KVModelFolder", nullptr);
    const std::string model = pModel != nullptr && pModel->value != nullptr ? pModel->value : "";
    const std::string folder = pFolder != nullptr && pFolder->value != nullptr ? pFolder->value : "";
    if (!IsSafeModelName(model) || folder.empty() || folder[0] != '/') {
        std::fputs("ERROR: The PPD file names no usable model (KVModel, KVModelFolder)\n", stderr);
        return 1;
    }
    const std::string inf = folder + "/inf/";
    const std::string paperInf = inf + "paperinfij2";

    RcInfo* pRcInfo = GetProgramRcInfo();
    std::snprintf(pRcInfo->szPrinterName, sizeof(pRcInfo->szPrinterName), "%s", model.c_str());
    if (ReadFunctionList((inf + "kv" + model + "func").c_str(), pRcInfo) != 0) return 1;
    if (ReadRcFile((inf + "kv" + model + "rc").c_str(), pRcInfo) != 0) return 1;
    const bool bOptionsOk = ApplyJobOptions(pPpd, nOptions, pOptions, argv[4], pRcInfo);
    cupsFreeOptions(nOptions, pOptions);
    ppdClose(pPpd);
    if (!bOptionsOk) return 1;

    JobSettings geometry{};
    geometry.pszPaperInfPath = paperInf.c_str();
    if (FillJobSettings(pRcInfo, &geometry) != 0) return 1;
    const std::string rcPath = WriteJobRcFile(pRcInfo);
    if (rcPath.empty()) {
        std::fprintf(stderr, "ERROR: Cannot write the job's settings file: %s\n", std::strerror(errno));
        return 1;
    }

    // The renderer's output is the filter's input; any input file is opened by the renderer,
    // never taken as one of its options.
    // From here on SIGTERM reaches the children; the handler is in place before they start.
    struct sigaction action {};
    action.sa_handler = OnCancel;
    sigaction(SIGTERM, &action, nullptr);
    int nPipe[2];
    if (pipe(nPipe) != 0) {
        unlink(rcPath.c_str());
        return 1;
    }
    std::string input = "-";
    if (argc == 7) input = argv[6][0] == '/' ? argv[6] : std::string("./") + argv[6];
    const std::string size = "-g" + std::to_string(geometry.nPixelWidth) + "x" + std::to_string(geometry.nPixelHeight);
    g_nRendererPid = Spawn({kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE",
                            "-sDEVICE=ppmraw", "-r600", size, "-dPDFFitPage", "-sOutputFile=%stdout%", input},
                           -1, nPipe[1], {});
    close(nPipe[1]);
    const std::string title = "TITLE=" + std::string(argv[3]);
    const std::string owner = "OWNER=" + std::string(argv[2]);
    g_nFilterPid = Spawn({folder + "/printfilter", "-pi", paperInf, "-rc", rcPath}, nPipe[0], -1, {title, owner});
    close(nPipe[0]);
    if (g_bCancelled) OnCancel(SIGTERM);  // a cancel that came while the children were starting

    const int nRenderer = g_nRendererPid > 0 ? Wait(g_nRendererPid) : -1;
    const int nFilter = g_nFilterPid > 0 ? Wait(g_nFilterPid) : -1;
    unlink(rcPath.c_str());
    if (g_nRendererPid < 0 || g_nFilterPid < 0) {
        std::fprintf(stderr, "ERROR: Cannot start the job's processes: %s\n", std::strerror(errno));
        return 1;
    }

    if (g_bCancelled) return 0;
    if (!WIFEXITED(nRenderer) || WEXITSTATUS(nRenderer) != 0) {
        std::fputs("ERROR: Ghostscript could not render the document\n", stderr);
        return 1;
    }
    if (!WIFEXITED(nFilter) || WEXITSTATUS(nFilter) != 0) {
        std::fputs("ERROR: printfilter could not print the job\n", stderr);
        return 1;
    }
    return 0;
}
