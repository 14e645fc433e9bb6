// The document job: one preparation of a PDF print job for both doors. From the model, the
// paper, the job's settings and its request it makes the copy request, counts the pages when
// the plan needs them, plans the page order, writes the job's rc file into its job folder and
// gives kvrender's command and environment. A door only reads its own options before and runs
// the command after, reporting in its own terms.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "job/document_check.h"
#include "job/job_folder.h"
#include "job/job_request.h"
#include "job/page_plan.h"
#include "job/printer_model.h"
#include "kvfiletool/settings_table.h"

// Whether choice item nItem of settings is ON (Collate, KVReverse, KVSkipBlank, ...).
bool IsItemOn(const RcInfo& settings, int nItem);

// The copy request of a job: its copies and collation as the request asks; two-sided sheets
// and reverse order as the settings have them (Duplex, KVReverse, which both doors set from
// their options through the option table) or the request asks. nPages is left 0. The same for
// every document format, so copies come out alike whoever renders the pages.
CopyRequest CopyRequestFor(const JobRequest& request, const RcInfo& settings);

// "" when the request's copies lie within the model's range of Copies (the settings'),
// otherwise the job's failure: a door may take more copies than the printer makes.
std::string CopiesOutOfRange(const JobRequest& request, const RcInfo& settings);

// The failures of a document job, one text each; the doors report them as they are.
extern const char* const kPagesUnreadable;     // Ghostscript could not count the pages
extern const char* const kNoPages;             // the document has none
extern const char* const kNoPagesInRange;      // the page range lies beyond the document
extern const char* const kCopiesNotAvailable;  // the settings refuse the copies the plan leaves to printfilter

// What the document job is made from.
struct DocumentJobInput {
    ModelFiles model;
    int nWidth = 0;      // the paper's pixels
    int nHeight = 0;
    RcInfo settings{};   // the model's defaults with the job's options applied (paper, copies checked)
    JobRequest request;  // names, PIN, ... ; copies and collation
    std::string documentPath;  // the PDF, a file (Ghostscript reads it in any order)
    // The pages of the document to print, from 1; nLastPage 0 for the document's last page.
    int nFirstPage = 1;
    int nLastPage = 0;
    // Whether document page n (from 1) is made grey by kvrender, one page at a time (a colour
    // job's page overrides); empty when no page is. Needs the page count.
    std::function<bool(int)> greyPage;
    // Ghostscript's environment for the page count, and the hook of the document's check and
    // count, each a process of its own: onCounting(pid) once one runs (so a cancel can stop
    // it), onCounting(-1) once it has ended; may be empty.
    std::vector<std::string> countEnvironment;
    std::function<void(pid_t)> onCounting;
};

// The prepared job: what a door runs and how it accounts for it.
struct PreparedDocumentJob {
    std::string folder;                    // the job folder's path
    std::string rcPath;                    // the job's rc file in it
    std::vector<std::string> command;      // kvrender's command line, program first
    std::vector<std::string> environment;  // the job's own entries (FilterEnvironment); a door adds its process's
    int nPages = 0;                        // the pages counted in the range; 0 when not counted
    int nFilterCopies = 1;                 // copies printfilter makes of every page it gets
    long nAskedPages = 0;                  // what the printer is to get (AskedPages), 0 when not known
    bool bBlankPagesKept = false;          // the plan turned the model's blank-page skipping off
    // What the document check found (job/document_check.h), also when the job failed: a door
    // tells a fault of the document from its own, and warns of a damaged one it printed.
    DocumentCheck check;
    // The document page (from 1) of each page Ghostscript is asked for, in its order; empty
    // when it renders the range from nFirstRenderedPage on once.
    std::vector<int> renderedPages;
    int nFirstRenderedPage = 1;
};

// The warning for a printed job whose document the check found damaged or whose pages (of
// kvrender's DRAWFAILED lines, counted as Ghostscript was asked for them) did not draw; "" when
// there is nothing to warn of.
std::string DamageWarningOf(const PreparedDocumentJob& job, const std::vector<int>& failedRenderedPages);

// Prepares the document job in *pFolder (created here unless the door already made it, for a
// copy of its document). Returns "" with *pJob filled, or the job's failure (one of the texts
// above, the document check's message, or the job folder's own message); pJob->check is
// filled either way. A document that claims more pages than its page tree has prints the ones
// that can be found.
std::string PrepareDocumentJob(const DocumentJobInput& input, JobFolder* pFolder, PreparedDocumentJob* pJob);
