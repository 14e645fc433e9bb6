// One job on its way to printfilter: the job's settings file in a private folder, printfilter
// started on it, pages of the paper's exact pixel size fed in the page plan's order
// (copies, two-sided sheets, reverse order), and everything cleaned up at the end.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "printer-app/filter_process.h"
#include "job/document_job.h"
#include "job/job_folder.h"
#include "job/job_request.h"
#include "job/page_account.h"
#include "job/page_plan.h"
#include "job/printer_model.h"

class PrintJob {
public:
    PrintJob(OutputSink output, MessageSink messages, CancelCheck cancelled);
    ~PrintJob();

    // Writes the settings file (pSettings with Copies and Collate set from the plan) into a new
    // private folder and starts printfilter. Returns false with a message on failure.
    bool Start(const ModelFiles& files, const ModelPaper& paper, RcInfo settings, const JobRequest& request,
               std::string* pError);

    // Like Start, but for a PDF document that kvrender renders and prints itself, as the
    // document job (job/document_job.h) prepares it: no pages are given. Finish then waits for
    // it. kvrender says "PAGE: n c" for every page printed, with c the copies printfilter made
    // of it. input's count environment is set here.
    bool StartDocument(DocumentJobInput input, std::string* pError);

    // A page of exactly the paper's pixel size, given row by row (RGB, 3 bytes a pixel).
    bool StartPage();
    bool WriteRow(const uint8_t* pRow);
    bool EndPage();

    // Sends the further copies, ends printfilter's input and waits for it. Returns true when
    // the job printed, or was cancelled and ended in order; *pMessage says what happened. A
    // job whose printer did not get every page and copy asked for (printfilter said so, or
    // kvrender printed fewer pages than the plan has) has not printed, whatever printfilter's
    // exit status.
    bool Finish(std::string* pMessage);

    // For a document job: what the document check found (also when StartDocument failed), and
    // once Finish is done, the warning for a damaged document that printed ("" for none).
    const DocumentCheck& DocumentChecked() const { return m_document.check; }
    std::string DocumentWarning() const { return DamageWarningOf(m_document, m_failedPages); }

    bool Cancelled() const { return m_filter.WasCancelled(); }
    int PaperWidth() const { return m_nWidth; }
    int PaperHeight() const { return m_nHeight; }
    int PagesSent() const { return m_nPagesSent; }

private:
    bool SendPageHeader();
    bool SendWhitePage();
    std::string StoredPagePath(int nPage) const;
    bool SendStoredPage(int nPage);
    bool SendPlanned(const std::vector<int>& pages);
    bool WriteSettings(RcInfo* pSettings, std::string* pRcPath, std::string* pError);
    std::vector<std::string> Environment(const std::vector<std::string>& jobEntries) const;

    JobFolder m_folder;       // declared first: the filter is reaped before its folder goes
    // What the filter said of its pages; declared before the filter, whose last messages it takes.
    PageAccount m_account{0, false};
    FilterProcess m_filter;
    std::unique_ptr<StreamedPagePlan> m_plan;  // null when kvrender renders the document
    PreparedDocumentJob m_document;            // the document job kvrender prints
    std::vector<int> m_failedPages;            // its pages kvrender said did not draw
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRow = 0;
    int m_nPage = 0;            // pages of the document so far
    bool m_bStraight = false;   // the current page goes to printfilter as it arrives
    int m_nPagesSent = 0;       // pages printfilter got, white backs included
    int m_nCopies = 1;          // copies the job asks for, of every page
    bool m_bFailed = false;
    gzFile m_store = nullptr;   // the current page, kept for the plan (pages/<n>.gz in the job's folder)
};
