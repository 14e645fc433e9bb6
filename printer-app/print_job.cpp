// Feeding one job's pages to printfilter, with copies made right for one- and two-sided printing.
#include "printer-app/print_job.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvfiletool/settings_text.h"

// Takes the filter's message lines in a callback that captures this, so the object has to stay at
// one address while the filter lives. A line updates the page account and the list of failed pages
// before the caller's sink sees it.
PrintJob::PrintJob(OutputSink output, MessageSink messages, CancelCheck cancelled)
    : m_filter(
          std::move(output),
          [this, messages = std::move(messages)](const std::string& line) {
              m_account.TakeLine(line);
              if (const int nPage = DrawFailurePage(line)) m_failedPages.push_back(nPage);
              messages(line);
          },
          std::move(cancelled)) {}

PrintJob::~PrintJob() {
    if (m_store != nullptr) gzclose(m_store);
    // The filter is ended and reaped (its destructor) before the folder goes.
}

bool PrintJob::Start(const ModelFiles& files, const ModelPaper& paper, RcInfo settings, const JobRequest& request,
                     std::string* pError) {
    const CopyRequest copies = CopyRequestFor(request, settings);
    m_plan = std::make_unique<StreamedPagePlan>(copies);
    m_nCopies = copies.nCopies;
    m_nWidth = paper.nPixelWidth;
    m_nHeight = paper.nPixelHeight;
    // Has to come before WriteSettings: the plan's share of copies for printfilter goes into the
    // settings that are then written out.
    if (!ApplyPlanToSettings(copies, m_plan->FilterCopies(), &settings)) {
        *pError = kCopiesNotAvailable;
        return false;
    }
    std::string rcPath;
    if (!WriteSettings(&settings, &rcPath, pError)) return false;
    // The store sits inside the private folder, which WriteSettings has just created, and is made
    // only for a plan that keeps pages.
    if (m_plan->KeepsPages() && mkdir((m_folder.Path() + "/pages").c_str(), 0700) != 0) {
        *pError = "Cannot create the job's page store: " + std::string(std::strerror(errno));
        return false;
    }
    return m_filter.Start({files.binFolder + "/printfilter", "-pi", files.paperInfoPath, "-rc", rcPath},
                          Environment(FilterEnvironment(request)), pError);
}

bool PrintJob::WriteSettings(RcInfo* pSettings, std::string* pRcPath, std::string* pError) {
    if (!m_folder.Create(pError)) return false;
    *pRcPath = m_folder.WriteNewFile("job.rc", FormatRcFile(pSettings), pError);
    return !pRcPath->empty();
}

std::vector<std::string> PrintJob::Environment(const std::vector<std::string>& jobEntries) const {
    std::vector<std::string> env = jobEntries;
    env.insert(env.begin(), {"PATH=/usr/bin:/bin", "TMPDIR=" + m_folder.Path()});
    return env;
}

bool PrintJob::StartDocument(DocumentJobInput input, std::string* pError) {
    input.countEnvironment = {"PATH=/usr/bin:/bin"};
    *pError = PrepareDocumentJob(input, &m_folder, &m_document);
    if (!pError->empty()) return false;
    m_nWidth = input.nWidth;
    m_nHeight = input.nHeight;
    // Replaced before the filter starts, because the filter's messages are counted in this
    // account.
    m_account = PageAccount(m_document.nAskedPages, true);
    return m_filter.Start(m_document.command, Environment(m_document.environment), pError);
}

std::string PrintJob::StoredPagePath(int nPage) const { return m_folder.Path() + "/pages/" + std::to_string(nPage) + ".gz"; }

bool PrintJob::SendPageHeader() {
    char szHeader[64];
    // A binary PPM header: width 600 and height 800 give "P6", "600 800" and "255" on three lines.
    // Two ints of at most 11 characters each keep it well within 64 bytes.
    const int nLength = std::snprintf(szHeader, sizeof(szHeader), "P6\n%d %d\n255\n", m_nWidth, m_nHeight);
    return m_filter.Send(szHeader, static_cast<size_t>(nLength));
}

bool PrintJob::StartPage() {
    if (m_bFailed) return false;
    m_nRow = 0;
    ++m_nPage;
    // Going straight to printfilter and being kept are independent: one page can do both, and
    // WriteRow then writes its rows twice.
    m_bStraight = m_plan->PageStarts(m_nPage);
    if (m_plan->KeepsPages()) {
        m_store = gzopen(StoredPagePath(m_nPage).c_str(), "wb1");
        if (m_store == nullptr) {
            m_bFailed = true;
            return false;
        }
    }
    // A page that is only kept gets no header here; SendStoredPage sends one whenever it replays
    // the page.
    return !m_bStraight || SendPageHeader();
}

bool PrintJob::WriteRow(const uint8_t* pRow) {
    // Rows beyond the paper's height are dropped and still reported as success, so printfilter
    // gets exactly the number of rows its header announced.
    if (m_bFailed || m_nRow >= m_nHeight) return !m_bFailed;
    ++m_nRow;
    const size_t nBytes = static_cast<size_t>(m_nWidth) * 3;
    if (m_store != nullptr && gzwrite(m_store, pRow, static_cast<unsigned>(nBytes)) != static_cast<int>(nBytes)) {
        m_bFailed = true;
        return false;
    }
    // A failed send returns false without setting m_bFailed, which Finish would report as a fault
    // of the page store.
    return !m_bStraight || m_filter.Send(pRow, nBytes);
}

bool PrintJob::EndPage() {
    if (m_bFailed) return false;
    // A page always reaches its full height: printfilter takes only whole pages.
    const std::vector<uint8_t> white(static_cast<size_t>(m_nWidth) * 3, 0xFF);
    // WriteRow advances m_nRow, which ends the loop, and pads the kept copy as well as the sent
    // one. With a height of 800 and 790 rows given, 10 white rows follow.
    while (m_nRow < m_nHeight) {
        if (!WriteRow(white.data())) return false;
    }
    // Closing flushes what zlib still buffers, so an error can first show here. It has to happen
    // before SendPlanned, which may read this same page back.
    if (m_store != nullptr && gzclose(m_store) != Z_OK) m_bFailed = true;
    m_store = nullptr;
    if (m_bStraight) ++m_nPagesSent;
    return !m_bFailed && SendPlanned(m_plan->PageEnded(m_nPage));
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

bool PrintJob::SendStoredPage(int nPage) {
    gzFile pPage = gzopen(StoredPagePath(nPage).c_str(), "rb");
    if (pPage == nullptr) {
        m_bFailed = true;
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(m_nWidth) * 3);
    bool bOk = SendPageHeader();
    for (int y = 0; bOk && y < m_nHeight; ++y) {
        // A short read means the stored page is incomplete. The job is marked failed, since the
        // header already sent promised a full page.
        if (gzread(pPage, row.data(), static_cast<unsigned>(row.size())) != static_cast<int>(row.size())) {
            m_bFailed = true;
            bOk = false;
        }
        bOk = bOk && m_filter.Send(row.data(), row.size());
    }
    gzclose(pPage);
    // Counts pages sent, not distinct ones: a page replayed for two further copies adds 2.
    if (bOk) ++m_nPagesSent;
    return bOk;
}

bool PrintJob::SendPlanned(const std::vector<int>& pages) {
    for (int nPage : pages) {
        if (!(nPage == kBlankPage ? SendWhitePage() : SendStoredPage(nPage))) return false;
    }
    return true;
}

bool PrintJob::Finish(std::string* pMessage) {
    // The plan's remaining pages have to go out before m_filter.Finish ends the input. A failed or
    // cancelled job skips them.
    bool bOk = !m_bFailed && !m_filter.WasCancelled() && (m_plan == nullptr || SendPlanned(m_plan->DocumentEnded(m_nPage)));
    if (m_store != nullptr) {
        gzclose(m_store);
        m_store = nullptr;
    }
    const int nStatus = m_filter.Finish();
    // Only after the filter has finished, since the folder holds its settings file and is its
    // TMPDIR.
    m_folder.Remove();
    // A negative status is no wait status, so it is ruled out before the W macros look at it.
    const bool bExitedZero = nStatus >= 0 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    // The order of these checks decides the message: a lost connection is reported ahead of a
    // cancel, and a cancel ahead of a page store failure.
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
        // A cancelled job counts as ended in order only if the filter exited with 0; otherwise the
        // message carries its status.
        return bExitedZero;
    }
    if (m_bFailed) {
        *pMessage = "The job's pages could not be kept for its copies and page order";
        return false;
    }
    // A raster job's pages are known now: every page that came, in every copy.
    if (m_plan != nullptr) m_account.SetAsked(static_cast<long>(m_nPage) * m_nCopies);
    // Asked only when nothing else went wrong, so that a failing filter's own status is reported
    // instead of a page count.
    const std::string shortfall = bOk && bExitedZero ? m_account.Shortfall() : "";
    if (!shortfall.empty()) {
        *pMessage = shortfall;
        return false;
    }
    *pMessage = DescribeFilterStatus(nStatus);
    return bOk && bExitedZero;
}
