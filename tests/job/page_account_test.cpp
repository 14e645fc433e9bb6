// A job's page account: kvrender's page lines against the pages the plan asked for, and
// printfilter's own word that it lost copies (it still ends such a job with exit status 0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/page_account.h"

namespace {

// The tests hand these texts to TakeLine letter for letter, spelling included. The first two are
// expected to give the "no room" wording, the third "could not be read back".
const char* const kNotWritten = "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!";
const char* const kNotCreated = "ERROR: Unable to create a temporay file";
const char* const kNotRead = "ERROR: Reading raster data from temporary file failed!";

// The second number is the copy count. A result of 0 means the line doesn't count: the prefix must
// open the line with its space, both numbers must be above zero, and nothing may trail them.
TEST(PageAccountTest, PageLinesAreReadStrictly) {
    struct Case {
        const char* pszLine;
        int nCopies;
    } const cases[] = {
        {"PAGE: 1 1", 1}, {"PAGE: 12 3", 3}, {"PAGE: 1", 0}, {"PAGE: 1 0", 0}, {"PAGE: 0 1", 0},
        {"PAGE: 1 2x", 0}, {"PAGE: x 2", 0}, {"PAGE:1 2", 0}, {"INFO: PAGE: 1 2", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PageLineCopies(c.pszLine), c.nCopies) << c.pszLine;
}

struct AccountCase {
    const char* pszWhat;
    // Pages times copies, so 3 pages in 3 copies make 9; 0 when the document's length is unknown.
    long nAsked;
    // False for raster jobs, where a lack of page lines must not be taken as lost pages.
    bool bPagesReported;
    std::vector<std::string> lines;
    std::string shortfall;  // "" for a job that printed whole; else a part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccountCase.
void PrintTo(const AccountCase& c, std::ostream* pOut) { *pOut << c.pszWhat; }

class PageAccountCaseTest : public ::testing::TestWithParam<AccountCase> {};

TEST_P(PageAccountCaseTest, SaysWhatThePrinterDidNotGet) {
    const AccountCase& c = GetParam();
    PageAccount account(c.nAsked, c.bPagesReported);
    // Order matters: a lost-copies message after "PAGE: 1 3" and "PAGE: 2 3" concerns the third
    // page, which still prints once, hence 3 + 3 + 1 = 7 of 9.
    for (const std::string& line : c.lines) account.TakeLine(line);
    const std::string shortfall = account.Shortfall();
    // An empty string is found in any text, so the search below would pass whatever Shortfall
    // returned.
    if (c.shortfall.empty()) {
        EXPECT_EQ(shortfall, "");
    } else {
        EXPECT_NE(shortfall.find(c.shortfall), std::string::npos) << shortfall;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, PageAccountCaseTest,
    ::testing::Values(
        AccountCase{"every page reported", 9, true, {"PAGE: 1 3", "PAGE: 2 3", "PAGE: 3 3", "INFO: The printer is ready to print."}, ""},
        AccountCase{"a raster job without page lines", 9, false, {"INFO: The printer is ready to print."}, ""},
        AccountCase{"a document of unknown length that printed", 0, true, {"PAGE: 1 1", "PAGE: 2 1"}, ""},
        AccountCase{"no room for the first page's copies", 9, true, {kNotWritten}, "Only 1 of 9 pages were printed: no room for the copies in the temporary folder"},
        AccountCase{"no room for the third page's copies", 9, true, {"PAGE: 1 3", "PAGE: 2 3", kNotWritten}, "Only 7 of 9 pages were printed: no room"},
        AccountCase{"no copy file at all", 6, true, {kNotCreated}, "Only 1 of 6 pages were printed: no room"},
        AccountCase{"a raster job's copies lost", 9, false, {kNotWritten}, "Not all of the 9 pages asked for were printed: no room"},
        AccountCase{"copies lost, page count unknown", 0, true, {kNotWritten}, "Not every copy asked for was printed: no room"},
        AccountCase{"a copy not read back", 4, false, {kNotRead}, "the copies could not be read back"},
        AccountCase{"fewer pages than the plan has", 6, true, {"PAGE: 1 1", "PAGE: 2 1"}, "Only 2 of 6 pages were printed"},
        AccountCase{"no page at all", 0, true, {"INFO: The printer is ready to print."}, "No page was printed"}));

}  // namespace
