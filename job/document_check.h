// What is wrong with a PDF document itself, found where it is opened (qpdf reads its structure,
// Ghostscript says which pages it could not draw), in the same words for both doors.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// A document's fault. The doors refuse the job for the first four (nothing is printed), print
// nothing and end the job well for kNoPages, and print a kDamaged document with a warning.
enum class DocumentFault {
    kNone,
    kNotPdf,            // not a document of its type (no PDF header, or no PDF qpdf or Ghostscript can read)
    kPasswordNeeded,    // encrypted with a password needed to open it
    kPrintForbidden,    // its permissions forbid printing
    kUnreadable,        // a PDF so damaged that none of it can be read
    kNoPages,           // nothing to print
    kDamaged,           // repaired as it was read, or pages lost: printed, with a warning
};

// What the check found: the fault, the words the user is told, and the pages the document has.
struct DocumentCheck {
    DocumentFault fault = DocumentFault::kNone;
    std::string message;      // "" for kNone
    int nPages = -1;          // pages that can be found in its page tree; -1 when qpdf could not tell
    int nClaimedPages = -1;   // what its page tree's root says it has; -1 when not known
};

// What the doors say of a job that ended well with nothing printed, the document having no pages.
extern const char* const kNothingToPrint;
// A damaged document neither qpdf nor Ghostscript finds a page in (kUnreadable).
extern const char* const kNoReadablePages;

// Whether the job is refused for the fault (it is not printed at all).
bool RefusesJob(DocumentFault fault);

// Opens the PDF at path with qpdf (no password) and says what is wrong with it. A document qpdf
// cannot read while it has a PDF header is left to Ghostscript (it repairs more) as kDamaged,
// with nPages -1. A file of no bytes has no pages. A file that cannot be opened is kNone, nPages
// -1: the document job reports it.
DocumentCheck CheckPdfDocument(const std::string& path);

// CheckPdfDocument run in a child process of its own, so that a hostile document read by qpdf
// can take down, or hold, nothing but the child: it has a processor time, memory and wall-clock
// limit, and is killed when the calling thread ends. onRunning(pid) is called once it runs (so a
// cancel can stop it) and onRunning(-1) once it has been reaped; it may be empty. A child that
// ends without an answer (a crash, a limit, a kill) leaves the document to Ghostscript, as a
// document qpdf could not read (kDamaged, nPages -1).
DocumentCheck CheckPdfDocumentApart(const std::string& path, const std::function<void(pid_t)>& onRunning);

// The page of kvrender's line for a page Ghostscript could not draw or find (render_status.h),
// counting the pages Ghostscript was asked for from 1; 0 for any other line.
int DrawFailurePage(const std::string& line);

// The warning for the document pages (from 1) that did not draw, together with what the check
// found ("" when both say nothing): names the pages.
std::string DamageWarning(const DocumentCheck& check, const std::vector<int>& failedPages);
