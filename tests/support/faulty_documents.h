// PDF documents at fault, made for the tests of how the doors end their jobs: with Ghostscript
// and qpdf, by cutting a good one short, or written out by hand where a fault needs a page tree
// or a stream no tool makes.
#pragma once

#include <string>

namespace testing_support {

// The documents' file names in the folder MakeFaultyDocuments fills.
inline constexpr const char* kGoodPdf = "good.pdf";                // three pages
inline constexpr const char* kEmptyPdf = "empty.pdf";              // no pages (qpdf --empty)
inline constexpr const char* kPasswordPdf = "password.pdf";        // a password needed to open it
inline constexpr const char* kNoPrintingPdf = "no-printing.pdf";   // opens; its permissions forbid printing
inline constexpr const char* kNotAPdf = "not-a-pdf.pdf";           // a letter in plain text
inline constexpr const char* kHeaderOnlyPdf = "header-only.pdf";   // a PDF header, then nothing readable
inline constexpr const char* kTruncatedPdf = "truncated.pdf";      // the good one cut at 60 %
inline constexpr const char* kUndrawnPdf = "undrawn.pdf";          // four pages, 2 and 3 do not draw
inline constexpr const char* kMillionPdf = "million.pdf";          // claims a million pages, has three

// Makes every document above in folder (readable by all, for a cupsd's filters). False with
// the reason in *pError when Ghostscript or qpdf fails.
bool MakeFaultyDocuments(const std::string& folder, std::string* pError);

}  // namespace testing_support
