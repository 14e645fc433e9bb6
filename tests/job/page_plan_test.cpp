// The page order of CUPS jobs: copies, collation, two-sided sheets and reverse order, and the
// Ghostscript arguments that render that order.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "job/page_plan.h"

namespace {

// "1 2 0 3": pages as printfilter gets them, each repeated by its own copy loop.
std::string PrinterOrder(const JobPlan& plan, int nPages) {
    std::vector<int> pages = plan.pages;
    if (pages.empty()) {
        for (int i = 1; i <= nPages; ++i) pages.push_back(i);
    }
    std::ostringstream text;
    for (int nPage : pages) {
        for (int i = 0; i < plan.nFilterCopies; ++i) text << (text.tellp() > 0 ? " " : "") << nPage;
    }
    return text.str();
}

struct OrderCase {
    const char* pszName;
    CopyRequest request;
    const char* pszOrder;  // what the printer gets, 0 a blank back
};

// Test names in listings: the case's name, not its bytes.
void PrintTo(const OrderCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class PageOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PageOrderTest, PrinterGetsThePagesInThisOrder) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(PrinterOrder(PlanJob(c.request), c.request.nPages), c.pszOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PageOrderTest,
    ::testing::Values(
        OrderCase{"OneCopy", {.nPages = 3}, "1 2 3"},
        OrderCase{"UncollatedOneSided", {.nPages = 3, .nCopies = 2}, "1 1 2 2 3 3"},
        OrderCase{"CollatedOneSided", {.nPages = 3, .nCopies = 2, .bCollate = true}, "1 2 3 1 2 3"},
        OrderCase{"CollatedTwoSidedOdd", {.nPages = 3, .nCopies = 2, .bCollate = true, .bDuplex = true}, "1 2 3 0 1 2 3"},
        OrderCase{"CollatedTwoSidedEven", {.nPages = 2, .nCopies = 3, .bCollate = true, .bDuplex = true}, "1 2 1 2 1 2"},
        OrderCase{"UncollatedTwoSidedOdd", {.nPages = 3, .nCopies = 2, .bDuplex = true}, "1 2 1 2 3 0 3"},
        OrderCase{"UncollatedTwoSidedEven", {.nPages = 4, .nCopies = 2, .bDuplex = true}, "1 2 1 2 3 4 3 4"},
        OrderCase{"TwoSidedOneCopy", {.nPages = 3, .bDuplex = true}, "1 2 3"},
        OrderCase{"Reverse", {.nPages = 3, .bReverse = true}, "3 2 1"},
        OrderCase{"ReverseUncollated", {.nPages = 2, .nCopies = 2, .bReverse = true}, "2 2 1 1"},
        OrderCase{"ReverseTwoSidedKeepsSheets", {.nPages = 3, .bDuplex = true, .bReverse = true}, "3 0 1 2"},
        OrderCase{"ReverseCollatedTwoSided", {.nPages = 3, .nCopies = 2, .bCollate = true, .bDuplex = true, .bReverse = true},
                  "3 0 1 2 3 0 1 2"}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.pszName); });

// Every combination a user can ask for, checked as paper: the sheets that come out.
TEST(PageOrderTest, EveryCombinationGivesWholeSheetsAndEveryCopy) {
    for (int nPages = 1; nPages <= 5; ++nPages) {
        for (int nCopies = 1; nCopies <= 3; ++nCopies) {
            for (int nFlags = 0; nFlags < 8; ++nFlags) {
                const CopyRequest request{.nPages = nPages, .nCopies = nCopies, .bCollate = (nFlags & 1) != 0,
                                          .bDuplex = (nFlags & 2) != 0, .bReverse = (nFlags & 4) != 0};
                SCOPED_TRACE(::testing::Message() << nPages << " pages, " << nCopies << " copies, collate " << request.bCollate
                                                  << ", two-sided " << request.bDuplex << ", reverse " << request.bReverse);
                std::istringstream order(PrinterOrder(PlanJob(request), nPages));
                std::vector<int> pages;
                for (int n; order >> n;) pages.push_back(n);
                std::map<int, int> printed;
                std::vector<std::vector<int>> sheets;
                const size_t nPerSheet = request.bDuplex ? 2 : 1;
                for (size_t i = 0; i < pages.size(); i += nPerSheet) {
                    std::vector<int> sheet(pages.begin() + static_cast<long>(i),
                                           pages.begin() + static_cast<long>(std::min(pages.size(), i + nPerSheet)));
                    // A sheet holds one page, or an odd page with the next page (or nothing) behind it.
                    ASSERT_NE(sheet[0], kBlankPage);
                    if (sheet.size() == 2 && sheet[1] != kBlankPage) {
                        ASSERT_EQ(sheet[0] % 2, 1);
                        ASSERT_EQ(sheet[1], sheet[0] + 1);
                    }
                    for (int nPage : sheet) printed[nPage] += nPage != kBlankPage ? 1 : 0;
                    sheets.push_back(sheet);
                }
                for (int nPage = 1; nPage <= nPages; ++nPage) EXPECT_EQ(printed[nPage], nCopies) << "page " << nPage;
                // Collated: whole documents one after the other, in order (or reverse order).
                if (request.bCollate && nCopies > 1) {
                    const size_t nSheetsPerCopy = sheets.size() / static_cast<size_t>(nCopies);
                    ASSERT_EQ(sheets.size() % static_cast<size_t>(nCopies), 0u);
                    for (size_t i = nSheetsPerCopy; i < sheets.size(); ++i) {
                        EXPECT_EQ(sheets[i][0], sheets[i - nSheetsPerCopy][0]);
                    }
                }
                const int nFirst = request.bReverse ? (request.bDuplex ? (nPages - 1) / 2 * 2 + 1 : nPages) : 1;
                EXPECT_EQ(sheets.front()[0], nFirst);
            }
        }
    }
}

TEST(PageCountTest, NeededOnlyWhenTheOrderDependsOnIt) {
    EXPECT_FALSE(NeedsPageCount({.nCopies = 1}));
    EXPECT_FALSE(NeedsPageCount({.nCopies = 3}));  // printfilter's copy loop
    EXPECT_FALSE(NeedsPageCount({.nCopies = 1, .bCollate = true, .bDuplex = true}));
    EXPECT_TRUE(NeedsPageCount({.nCopies = 2, .bCollate = true}));
    EXPECT_TRUE(NeedsPageCount({.nCopies = 2, .bDuplex = true}));
    EXPECT_TRUE(NeedsPageCount({.nCopies = 1, .bReverse = true}));
}

// Blank backs are the relay's, not Ghostscript's: Ghostscript applies the page list in force to
// a PostScript showpage as well, and would leave out the blank after "-sPageList=3".
TEST(RenderArgumentsTest, IncreasingRunsAndBlankPages) {
    JobPlan plan;
    EXPECT_EQ(RenderArguments(plan, "/d.pdf"), std::vector<std::string>{"/d.pdf"});
    plan.pages = {1, 2, 1, 2, 3, kBlankPage, 3};
    EXPECT_EQ(RenderArguments(plan, "/d.pdf"),
              (std::vector<std::string>{"-sPageList=1-2", "/d.pdf", "-sPageList=1-3", "/d.pdf", "-sPageList=3", "/d.pdf"}));
    EXPECT_EQ(WhitePages(plan), (std::vector<bool>{false, false, false, false, false, true, false}));
    plan.pages = {3, kBlankPage, 1, 2};
    EXPECT_EQ(RenderArguments(plan, "/d.pdf"), (std::vector<std::string>{"-sPageList=3", "/d.pdf", "-sPageList=1-2", "/d.pdf"}));
    plan.pages = {5, 4, 1, 3, 4};
    EXPECT_EQ(RenderArguments(plan, "/d.pdf"),
              (std::vector<std::string>{"-sPageList=5", "/d.pdf", "-sPageList=4", "/d.pdf", "-sPageList=1,3-4", "/d.pdf"}));
    EXPECT_TRUE(IsAddedBlankPage({.pages = {1, kBlankPage}}, 1));
    EXPECT_FALSE(IsAddedBlankPage({.pages = {1, kBlankPage}}, 0));
    EXPECT_FALSE(IsAddedBlankPage({}, 0));
}

// The plan played over pages as they arrive (as the Printer Application gets them) sends exactly
// the plan's order in the end, for every kind of request and page count; and a page goes out as
// it arrives whenever it is next in that order, so a job's first copy needs no page store.
TEST(StreamedPagePlanTest, PagesAsTheyArriveGiveThePlansOrder) {
    for (int nCopies = 1; nCopies <= 3; ++nCopies) {
        for (int nFlags = 0; nFlags < 8; ++nFlags) {
            const CopyRequest request{.nCopies = nCopies, .bCollate = (nFlags & 1) != 0, .bDuplex = (nFlags & 2) != 0,
                                      .bReverse = (nFlags & 4) != 0};
            for (int nPages = 1; nPages <= 9; ++nPages) {
                StreamedPagePlan streamed(request);
                CopyRequest counted = request;
                counted.nPages = nPages;
                const JobPlan plan = PlanJob(counted);
                std::vector<int> sent;
                int nStraight = 0;
                for (int nPage = 1; nPage <= nPages; ++nPage) {
                    if (streamed.PageStarts(nPage)) {
                        sent.push_back(nPage);
                        ++nStraight;
                    }
                    for (int nEntry : streamed.PageEnded(nPage)) sent.push_back(nEntry);
                }
                for (int nEntry : streamed.DocumentEnded(nPages)) sent.push_back(nEntry);
                const std::string what = std::to_string(nCopies) + " copies, flags " + std::to_string(nFlags) + ", " +
                                         std::to_string(nPages) + " pages";
                EXPECT_EQ(streamed.FilterCopies(), plan.nFilterCopies) << what;
                EXPECT_EQ(PrinterOrder({.pages = sent, .nFilterCopies = 1}, nPages), PrinterOrder({.pages = plan.pages, .nFilterCopies = 1}, nPages))
                    << what;
                // Without reverse order the first copy's pages go out as they arrive.
                if (!request.bReverse) {
                    EXPECT_EQ(nStraight, nPages) << what;
                }
                EXPECT_EQ(streamed.KeepsPages(), NeedsPageCount(counted)) << what;
            }
        }
    }
}

}  // namespace
