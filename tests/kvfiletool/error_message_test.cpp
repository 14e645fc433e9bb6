// PrintErrorMessage: every code's text, both detail forms, silence for 0 and above 12.
#include <gtest/gtest.h>

#include <ostream>

#include "kvfiletool/error_message.h"

namespace {

// One call of PrintErrorMessage and the exact text it must give. A null pszDetail selects the form
// without detail, and an empty pszExpected means that the code prints nothing.
struct MessageCase {
    uint32_t nCode;
    const char* pszDetail;
    const char* pszExpected;
};

// googletest finds this overload by argument type and uses it to describe a case when a test
// fails. It prints whether a detail exists, not its text, so a null pointer is never streamed.
void PrintTo(const MessageCase& c, std::ostream* pOut) {
    *pOut << "code " << c.nCode << (c.pszDetail != nullptr ? " with detail" : " without detail");
}

class ErrorMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ErrorMessageTest, PrintsExactTextOnStandardErrorOnlyAndReturnsCode) {
    const MessageCase& c = GetParam();
    // Both streams are captured around the same call, so text sent to the wrong one fails the
    // test.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const uint32_t nResult = PrintErrorMessage(c.nCode, c.pszDetail);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The code comes back unchanged even when nothing is printed, as for 0 or 13.
    EXPECT_EQ(nResult, c.nCode);
    EXPECT_EQ(err, c.pszExpected);
    EXPECT_EQ(out, "");
}

// Codes 1, 2, 6, 11 and 12 put the detail before " :", while 7 and 8 use ": " instead. Codes 3, 4,
// 5 and 9 are given a detail that must not appear. The largest 32-bit value checks that silence
// continues far above 12.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, ErrorMessageTest,
    ::testing::Values(
        MessageCase{0, "x", ""}, MessageCase{0, nullptr, ""},
        MessageCase{1, "/etc/kvrc", "Error: /etc/kvrc :cannot open file !!\n"},
        MessageCase{1, nullptr, "Error: cannot open file !!\n"},
        MessageCase{2, "-md Plain", "Error: -md Plain :invalid option !!\n"},
        MessageCase{2, nullptr, "Error: invalid option !!\n"},
        MessageCase{3, "ignored", "Error: exception handling !!\n"},
        MessageCase{4, "ignored", "Error: section not found !!\n"},
        MessageCase{5, "ignored", "Error: invalid printer name at rc-file !!\n"},
        MessageCase{5, nullptr, "Error: invalid printer name at rc-file !!\n"},
        MessageCase{6, "A4", "Error: A4 :invalid format found in paperinf !!\n"},
        MessageCase{7, "A4", "Error: A4: paper info not found in paperinf !!\n"},
        MessageCase{8, "X1", "Error: X1: this model is not supported !!\n"},
        MessageCase{9, "ignored", "Error: memory allocation failed !!\n"},
        MessageCase{10, nullptr, "Error: error occurred at print phase !!\n"},
        MessageCase{11, "-md Thin", "Error: -md Thin :prohibited item is selected !!\n"},
        MessageCase{11, nullptr, "Error: prohibited item is selected !!\n"},
        MessageCase{12, "-brit 5", "Error: -brit 5 :out of setting range !!\n"},
        MessageCase{12, nullptr, "Error: out of setting range !!\n"},
        MessageCase{13, "A4", ""}, MessageCase{14, nullptr, ""}, MessageCase{14, "A4", ""},
        MessageCase{15, "x", ""}, MessageCase{0xFFFFFFFFu, nullptr, ""}));

}  // namespace
