// Checking a PDF document with qpdf before it is printed, and the words for what is wrong.
#include "job/document_check.h"

#include <fcntl.h>
#include <poll.h>
#include <qpdf/qpdf-c.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "job/child_limits.h"
#include "render/render_status.h"

namespace {

// Ghostscript and qpdf both take a PDF header anywhere in the first kilobyte.
constexpr size_t kHeaderWindow = 1024;

struct QpdfDeleter {
    void operator()(_qpdf_data* pData) const {
        qpdf_data data = pData;
        qpdf_cleanup(&data);
    }
};
using Qpdf = std::unique_ptr<_qpdf_data, QpdfDeleter>;

// The first kHeaderWindow bytes of the file, or -1 (errno set) when it cannot be read.
ssize_t ReadStart(const std::string& path, char* pBuffer, size_t nSize, off_t* pFileSize) {
    const int nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) return -1;
    size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t nRead = read(nFd, pBuffer + nDone, nSize - nDone);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) break;
        nDone += static_cast<size_t>(nRead);
    }
    *pFileSize = lseek(nFd, 0, SEEK_END);
    close(nFd);
    return static_cast<ssize_t>(nDone);
}

bool HasPdfHeader(const char* pStart, size_t nLength) {
    static constexpr char kHeader[] = "%PDF-";
    return std::search(pStart, pStart + nLength, kHeader, kHeader + sizeof(kHeader) - 1) != pStart + nLength;
}

// The /Count of the page tree's root, or -1.
int ClaimedPages(qpdf_data data) {
    const qpdf_oh root = qpdf_get_root(data);
    const qpdf_oh pages = qpdf_oh_get_key_if_dict(data, root, "/Pages");
    const qpdf_oh count = qpdf_oh_get_key_if_dict(data, pages, "/Count");
    if (!qpdf_oh_is_integer(data, count)) return -1;
    const long long nCount = qpdf_oh_get_int_value(data, count);
    return nCount < 0 || nCount > 100000000 ? -1 : static_cast<int>(nCount);
}

DocumentCheck Found(DocumentFault fault, const char* pszMessage) {
    DocumentCheck check;
    check.fault = fault;
    check.message = pszMessage;
    return check;
}

const char* const kNotPdfMessage = "The document is not a PDF file, though it was sent as one: nothing was printed";
const char* const kPasswordMessage = "The document needs a password to be opened: nothing was printed";
const char* const kForbiddenMessage = "The document's permissions do not allow printing it: nothing was printed";
const char* const kNoPagesMessage = "The document has no pages";
const char* const kRepairedMessage = "The document is damaged: it was repaired as it was read";

// Sorted pages without repeats in words: "2", "2 and 3", "2, 5 to 9 and 12". A damaged page
// tree can lose a million pages: past kMaxRuns runs the rest is only counted.
std::string PageNames(const std::vector<int>& pages) {
    constexpr size_t kMaxRuns = 10;
    std::vector<std::string> runs;
    size_t nNamed = 0;
    for (size_t i = 0; i < pages.size() && runs.size() < kMaxRuns;) {
        size_t nEnd = i;
        while (nEnd + 1 < pages.size() && pages[nEnd + 1] == pages[nEnd] + 1) ++nEnd;
        if (nEnd == i + 1) nEnd = i;  // two pages are named one by one
        runs.push_back(std::to_string(pages[i]) + (nEnd > i ? " to " + std::to_string(pages[nEnd]) : ""));
        nNamed = nEnd + 1;
        i = nEnd + 1;
    }
    if (nNamed < pages.size()) runs.push_back(std::to_string(pages.size() - nNamed) + " more");
    std::string text;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i > 0) text += i + 1 == runs.size() ? " and " : ", ";
        text += runs[i];
    }
    return text;
}

// The child's limits: qpdf reads a document's structure, not its pages' content, in well under
// these; a document that needs more is one Ghostscript is left to judge.
constexpr rlim_t kCheckCpuSeconds = 20;
constexpr uint64_t kCheckMemoryBytes = uint64_t{1} << 30;
constexpr int kCheckWallSeconds = 60;

// What the child sends back: plain numbers, checked before they are believed.
struct CheckReport {
    int32_t nFault = 0;
    int32_t nPages = -1;
    int32_t nClaimedPages = -1;
};

// The words for each fault, the same whichever process found it.
const char* MessageFor(DocumentFault fault) {
    switch (fault) {
    case DocumentFault::kNotPdf:
        return kNotPdfMessage;
    case DocumentFault::kPasswordNeeded:
        return kPasswordMessage;
    case DocumentFault::kPrintForbidden:
        return kForbiddenMessage;
    case DocumentFault::kUnreadable:
        return kNoReadablePages;
    case DocumentFault::kNoPages:
        return kNoPagesMessage;
    case DocumentFault::kDamaged:
        return kRepairedMessage;
    case DocumentFault::kNone:
        break;
    }
    return "";
}

// The forked child: checks, reports and ends without running anything of its parent's (no
// atexit handlers, no stdio buffers flushed).
[[noreturn]] void RunCheck(const std::string& path, int nReportFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // the job's thread went: nobody waits for the answer
    close_range(STDERR_FILENO + 1, static_cast<unsigned>(nReportFd) - 1, 0);
    close_range(static_cast<unsigned>(nReportFd) + 1, ~0U, 0);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // The processor time limit and a cancel's SIGTERM end the child, whatever the parent's handlers.
    for (int nSignal : {SIGXCPU, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaction(nSignal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    TakeChildLimits(kCheckCpuSeconds, kCheckMemoryBytes);
    const DocumentCheck check = CheckPdfDocument(path);
    CheckReport report;
    report.nFault = static_cast<int32_t>(check.fault);
    report.nPages = check.nPages;
    report.nClaimedPages = check.nClaimedPages;
    (void)!write(nReportFd, &report, sizeof report);
    _exit(0);
}

// Reads the child's report within the wall-clock limit; false when none came whole.
bool ReadReport(int nFd, CheckReport* pReport) {
    char* p = reinterpret_cast<char*>(pReport);
    size_t nLeft = sizeof *pReport;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCheckWallSeconds);
    while (nLeft > 0) {
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (nMs <= 0) return false;
        pollfd ready{nFd, POLLIN, 0};
        const int nReady = poll(&ready, 1, static_cast<int>(nMs));
        if (nReady < 0 && errno == EINTR) continue;
        if (nReady <= 0) return false;
        const ssize_t nRead = read(nFd, p, nLeft);
        if (nRead < 0 && errno == EINTR) continue;
        if (nRead <= 0) return false;
        p += nRead;
        nLeft -= static_cast<size_t>(nRead);
    }
    return true;
}

// The report as a child that read hostile data may have left it: only values it can give.
bool ReportIsSound(const CheckReport& report) {
    return report.nFault >= static_cast<int32_t>(DocumentFault::kNone) && report.nFault <= static_cast<int32_t>(DocumentFault::kDamaged) &&
           report.nFault != static_cast<int32_t>(DocumentFault::kUnreadable) && report.nPages >= -1 && report.nPages <= 100000000 &&
           report.nClaimedPages >= -1 && report.nClaimedPages <= 100000000;
}

}  // namespace

const char* const kNothingToPrint = "The document has no pages: nothing was printed";
const char* const kNoReadablePages = "The document is damaged beyond repair: no page of it can be read: nothing was printed";

bool RefusesJob(DocumentFault fault) {
    return fault == DocumentFault::kNotPdf || fault == DocumentFault::kPasswordNeeded || fault == DocumentFault::kPrintForbidden ||
           fault == DocumentFault::kUnreadable;
}

DocumentCheck CheckPdfDocument(const std::string& path) {
    char szStart[kHeaderWindow];
    off_t nFileSize = 0;
    const ssize_t nStart = ReadStart(path, szStart, sizeof szStart, &nFileSize);
    // A file the door cannot open is no fault of the document's: the document job says so.
    if (nStart < 0) return DocumentCheck{};
    // What cups-filters' pdftopdf makes of a document without pages.
    if (nFileSize == 0) return Found(DocumentFault::kNoPages, kNoPagesMessage);
    if (!HasPdfHeader(szStart, static_cast<size_t>(nStart))) return Found(DocumentFault::kNotPdf, kNotPdfMessage);

    Qpdf qpdf(qpdf_init());
    if (!qpdf) return Found(DocumentFault::kDamaged, kRepairedMessage);
    qpdf_data data = qpdf.get();
    qpdf_silence_errors(data);
    qpdf_set_suppress_warnings(data, QPDF_TRUE);
    const QPDF_ERROR_CODE nRead = qpdf_read(data, path.c_str(), "");
    if (nRead & QPDF_ERRORS) {
        const qpdf_error_code_e code = qpdf_get_error_code(data, qpdf_get_error(data));
        if (code == qpdf_e_password) return Found(DocumentFault::kPasswordNeeded, kPasswordMessage);
        // Damage qpdf does not get past; Ghostscript repairs more, and says whether pages remain.
        return Found(DocumentFault::kDamaged, kRepairedMessage);
    }
    if (!qpdf_allow_print_low_res(data)) return Found(DocumentFault::kPrintForbidden, kForbiddenMessage);

    DocumentCheck check;
    check.nClaimedPages = ClaimedPages(data);
    const int nPages = qpdf_get_num_pages(data);
    const bool bWarned = (nRead & QPDF_WARNINGS) != 0 || qpdf_more_warnings(data);
    if (nPages < 0 || qpdf_has_error(data)) {
        check.fault = DocumentFault::kDamaged;  // the page tree cannot be walked: Ghostscript tries
        check.message = kRepairedMessage;
        return check;
    }
    check.nPages = nPages;
    if (nPages == 0) {
        check.fault = DocumentFault::kNoPages;
        check.message = kNoPagesMessage;
    } else if (bWarned || (check.nClaimedPages >= 0 && check.nClaimedPages != nPages)) {
        check.fault = DocumentFault::kDamaged;
        check.message = kRepairedMessage;
    }
    return check;
}

int DrawFailurePage(const std::string& line) {
    if (line.rfind(kDrawFailedPrefix, 0) != 0) return 0;
    const char* pszNumber = line.c_str() + sizeof(kDrawFailedPrefix) - 1;
    char* pEnd = nullptr;
    errno = 0;
    const long nPage = std::strtol(pszNumber, &pEnd, 10);
    if (pEnd == pszNumber || *pEnd != '\0' || errno != 0 || nPage < 1 || nPage > 100000000) return 0;
    return static_cast<int>(nPage);
}

std::string DamageWarning(const DocumentCheck& check, const std::vector<int>& failedPages) {
    std::vector<int> pages = failedPages;
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    std::vector<std::string> parts;
    if (!pages.empty()) {
        parts.push_back((pages.size() == 1 ? "page " : "pages ") + PageNames(pages) + " could not be drawn and " +
                        (pages.size() == 1 ? "is" : "are") + " missing, blank or incomplete");
    }
    if (check.nClaimedPages >= 0 && check.nPages >= 0 && check.nClaimedPages != check.nPages) {
        parts.push_back("it claims " + std::to_string(check.nClaimedPages) + " pages, but only " + std::to_string(check.nPages) +
                        " can be found, and only those were printed");
    }
    if (parts.empty()) return check.fault == DocumentFault::kDamaged ? kRepairedMessage : "";
    std::string text = "The document is damaged: ";
    for (size_t i = 0; i < parts.size(); ++i) text += (i > 0 ? "; " : "") + parts[i];
    return text;
}

DocumentCheck CheckPdfDocumentApart(const std::string& path, const std::function<void(pid_t)>& onRunning) {
    DocumentCheck unanswered;
    unanswered.fault = DocumentFault::kDamaged;
    unanswered.message = kRepairedMessage;
    int nPipe[2];
    if (pipe2(nPipe, O_CLOEXEC) != 0) return unanswered;
    // The child begins once the door knows it (onRunning): a door that stops it then always
    // meets it before it could answer.
    int nGo[2];
    if (pipe2(nGo, O_CLOEXEC) != 0) {
        close(nPipe[0]);
        close(nPipe[1]);
        return unanswered;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(nGo[1]);
        char cGo = 0;
        while (read(nGo[0], &cGo, 1) < 0 && errno == EINTR) {
        }
        RunCheck(path, nPipe[1]);
    }
    close(nPipe[1]);
    close(nGo[0]);
    if (pid < 0) {
        close(nPipe[0]);
        close(nGo[1]);
        return unanswered;
    }
    if (onRunning) onRunning(pid);
    const char cGo = 1;
    (void)!write(nGo[1], &cGo, 1);
    close(nGo[1]);
    CheckReport report;
    const bool bAnswered = ReadReport(nPipe[0], &report);
    close(nPipe[0]);
    if (!bAnswered) kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (onRunning) onRunning(-1);
    if (!bAnswered || !ReportIsSound(report)) return unanswered;
    DocumentCheck check;
    check.fault = static_cast<DocumentFault>(report.nFault);
    check.message = MessageFor(check.fault);
    check.nPages = report.nPages;
    check.nClaimedPages = report.nClaimedPages;
    return check;
}
