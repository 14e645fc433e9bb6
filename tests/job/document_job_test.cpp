// The document job as both doors use it: a model's settings and a job request in, kvrender's
// command and the job's rc file out. Real PDFs of known page counts, counted by the real
// Ghostscript; the command is read back for its page selection, blank backs, grey pages and
// page lines, the rc file for what printfilter is told to do itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "job/document_job.h"
#include "job/ppm_renderer.h"
#include "kvfiletool/settings_table.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// What a prepared job's command and rc file say, in the terms a reader of kvrender's manual
// uses: the Ghostscript page selection (the document's path as "doc"), the -white, -grey and
// -pages values ("" when absent), and the rc file's items.
struct Prepared {
    std::string failure;
    std::string pages;
    std::string white, grey, pageLines;
    std::map<std::string, std::string> rc;
    PreparedDocumentJob job;
};

class DocumentJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDocs = new TempDir();
        std::string error;
        for (int nPages : {1, 3, 5}) {
            std::string program;
            for (int i = 0; i < nPages; ++i) program += "0 0 1 setrgbcolor clippath fill showpage ";
            s_pdfs[nPages] = testing_support::WritePdfFromPostScript(*s_pDocs / ("pages" + std::to_string(nPages)), program, &error);
            ASSERT_FALSE(s_pdfs[nPages].empty()) << error;
        }
    }
    static void TearDownTestSuite() {
        delete s_pDocs;
        s_pDocs = nullptr;
    }

    void SetUp() override {
        Load("kc350");
        setenv("TMPDIR", m_tmp.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    void Load(const std::string& model) {
        std::string error;
        ASSERT_TRUE(LoadModelFilesFrom(std::string(KV_SOURCE_DIR) + "/model/" + model, "/opt/kelvane/" + model + "/bin", model,
                                       &m_input.model, &error))
            << error;
        ASSERT_TRUE(ReadModelDefaults(m_input.model, &m_input.settings, &error)) << error;
        m_input.nWidth = 42;
        m_input.nHeight = 60;
    }

    // A choice of the job's settings, as a door's options set it (checked against the function
    // list, unless the model leaves the item to its rc file).
    void Set(int nItem, const char* pszValue, bool bChecked = true) {
        ASSERT_EQ(SetSelectionParam(nItem, pszValue, &m_input.settings, bChecked), 0) << pszValue;
    }

    Prepared Prepare(const std::string& document) {
        Prepared result;
        m_input.documentPath = document;
        JobFolder folder;
        result.failure = PrepareDocumentJob(m_input, &folder, &result.job);
        if (!result.failure.empty()) return result;
        const std::vector<std::string>& command = result.job.command;
        EXPECT_EQ(command.at(0), m_input.model.binFolder + "/kvrender");
        size_t i = 1;
        for (; i < command.size() && command[i] != "--"; ++i) {
            const std::string& name = command[i];
            if (i + 1 >= command.size()) break;
            if (name == "-white") {
                result.white = command[++i];
            } else if (name == "-grey") {
                result.grey = command[++i];
            } else if (name == "-pages") {
                result.pageLines = command[++i];
            } else if (name == "-pi") {
                EXPECT_EQ(command[++i], m_input.model.paperInfoPath);
            } else if (name == "-rc") {
                EXPECT_EQ(command[++i], result.job.rcPath);
            }
        }
        // After "--": Ghostscript's rendering options at the paper's pixels, then the pages.
        const std::vector<std::string> options = RenderingOptions(m_input.nWidth, m_input.nHeight);
        EXPECT_TRUE(i < command.size() && std::equal(options.begin(), options.end(), command.begin() + static_cast<long>(i) + 1));
        for (i += 1 + options.size(); i < command.size(); ++i) {
            if (!result.pages.empty()) result.pages += ' ';
            result.pages += command[i] == document ? "doc" : command[i];
        }
        // The rc file lies in the job's folder, for the owner only, and goes with the folder.
        EXPECT_EQ(result.job.folder, folder.Path());
        EXPECT_EQ(result.job.rcPath, folder.Path() + "/job.rc");
        EXPECT_EQ(testing_support::FileMode(result.job.rcPath), 0600);
        const std::string text = ReadFile(result.job.rcPath);
        for (size_t nStart = 0; nStart < text.size();) {
            size_t nEnd = text.find('\n', nStart);
            if (nEnd == std::string::npos) nEnd = text.size();
            const std::string line = text.substr(nStart, nEnd - nStart);
            const size_t nEqual = line.find('=');
            if (nEqual != std::string::npos) result.rc[line.substr(0, nEqual)] = line.substr(nEqual + 1);
            nStart = nEnd + 1;
        }
        return result;
    }

    static std::string Pdf(int nPages) { return s_pdfs[nPages]; }

    DocumentJobInput m_input;
    TempDir m_tmp;
    static TempDir* s_pDocs;
    static std::map<int, std::string> s_pdfs;
};

TempDir* DocumentJobTest::s_pDocs = nullptr;
std::map<int, std::string> DocumentJobTest::s_pdfs;

// Copies, collation, two-sided sheets and reverse order, as both doors ask for them: what
// Ghostscript renders and in which order, which pages kvrender writes white, how many copies
// printfilter makes of each page it gets (its page lines say as many), and what the rc file
// tells printfilter (collation always off: the plan has collated; blank backs kept when the
// plan adds them).
TEST_F(DocumentJobTest, CopiesCollationSidesAndReverseGiveThePagesKvrenderRenders) {
    struct Case {
        const char* pszWhat;
        int nPages, nCopies;
        bool bCollated, bTwoSided, bReverse;
        const char* pszPages;   // Ghostscript's page selection
        const char* pszWhite;   // -white
        int nFilterCopies;      // Copies= in the rc file, -pages
        long nAsked;            // the page account's pages, every copy counted
        bool bBlankKept;        // KVSkipBlank turned off though the job asked for it on
    };
    const Case cases[] = {
        {"one copy", 3, 1, true, false, false, "doc", "", 1, 0, false},
        {"uncollated one-sided copies: printfilter's copy loop", 3, 2, false, false, false, "doc", "", 2, 6, false},
        {"collated copies: the document twice", 3, 2, true, false, false, "-sPageList=1-3 doc -sPageList=1-3 doc", "", 1, 6, false},
        {"two-sided collated copies: a blank back starts copy 2", 3, 2, true, true, false, "-sPageList=1-3 doc -sPageList=1-3 doc",
         "3", 1, 6, true},
        {"two-sided uncollated copies: each sheet twice", 3, 2, false, true, false,
         "-sPageList=1-2 doc -sPageList=1-3 doc -sPageList=3 doc", "5", 1, 6, true},
        {"two-sided single copy: no count, no blank back", 3, 1, true, true, false, "doc", "", 1, 0, false},
        {"reverse", 3, 1, true, false, true, "-sPageList=3 doc -sPageList=2 doc -sPageList=1 doc", "", 1, 3, false},
        {"reverse uncollated: printfilter still makes the copies", 3, 2, false, false, true,
         "-sPageList=3 doc -sPageList=2 doc -sPageList=1 doc", "", 2, 6, false},
        {"reverse two-sided keeps sheets", 3, 1, true, true, true, "-sPageList=3 doc -sPageList=1-2 doc", "1", 1, 3, true},
        {"one page, two-sided uncollated copies", 1, 2, false, true, false, "-sPageList=1 doc -sPageList=1 doc", "1", 1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Load("kc350");
        m_input.request = {};
        m_input.request.nCopies = c.nCopies;
        m_input.request.bCollated = c.bCollated;
        // Two-sided and reverse order as both doors' options set them: in the settings.
        Set(kItemDuplex, c.bTwoSided ? "DuplexNoTumble" : "None");
        Set(kItemReverse, c.bReverse ? "ON" : "OFF");
        Set(kItemSkipBlank, "ON", false);
        const Prepared result = Prepare(Pdf(c.nPages));
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.pages, c.pszPages);
        EXPECT_EQ(result.white, c.pszWhite);
        EXPECT_EQ(result.grey, "");
        EXPECT_EQ(result.pageLines, std::to_string(c.nFilterCopies));
        EXPECT_EQ(result.job.nFilterCopies, c.nFilterCopies);
        EXPECT_EQ(result.rc.at("Copies"), std::to_string(c.nFilterCopies));
        EXPECT_EQ(result.rc.at("Collate"), "OFF");
        EXPECT_EQ(result.rc.at("KVSkipBlank"), c.bBlankKept ? "OFF" : "ON");
        EXPECT_EQ(result.job.bBlankPagesKept, c.bBlankKept);
        EXPECT_EQ(result.job.nAskedPages, c.nAsked);
        EXPECT_EQ(result.rc.at("KVDuplex"), c.bTwoSided ? "DuplexNoTumble" : "None");  // the printer's own two-sided mode stays
    }
}

// The request's own two-sided and reverse order (how the Printer Application's raster jobs and
// their tests pass them) plan the same as the settings' items.
TEST_F(DocumentJobTest, TheRequestsSidesAndReverseOrderCountLikeTheSettings) {
    const CopyRequest fromSettings = [&] {
        Set(kItemDuplex, "DuplexTumble");
        Set(kItemReverse, "ON");
        return CopyRequestFor({.nCopies = 3, .bCollated = false}, m_input.settings);
    }();
    Load("kc350");
    const CopyRequest fromRequest =
        CopyRequestFor({.nCopies = 3, .bCollated = false, .bTwoSided = true, .bReverse = true}, m_input.settings);
    for (const CopyRequest& copies : {fromSettings, fromRequest}) {
        EXPECT_EQ(copies.nCopies, 3);
        EXPECT_FALSE(copies.bCollate);
        EXPECT_TRUE(copies.bDuplex);
        EXPECT_TRUE(copies.bReverse);
    }
    const CopyRequest plain = CopyRequestFor({.nCopies = 0}, m_input.settings);
    EXPECT_EQ(plain.nCopies, 1);  // no copies asked for is one
    EXPECT_FALSE(plain.bDuplex);
    EXPECT_FALSE(plain.bReverse);
}

// A page range (the Printer Application's page-ranges): the plan's pages are the document's,
// shifted to the range; the range is cut at the document's end; the page account counts the
// range's pages.
TEST_F(DocumentJobTest, APageRangeSelectsTheDocumentsPages) {
    struct Case {
        const char* pszWhat;
        int nFirst, nLast, nCopies;
        bool bCollated, bReverse;
        const char* pszPages;
        long nAsked;
    };
    const Case cases[] = {
        {"pages 2 to 4 once", 2, 4, 1, true, false, "-dFirstPage=2 -dLastPage=4 doc", 0},
        {"from page 3 on", 3, 0, 1, true, false, "-dFirstPage=3 doc", 0},
        {"pages 2 to 4, two collated copies", 2, 4, 2, true, false, "-sPageList=2-4 doc -sPageList=2-4 doc", 6},
        {"pages 2 to 4, two uncollated copies", 2, 4, 2, false, false, "-dFirstPage=2 -dLastPage=4 doc", 6},
        {"from page 4 on, reversed", 4, 0, 1, true, true, "-sPageList=5 doc -sPageList=4 doc", 2},
        {"a last page beyond the end is the end", 4, 9, 1, true, true, "-sPageList=5 doc -sPageList=4 doc", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Load("kc350");
        m_input.request = {.nCopies = c.nCopies, .bCollated = c.bCollated};
        Set(kItemReverse, c.bReverse ? "ON" : "OFF");
        m_input.nFirstPage = c.nFirst;
        m_input.nLastPage = c.nLast;
        const Prepared result = Prepare(Pdf(5));
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.pages, c.pszPages);
        EXPECT_EQ(result.job.nAskedPages, c.nAsked);
    }
}

// Pages made grey one at a time (the Printer Application's colour overrides) are the output
// pages that carry those document pages: in the plan's order, every copy, never a blank back,
// within the page range; a job whose overrides make no page grey names none.
TEST_F(DocumentJobTest, GreyPagesAreTheOutputPagesOfTheNamedDocumentPages) {
    struct Case {
        const char* pszWhat;
        int nPages, nFirst, nLast, nCopies;
        bool bCollated, bTwoSided, bReverse;
        std::vector<int> named;  // document pages an override names
        bool bAllBut;            // grey are the pages not named (a monochrome job with pages in colour)
        const char* pszGrey;     // -grey
        const char* pszPages;
    };
    const Case cases[] = {
        {"page 2 of 3", 3, 1, 0, 1, true, false, false, {2}, false, "1", "doc"},
        {"page 3 of 3, reversed: the first out", 3, 1, 0, 1, true, false, true, {3}, false, "0",
         "-sPageList=3 doc -sPageList=2 doc -sPageList=1 doc"},
        {"a monochrome job with page 3 in colour", 3, 1, 0, 1, true, false, false, {3}, true, "0,1", "doc"},
        {"uncollated copies: printfilter repeats the grey page", 3, 1, 0, 2, false, false, false, {2}, false, "1", "doc"},
        {"collated copies: page 2 of each copy", 3, 1, 0, 2, true, false, false, {2}, false, "1,4",
         "-sPageList=1-3 doc -sPageList=1-3 doc"},
        {"two-sided collated copies in monochrome but page 2: never the blank back", 3, 1, 0, 2, true, true, false, {2}, true,
         "0,2,4,6", "-sPageList=1-3 doc -sPageList=1-3 doc"},
        {"page range 2 to 4, page 3 grey", 5, 2, 4, 1, true, false, false, {3}, false, "1", "-dFirstPage=2 -dLastPage=4 doc"},
        {"page range 2 to 4 twice, page 4 grey", 5, 2, 4, 2, true, false, false, {4}, false, "2,5",
         "-sPageList=2-4 doc -sPageList=2-4 doc"},
        {"a grey page outside the range", 5, 2, 3, 1, true, false, false, {5}, false, "", "-dFirstPage=2 -dLastPage=3 doc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Load("kc350");
        m_input.request = {.nCopies = c.nCopies, .bCollated = c.bCollated};
        Set(kItemDuplex, c.bTwoSided ? "DuplexNoTumble" : "None");
        Set(kItemReverse, c.bReverse ? "ON" : "OFF");
        m_input.nFirstPage = c.nFirst;
        m_input.nLastPage = c.nLast;
        m_input.greyPage = [&c](int nPage) { return (std::find(c.named.begin(), c.named.end(), nPage) != c.named.end()) != c.bAllBut; };
        const Prepared result = Prepare(Pdf(c.nPages));
        ASSERT_EQ(result.failure, "");
        EXPECT_EQ(result.grey, c.pszGrey);
        EXPECT_EQ(result.pages, c.pszPages);
    }
}

// What a job that cannot print reports, one text for both doors; no job folder is left behind
// for it.
TEST_F(DocumentJobTest, AJobThatCannotPrintSaysWhy) {
    const std::string noPages = *s_pDocs / "no-pages.pdf";
    WriteFile(noPages,
              "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
              "trailer << /Root 1 0 R >>\n%%EOF\n");
    const std::string missing = *s_pDocs / "missing.pdf";
    struct Case {
        const char* pszWhat;
        const char* pszModel;
        std::string document;
        int nCopies, nFirst;
        bool bReverse;
        std::string expected;
    };
    const Case cases[] = {
        // Uncollated copies: only the page account wants the count, and still the job ends.
        {"a document without pages", "kc350", noPages, 2, 1, false, "The document has no pages"},
        {"a document Ghostscript cannot read, the plan needing the count", "kc350", missing, 1, 1, true,
         "Ghostscript could not read the document's pages"},
        {"a page range beyond the document's end", "kc350", Pdf(3), 1, 4, true, "The document has no pages in the page range asked for"},
        {"more copies than the model makes", "km200", Pdf(3), 100, 1, false, "copies must lie within 1 to 99"},
        {"no copies at all", "kc350", Pdf(3), 0, 1, false, "copies must lie within 1 to 999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        Load(c.pszModel);
        m_input.request = {.nCopies = c.nCopies, .bCollated = false};
        Set(kItemReverse, c.bReverse ? "ON" : "OFF");
        m_input.nFirstPage = c.nFirst;
        EXPECT_EQ(Prepare(c.document).failure, c.expected);
        EXPECT_TRUE(testing_support::FilesWithPrefix(m_tmp.path(), "kelvane-job-").empty());
    }
    // The raster jobs' plan reports refused copies with the same text.
    EXPECT_EQ(std::string(kCopiesNotAvailable), "The copies asked for are not available on this printer");
}

// The page count is taken only for the plan and the page account; a document the count cannot
// read prints when only the account wanted the count (kvrender then says what is wrong). The
// hook sees each child: the document's check always, the count when it is taken.
TEST_F(DocumentJobTest, OnlyThePlanNeedsTheCount) {
    int nChildren = 0;
    m_input.onCounting = [&](pid_t pid) { nChildren += pid > 0 ? 1 : 0; };
    m_input.request = {.nCopies = 1};
    Prepared result = Prepare(Pdf(3));
    ASSERT_EQ(result.failure, "");
    EXPECT_EQ(nChildren, 1);  // one copy in the document's order: the check, no count
    EXPECT_EQ(result.job.nPages, 0);

    nChildren = 0;
    m_input.request = {.nCopies = 2, .bCollated = false};
    result = Prepare(*s_pDocs / "missing.pdf");
    ASSERT_EQ(result.failure, "");
    EXPECT_EQ(nChildren, 2);
    EXPECT_EQ(result.job.nAskedPages, 0);  // not known
    EXPECT_EQ(result.pageLines, "2");
}

// The check and the count run as children the door can stop (the CUPS filter's cancel): a
// stopped count fails the job with the count's failure, and no job folder stays.
TEST_F(DocumentJobTest, TheCountsHookCanStopIt) {
    std::vector<pid_t> seen;
    m_input.onCounting = [&](pid_t pid) {
        seen.push_back(pid);
        if (pid > 0 && seen.size() == 3) kill(pid, SIGKILL);  // the count, after the check
    };
    m_input.request = {.nCopies = 2, .bCollated = true};
    EXPECT_EQ(Prepare(Pdf(3)).failure, "Ghostscript could not read the document's pages");
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_GT(seen[0], 0);
    EXPECT_EQ(seen[1], -1);
    EXPECT_GT(seen[2], 0);
    EXPECT_EQ(seen[3], -1);
    EXPECT_TRUE(testing_support::FilesWithPrefix(m_tmp.path(), "kelvane-job-").empty());
}

// A check that gives no answer (the child killed, as a crash or a limit would end it) leaves
// the document to Ghostscript: a readable one still prints, with its pages counted, and an
// encrypted one is no longer refused by the check but by Ghostscript's count.
TEST_F(DocumentJobTest, ACheckWithoutAnAnswerLeavesTheDocumentToGhostscript) {
    int nChildren = 0;
    m_input.onCounting = [&](pid_t pid) {
        if (pid > 0 && ++nChildren == 1) kill(pid, SIGKILL);
    };
    m_input.request = {.nCopies = 1};
    const Prepared result = Prepare(Pdf(3));
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(nChildren, 2);  // the count, for a document the check could not judge
    EXPECT_EQ(result.job.nPages, 3);
    EXPECT_EQ(result.job.check.fault, DocumentFault::kDamaged);
}

// The job's own environment entries: the request's names, PIN, output bin and special red.
TEST_F(DocumentJobTest, TheEnvironmentCarriesTheRequest) {
    m_input.request = {.title = "report", .owner = "alice", .pin = "1234", .outputTray = "OFF", .specialRed = "RECOMMEND"};
    const Prepared result = Prepare(Pdf(1));
    ASSERT_EQ(result.failure, "");
    EXPECT_EQ(result.job.environment,
              (std::vector<std::string>{"TITLE=report", "OWNER=alice", "PASSWORD=1234", "OUTPUTTRAY=OFF", "KVREDVAL=RECOMMEND"}));
}

// "This item is ON", as every door reads Collate, KVReverse and KVSkipBlank.
TEST_F(DocumentJobTest, IsItemOnReadsTheCurrentChoice) {
    Set(kItemReverse, "ON");
    EXPECT_TRUE(IsItemOn(m_input.settings, kItemReverse));
    Set(kItemReverse, "OFF");
    EXPECT_FALSE(IsItemOn(m_input.settings, kItemReverse));
    m_input.settings.pItems[kItemReverse].nIndex = -1;  // a refused choice
    EXPECT_FALSE(IsItemOn(m_input.settings, kItemReverse));
    EXPECT_FALSE(IsItemOn(m_input.settings, kItemCopies));  // a number is never ON
    EXPECT_FALSE(IsItemOn(m_input.settings, kItemCount));
}

// kvrender counts the pages that did not draw as Ghostscript was asked for them; the warning
// names the document's pages, in the plan's order or the range's, and folds long runs. A whole
// document that drew says nothing.
TEST_F(DocumentJobTest, TheDamageWarningNamesTheDocumentsPages) {
    Load("kc350");
    Set(kItemReverse, "ON");
    m_input.request = {.nCopies = 1};
    Prepared result = Prepare(Pdf(3));
    ASSERT_EQ(result.failure, "");
    ASSERT_EQ(result.pages, "-sPageList=3 doc -sPageList=2 doc -sPageList=1 doc");
    EXPECT_EQ(DamageWarningOf(result.job, {}), "");
    EXPECT_EQ(DamageWarningOf(result.job, {1}), "The document is damaged: page 3 could not be drawn and is missing, blank or incomplete");
    EXPECT_EQ(DamageWarningOf(result.job, {3, 1, 3}),
              "The document is damaged: pages 1 and 3 could not be drawn and are missing, blank or incomplete");
    EXPECT_EQ(DamageWarningOf(result.job, {4, 0}), "");  // no such page: nothing to name

    Set(kItemReverse, "OFF");
    m_input.nFirstPage = 2;
    m_input.nLastPage = 4;
    result = Prepare(Pdf(5));
    ASSERT_EQ(result.failure, "");
    ASSERT_EQ(result.pages, "-dFirstPage=2 -dLastPage=4 doc");
    EXPECT_EQ(DamageWarningOf(result.job, {1, 2, 3}),
              "The document is damaged: pages 2 to 4 could not be drawn and are missing, blank or incomplete");
    std::vector<int> many;
    for (int nPage = 1; nPage <= 1000; nPage += 2) many.push_back(nPage);
    EXPECT_EQ(DamageWarningOf(result.job, many),
              "The document is damaged: pages 2, 4, 6, 8, 10, 12, 14, 16, 18, 20 and 490 more could not be drawn and are missing, "
              "blank or incomplete");
}

}  // namespace
