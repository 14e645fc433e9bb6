// Feeding one job's pages to printfilter, with copies made right for one- and two-sided printing.
#include "print_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvfiletool/settings_text.h"
#include "kvfiletool/write_all.h"

namespace {

std::string TempRoot() {
    const char* pszTmp = std::getenv("TMPDIR");
    return pszTmp != nullptr && pszTmp[0] == '/' ? pszTmp : "/tmp";
}

bool WriteFile(const std::string& path, const std::string& text) {
    const int nFd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (nFd < 0) return false;
    const bool bWritten = WriteAll(nFd, text.data(), text.size());
    return close(nFd) == 0 && bWritten;
}

}  // namespace

CopyPlan PlanCopies(const JobRequest& request) {
    CopyPlan plan;
    plan.bFilterCollate = request.bCollated;
    if (request.nCopies <= 1) return plan;
    if (!request.bCollated && !request.bTwoSided) {
        plan.nFilterCopies = request.nCopies;  // printfilter repeats each page
        return plan;
    }
    plan.bRecordPages = true;
    plan.bSheetCopies = !request.bCollated;
    plan.bKeepBlankPages = request.bTwoSided;
    return plan;
}

JobFolder::~JobFolder() { Remove(); }

bool JobFolder::Create(std::string* pError) {
    std::string pattern = TempRoot() + "/kelvane-job-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it 0700
        *pError = "Cannot create the job's folder in " + TempRoot() + ": " + std::strerror(errno);
        return false;
    }
    m_path = pattern;
    return true;
}

void JobFolder::Remove() {
    if (m_path.empty()) return;
    // Only plain files are made in the folder (the settings file, the page recording and
    // printfilter's copy file); anything else is left for the folder removal to report.
    if (DIR* pDir = opendir(m_path.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) {
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0) {
                unlinkat(dirfd(pDir), pEntry->d_name, 0);
            }
        }
        closedir(pDir);
    }
    rmdir(m_path.c_str());
    m_path.clear();
}

PrintJob::PrintJob(OutputSink output, MessageSink messages, CancelCheck cancelled)
    : m_filter(std::move(output), std::move(messages), std::move(cancelled)) {}

PrintJob::~PrintJob() {
    if (m_recording != nullptr) gzclose(m_recording);
    // The filter is ended and reaped (its destructor) before the folder goes.
}

bool PrintJob::Start(const ModelFiles& files, const ModelPaper& paper, RcInfo settings, const JobRequest& request,
                     std::string* pError) {
    m_plan = PlanCopies(request);
    m_nCopies = request.nCopies < 1 ? 1 : request.nCopies;
    m_nWidth = paper.nPixelWidth;
    m_nHeight = paper.nPixelHeight;

    const std::string copies = std::to_string(m_plan.nFilterCopies);
    if (SetNumericalParam(kItemCopies, copies.c_str(), &settings, true) != 0 ||
        SetSelectionParam(kItemCollate, m_plan.bFilterCollate ? "ON" : "OFF", &settings, true) != 0) {
        *pError = "The copies asked for are not available on this printer";
        return false;
    }
    // Padding pages that start a copy on a fresh sheet are white; skipping blank pages would
    // drop them and put two copies' pages on one sheet.
    if (m_plan.bKeepBlankPages) SetSelectionParam(kItemSkipBlank, "OFF", &settings, false);

    if (!m_folder.Create(pError)) return false;
    const std::string rcPath = m_folder.Path() + "/job.rc";
    if (!WriteFile(rcPath, FormatRcFile(&settings))) {
        *pError = "Cannot write the job's settings file: " + std::string(std::strerror(errno));
        return false;
    }
    if (m_plan.bRecordPages) {
        m_recordingPath = m_folder.Path() + "/pages.gz";
        if (!ResetRecording()) {
            *pError = "Cannot create the job's page recording";
            return false;
        }
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TMPDIR=" + m_folder.Path(), "TITLE=" + request.title,
                                    "OWNER=" + request.owner};
    if (!request.pin.empty()) env.push_back("PASSWORD=" + request.pin);
    return m_filter.Start({files.binFolder + "/printfilter", "-pi", files.paperInfoPath, "-rc", rcPath}, env, pError);
}

bool PrintJob::ResetRecording() {
    if (m_recording != nullptr) gzclose(m_recording);
    m_recording = gzopen(m_recordingPath.c_str(), "wb1");
    m_nRecordedPages = 0;
    return m_recording != nullptr;
}

bool PrintJob::Record(const void* pData, size_t nLength) {
    if (m_recording == nullptr) return true;
    if (gzwrite(m_recording, pData, static_cast<unsigned>(nLength)) != static_cast<int>(nLength)) {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool PrintJob::SendPageHeader() {
    char szHeader[64];
    const int nLength = std::snprintf(szHeader, sizeof(szHeader), "P6\n%d %d\n255\n", m_nWidth, m_nHeight);
    return m_filter.Send(szHeader, static_cast<size_t>(nLength));
}

bool PrintJob::StartPage() {
    if (m_bFailed) return false;
    m_nRow = 0;
    return SendPageHeader();
}

bool PrintJob::WriteRow(const uint8_t* pRow) {
    if (m_bFailed || m_nRow >= m_nHeight) return !m_bFailed;
    ++m_nRow;
    const size_t nBytes = static_cast<size_t>(m_nWidth) * 3;
    return Record(pRow, nBytes) && m_filter.Send(pRow, nBytes);
}

bool PrintJob::EndPage() {
    if (m_bFailed) return false;
    // A page always reaches its full height: printfilter takes only whole pages.
    const std::vector<uint8_t> white(static_cast<size_t>(m_nWidth) * 3, 0xFF);
    while (m_nRow < m_nHeight) {
        if (!WriteRow(white.data())) return false;
    }
    ++m_nPagesSent;
    if (m_recording == nullptr) return true;
    ++m_nRecordedPages;
    // Uncollated two-sided copies: once a sheet is complete, print it again for every copy.
    if (m_plan.bSheetCopies && m_nRecordedPages == 2) {
        for (int i = 1; i < m_nCopies; ++i) {
            if (!ReplayRecorded(2)) return false;
        }
        if (!ResetRecording()) m_bFailed = true;
        return !m_bFailed;
    }
    return true;
}

bool PrintJob::SendWhitePage() {
    const std::vector<uint8_t> white(static_cast<size_t>(m_nWidth) * 3, 0xFF);
    if (!SendPageHeader()) return false;
    for (int y = 0; y < m_nHeight; ++y) {
        if (!m_filter.Send(white.data(), white.size())) return false;
    }
    ++m_nPagesSent;
    return true;
}

bool PrintJob::ReplayRecorded(int nPages) {
    if (m_recording != nullptr) {
        gzclose(m_recording);
        m_recording = nullptr;
    }
    // Every copy starts on the front of a sheet.
    if (m_plan.bKeepBlankPages && m_nPagesSent % 2 != 0 && !SendWhitePage()) return false;
    gzFile pReplay = gzopen(m_recordingPath.c_str(), "rb");
    if (pReplay == nullptr) {
        m_bFailed = true;
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(m_nWidth) * 3);
    bool bOk = true;
    for (int nPage = 0; bOk && nPage < nPages; ++nPage) {
        bOk = SendPageHeader();
        for (int y = 0; bOk && y < m_nHeight; ++y) {
            bOk = gzread(pReplay, row.data(), static_cast<unsigned>(row.size())) == static_cast<int>(row.size());
            if (!bOk) m_bFailed = true;
            bOk = bOk && m_filter.Send(row.data(), row.size());
        }
        if (bOk) ++m_nPagesSent;
    }
    gzclose(pReplay);
    return bOk;
}

bool PrintJob::Finish(std::string* pMessage) {
    bool bOk = !m_bFailed;
    if (bOk && m_recording != nullptr && m_nRecordedPages > 0) {
        const int nPages = m_nRecordedPages;
        for (int i = 1; bOk && i < m_nCopies; ++i) bOk = ReplayRecorded(nPages);
    }
    if (m_recording != nullptr) {
        gzclose(m_recording);
        m_recording = nullptr;
    }
    const int nStatus = m_filter.Finish();
    m_folder.Remove();
    const bool bExitedZero = nStatus >= 0 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    if (m_filter.OutputFailed()) {
        *pMessage = "The printer connection failed";
        return false;
    }
    if (m_filter.WasCancelled()) {
        // Before its first page printfilter has written nothing and SIGTERM simply ends it.
        const bool bBeforeFirstPage = m_filter.BytesForwarded() == 0 && nStatus >= 0 && WIFSIGNALED(nStatus) &&
                                      WTERMSIG(nStatus) == SIGTERM;
        if (bBeforeFirstPage) {
            *pMessage = "Cancelled before printing";
            return true;
        }
        *pMessage = bExitedZero ? "Cancelled; the printer got a complete end of job" : "Cancelled; " + DescribeFilterStatus(nStatus);
        return bExitedZero;
    }
    if (m_bFailed) {
        *pMessage = "The job's pages could not be kept for its copies";
        return false;
    }
    *pMessage = DescribeFilterStatus(nStatus);
    return bOk && bExitedZero;
}
