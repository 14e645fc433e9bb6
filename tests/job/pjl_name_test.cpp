// Job titles and user names as the printer's PJL header gets them: valid UTF-8 without control
// characters or quotes, at most kMaxPjlNameBytes bytes, cut between characters; and the job's
// environment for printfilter built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job_request.h"
#include "job/pjl_name.h"

namespace {

struct NameCase {
    const char* pszWhat;
    std::string text;
    std::string name;
};

void PrintTo(const NameCase& c, std::ostream* pOut) { *pOut << c.pszWhat; }

class PjlNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PjlNameTest, IsCleanedAndBounded) {
    const NameCase& c = GetParam();
    EXPECT_EQ(PjlName(c.text), c.name);
    EXPECT_LE(PjlName(c.text).size(), kMaxPjlNameBytes);
}

std::string Repeat(const std::string& text, size_t nTimes) {
    std::string result;
    for (size_t i = 0; i < nTimes; ++i) result += text;
    return result;
}

const std::string kEuro = "\xE2\x82\xAC";   // three bytes
const std::string kClef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes

INSTANTIATE_TEST_SUITE_P(
    Names, PjlNameTest,
    ::testing::Values(
        NameCase{"plain ASCII stays", "Quarterly report.pdf", "Quarterly report.pdf"},
        NameCase{"UTF-8 letters stay", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC " + kClef, "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC " + kClef},
        NameCase{"empty stays empty", "", ""},
        NameCase{"C0 controls and DEL go", "a\tb\nc\rd\x1B" "e\x7F" "f", "abcdef"},
        NameCase{"C1 controls (U+0080-U+009F) go", "a\xC2\x80" "b\xC2\x85" "c\xC2\x9F" "d\xC2\xA0" "e", "abcd\xC2\xA0" "e"},
        NameCase{"double quotes go", "say \"hi\"", "say hi"},
        NameCase{"a lone byte 0x80-0x9F is no UTF-8", "a\x85" "b\x9B" "c", "a?b?c"},
        NameCase{"a run of bad bytes is one '?'", "Fran\xE7\xE9\xE8" "ois", "Fran?ois"},
        NameCase{"bad bytes around a dropped control are one '?'", "a\xFF\x01\xFE" "b", "a?b"},
        NameCase{"overlong forms are no UTF-8", "a\xC0\xAF" "b\xE0\x80\xAF" "c", "a?b?c"},
        NameCase{"surrogates are no UTF-8", "a\xED\xA0\x80" "b", "a?b"},
        NameCase{"nothing above U+10FFFF", "a\xF4\x90\x80\x80" "b", "a?b"},
        NameCase{"a character cut short at the end", "abc\xE2\x82", "abc?"},
        NameCase{"a character cut short inside", "a\xE2\x82" "b", "a?b"},
        NameCase{"long ASCII is cut to the bound", std::string(100000, 'x'), std::string(kMaxPjlNameBytes, 'x')},
        // 80 = 26 * 3 + 2: the 27th euro sign would end beyond the bound, so it goes whole.
        NameCase{"a cut never splits a character", "ab" + Repeat(kEuro, 1000), "ab" + Repeat(kEuro, 26)},
        NameCase{"a cut never splits a four-byte character", "a" + Repeat(kClef, 100), "a" + Repeat(kClef, 19)},
        NameCase{"what is dropped takes no room", std::string(1000, '\x01') + std::string(200, 'y'), std::string(80, 'y')},
        NameCase{"a '?' at the bound fits exactly", std::string(79, 'z') + "\xFF" "tail", std::string(79, 'z') + "?"}));

// The one place both doors build printfilter's environment: the names reach it cleaned.
TEST(FilterEnvironmentTest, TitleAndOwnerReachPrintfilterAsPjlNames) {
    JobRequest request;
    request.title = "T\xC2\x85itle\"\x01" + std::string(500, 'a');
    request.owner = "al\xFFice";
    const std::vector<std::string> env = FilterEnvironment(request);
    ASSERT_GE(env.size(), 2U);
    EXPECT_EQ(env[0], "TITLE=Title" + std::string(kMaxPjlNameBytes - 5, 'a'));
    EXPECT_EQ(env[1], "OWNER=al?ice");
}

}  // namespace
