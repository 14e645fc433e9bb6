// Making PDF documents at fault for the tests.
#include "tests/support/faulty_documents.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/support/test_helpers.h"

namespace testing_support {

namespace {

// A PDF of the given objects (1 is the catalog), with a cross-reference table that is right.
std::string PdfOf(const std::vector<std::string>& objects) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t nXref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t nOffset : offsets) {
        char szEntry[32];
        std::snprintf(szEntry, sizeof szEntry, "%010zu 00000 n \n", nOffset);
        pdf += szEntry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(nXref) +
           "\n%%EOF\n";
    return pdf;
}

std::string Stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string PageObject(size_t nContents) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(nContents) + " 0 R >>";
}

// Four pages, 2 and 3 with content streams that do not inflate: Ghostscript draws 1 and 4
// whole and cannot draw 2 and 3; qpdf reads the file and its page tree without a fault.
std::string PagesThatDoNotDraw() {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int nPage = 1; nPage <= 4; ++nPage) {
        const bool bBroken = nPage == 2 || nPage == 3;
        objects.push_back(bBroken ? Stream("/Filter /FlateDecode", std::string(80, 'x')) : Stream("", "0 0 1 rg 0 0 595 842 re f"));
        objects.push_back(PageObject(objects.size()));
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Count 4 /Kids [" + kids + "] >>";
    return PdfOf(objects);
}

// Three pages and a page tree node that claims the rest of a million, with no pages in it:
// Ghostscript counts a million pages and looks for each.
std::string MillionClaimedPages() {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", Stream("", "0 1 0 rg 0 0 595 842 re f")};
    std::string kids;
    for (int nPage = 1; nPage <= 3; ++nPage) {
        objects.push_back(PageObject(3));
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Parent 2 0 R /Count 999997 /Kids [] >>");
    kids += std::to_string(objects.size()) + " 0 R";
    objects[1] = "<< /Type /Pages /Count 1000000 /Kids [" + kids + "] >>";
    return PdfOf(objects);
}

// Runs qpdf; exit status 3 is its "done, with warnings".
bool Qpdf(const std::vector<std::string>& args, std::string* pError) {
    const ProcessResult result = RunProcess("/usr/bin/qpdf", args);
    if (result.nExitStatus == 0 || result.nExitStatus == 3) return true;
    *pError = "qpdf failed: " + result.err;
    return false;
}

}  // namespace

bool MakeFaultyDocuments(const std::string& folder, std::string* pError) {
    std::ostringstream ps;
    ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n";
    for (int nPage = 1; nPage <= 3; ++nPage) {
        ps << "0 0 1 setrgbcolor 0 0 595 842 rectfill 1 1 1 setrgbcolor /Helvetica findfont 200 scalefont setfont 200 300 moveto ("
           << nPage << ") show showpage\n";
    }
    const std::string made = WritePdfFromPostScript(folder + "/made", ps.str(), pError);
    if (made.empty()) return false;
    const std::string good = folder + "/" + kGoodPdf;
    std::filesystem::rename(made, good);
    if (!Qpdf({"--empty", folder + "/" + kEmptyPdf}, pError) ||
        !Qpdf({"--encrypt", "user", "owner", "256", "--", good, folder + "/" + kPasswordPdf}, pError) ||
        !Qpdf({"--encrypt", "", "owner", "256", "--print=none", "--", good, folder + "/" + kNoPrintingPdf}, pError)) {
        return false;
    }
    WriteFile(folder + "/" + kNotAPdf, "Dear printer,\nthis is a letter, not a PDF file.\n");
    WriteFile(folder + "/" + kHeaderOnlyPdf, "%PDF-1.4\nThis is no PDF past its first line.\n");
    const std::string whole = ReadFile(good);
    WriteFile(folder + "/" + kTruncatedPdf, whole.substr(0, whole.size() * 6 / 10));
    WriteFile(folder + "/" + kUndrawnPdf, PagesThatDoNotDraw());
    WriteFile(folder + "/" + kMillionPdf, MillionClaimedPages());
    for (const auto& entry : std::filesystem::directory_iterator(folder)) chmod(entry.path().c_str(), 0644);
    return true;
}

}  // namespace testing_support
