// The text-file primitives and the rc file grammar.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <string>

#include "kvfiletool/settings_text.h"
#include "tests/support/test_helpers.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ReadTextLineTest, SplitsLongLinesKeepsCarriageReturnsAndEndsAtEof) {
    TempDir dir;
    const std::string longLine(1500, 'x');
    WriteFile(dir / "f", "ab\r\n" + longLine + "\nlast");
    FILE* pFile = std::fopen((dir / "f").c_str(), "r");
    char szBuf[kLineBufferSize];
    ASSERT_NE(ReadTextLine(szBuf, sizeof(szBuf), pFile), nullptr);
    // The newline is dropped but the carriage return stays, which is why files with CRLF line ends
    // behave differently further on.
    EXPECT_STREQ(szBuf, "ab\r");
    ASSERT_NE(ReadTextLine(szBuf, sizeof(szBuf), pFile), nullptr);
    // The buffer takes 1023 characters plus the terminator, so the line of 1500 arrives in two
    // reads of 1023 and 477. Nothing marks the second as a continuation.
    EXPECT_EQ(std::string(szBuf), std::string(1023, 'x'));
    ASSERT_NE(ReadTextLine(szBuf, sizeof(szBuf), pFile), nullptr);
    EXPECT_EQ(std::string(szBuf), std::string(477, 'x'));
    ASSERT_NE(ReadTextLine(szBuf, sizeof(szBuf), pFile), nullptr);
    // A last line without a newline is still delivered; only the read after it returns null.
    EXPECT_STREQ(szBuf, "last");
    EXPECT_EQ(ReadTextLine(szBuf, sizeof(szBuf), pFile), nullptr);
    std::fclose(pFile);
}

TEST(RemoveBlanksTest, RemovesBlanksAndTabsEverywhereOnly) {
    struct Case { const char* pszIn; const char* pszOut; };
    for (const Case& c : {Case{" \tMedia Type = Plain\t", "MediaType=Plain"}, Case{"", ""}, Case{"   ", ""},
                          Case{"a\r\n\vb", "a\r\n\vb"}, Case{"NoBlanks", "NoBlanks"}}) {
        char szLine[64];
        // RemoveBlanks edits the text in place and returns the same pointer, so each literal is
        // first copied into a writable array.
        std::snprintf(szLine, sizeof(szLine), "%s", c.pszIn);
        EXPECT_EQ(RemoveBlanks(szLine), szLine);
        EXPECT_STREQ(szLine, c.pszOut);
    }
}

TEST(ParseItemLineTest, SplitsAtTheFirstEqualsSign) {
    RcInfo info{};
    ResetRcInfo(&info);
    char szValue[16] = "untouched";
    // Without an equals sign the result is -2 and the value buffer is not touched.
    EXPECT_EQ(ParseItemLine("MediaType", szValue, sizeof(szValue), &info), -2);
    EXPECT_STREQ(szValue, "untouched");
    EXPECT_EQ(ParseItemLine("MediaType=Plain", szValue, sizeof(szValue), &info), 0);
    EXPECT_STREQ(szValue, "Plain");
    // Results from 0 up are item indexes, here 21 for Language. The split is at the first sign, so
    // later ones belong to the value.
    EXPECT_EQ(ParseItemLine("Language=a=b", szValue, sizeof(szValue), &info), 21);
    EXPECT_STREQ(szValue, "a=b");
    EXPECT_EQ(ParseItemLine("mediatype=Thin", szValue, sizeof(szValue), &info), -1);
    // An unknown name gives -1, yet the value has already been copied out, so the buffer is no
    // proof of a match.
    EXPECT_STREQ(szValue, "Thin");
    EXPECT_EQ(ParseItemLine("MediaTypeX=1", szValue, sizeof(szValue), &info), -1);
    EXPECT_EQ(ParseItemLine("=1", szValue, sizeof(szValue), &info), -1);
    // An empty value is not an error: the item's index comes back with an empty string.
    EXPECT_EQ(ParseItemLine("Copies=", szValue, sizeof(szValue), &info), 4);
    EXPECT_STREQ(szValue, "");
    // The value is cut to the buffer, never written past it.
    EXPECT_EQ(ParseItemLine("Copies=0123456789abcdefghij", szValue, sizeof(szValue), &info), 4);
    // The buffer of 16 holds the first 15 characters and the terminator, and the cut is not
    // reported.
    EXPECT_STREQ(szValue, "0123456789abcde");
}

class RcFileTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRcInfo(&info); }

    // Reads content as an rc file; returns the result and the standard error text.
    uint32_t Read(const std::string& content, std::string* pErr = nullptr) {
        // Every call overwrites the same file but does not reset info, so several reads within one
        // test add up in the same record.
        WriteFile(dir / "rc", content);
        testing::internal::CaptureStderr();
        const uint32_t nResult = ReadRcFile((dir / "rc").c_str(), &info);
        const std::string err = testing::internal::GetCapturedStderr();
        if (pErr != nullptr) *pErr = err;
        return nResult;
    }
    const char* Selected(const char* pszName) { return GetSelectedValueString(pszName, &info); }

    TempDir dir;
    RcInfo info{};
};

TEST_F(RcFileTest, ReadsSectionAndEntriesWithBlanksCommentsAndUnknownNames) {
    std::string err;
    // Blanks are removed inside names too, so "Media\tType" is MediaType and "[ my printer ]"
    // becomes "myprinter", with the text after the bracket ignored. Unknown names, lines without
    // an equals sign and unmatched choices are passed over without a message, and the result is
    // still 0.
    EXPECT_EQ(Read("# comment first\n\n  [ my printer ]  trailing\n"
                   "\tMedia\tType = Thick \n"
                   "  # indented comment\n"
                   "Unknown=1\n"
                   "NoEquals\n"
                   "PageSize=Letter=x\n"
                   "Copies = 3\n"
                   "Brightness=-5\n"
                   "Contrast=12abc\n"
                   "RedKey=abc\n"
                   "GreenKey=65537\n"
                   "KVSkipBlank=ON\n"
                   "Collate=on\n"
                   "InputSlot=Tray#1\n"
                   "KVDuplex=DuplexTumble\nKVDuplex=DuplexNoTumble\n",
                   &err),
              0u);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(info.szPrinterName, "myprinter");
    EXPECT_STREQ(Selected("MediaType"), "Thick");
    EXPECT_STREQ(Selected("PageSize"), "A3");  // "Letter=x" matches no choice
    EXPECT_EQ(info.pItems[kItemCopies].nValue, 3);
    // The limits are still 0..0 here, so storing -5 shows that the rc file is read without the
    // range check.
    EXPECT_EQ(info.pItems[kItemBrightness].nValue, -5);
    EXPECT_EQ(info.pItems[kItemContrast].nValue, 12);
    EXPECT_EQ(info.pItems[kItemRedKey].nValue, 0);
    // 65537 keeps only its low 16 bits, which are 1.
    EXPECT_EQ(info.pItems[kItemGreenKey].nValue, 1);
    EXPECT_STREQ(Selected("KVSkipBlank"), "ON");
    EXPECT_STREQ(Selected("Collate"), "OFF");
    EXPECT_STREQ(Selected("InputSlot"), "AutoSelect");
    EXPECT_STREQ(Selected("KVDuplex"), "DuplexNoTumble");  // the last entry counts
}

TEST_F(RcFileTest, EmptyOrCommentOnlyFileChangesNothing) {
    // A name set beforehand shows that a file without a section leaves it as it was; a missing
    // section alone is no error.
    std::strcpy(info.szPrinterName, "before");
    EXPECT_EQ(Read(""), 0u);
    EXPECT_EQ(Read("# only\n\n   \n\t\n"), 0u);
    EXPECT_STREQ(info.szPrinterName, "before");
    EXPECT_STREQ(Selected("PageSize"), "A3");
}

TEST_F(RcFileTest, CarriageReturnsSpoilChoicesButNotNumbers) {
    // The value "Thin\r" equals no choice, so MediaType stays "Plain", while number reading stops
    // at the carriage return and gives 4. The section name ends at its bracket, so it is
    // unaffected.
    EXPECT_EQ(Read("[p]\r\nMediaType=Thin\r\nCopies=4\r\n"), 0u);
    EXPECT_STREQ(info.szPrinterName, "p");
    EXPECT_STREQ(Selected("MediaType"), "Plain");
    EXPECT_EQ(info.pItems[kItemCopies].nValue, 4);
}

TEST_F(RcFileTest, ChoicesIgnoreTheEnableFlags) {
    // After the reset MediaType and PageSize have no enabled choice, so these selections succeed
    // only because the reader does not check the flags.
    EXPECT_EQ(Read("[p]\nMediaType=Glossy\nPageSize=Postcard\n"), 0u);
    EXPECT_STREQ(Selected("MediaType"), "Glossy");
    EXPECT_EQ(info.pItems[kItemPageSize].nIndex, 25);
}

TEST_F(RcFileTest, SectionNameLengthLimitIsCountedAfterBlankRemoval) {
    const std::string name31(31, 'n');
    EXPECT_EQ(Read("[" + name31 + "]\n"), 0u);
    EXPECT_EQ(info.szPrinterName, name31);
    // The name is 15 + 16 = 31 characters once its blanks are gone, exactly the limit; counted
    // with blanks it would be too long.
    EXPECT_EQ(Read("[ " + std::string(15, 'a') + " " + std::string(16, 'b') + " ]\n"), 0u);
    EXPECT_EQ(std::string(info.szPrinterName).size(), 31u);
    EXPECT_EQ(Read("[" + std::string(32, 'n') + "]\n"), 5u);
    // The limit also applies without a closing bracket, whereas a short unclosed name such as
    // "[noclose" is accepted.
    EXPECT_EQ(Read("[" + std::string(40, 'n')), 5u);
    EXPECT_EQ(Read("[noclose\n"), 0u);
    EXPECT_STREQ(info.szPrinterName, "noclose");
}

TEST_F(RcFileTest, EmptySectionNameIsAnEmptyPrinterName) {
    std::strcpy(info.szPrinterName, "model");
    // An empty section name replaces the old name and still counts as a section, so the entry
    // after it is read.
    EXPECT_EQ(Read("[]\nCopies=2\n"), 0u);
    EXPECT_STREQ(info.szPrinterName, "");
    EXPECT_EQ(info.pItems[kItemCopies].nValue, 2);
}

struct BadSectionCase {
    const char* pszName;
    const char* pszContent;
    // A value of 1 is the initial number of copies, meaning that no Copies entry took effect.
    int nCopiesAfter;  // what the lines before the failing one left
};

void PrintTo(const BadSectionCase& c, std::ostream* pOut) {
    *pOut << c.pszName;
}

class BadSectionTest : public RcFileTest, public ::testing::WithParamInterface<BadSectionCase> {};

TEST_P(BadSectionTest, FailsWithCodeFive) {
    std::string err;
    EXPECT_EQ(Read(GetParam().pszContent, &err), 5u);
    EXPECT_EQ(err, "Error: invalid printer name at rc-file !!\n");
    // Entries read before the failing line are not undone: in SecondSection the 3 from the first
    // section remains, and the 4 is never reached.
    EXPECT_EQ(info.pItems[kItemCopies].nValue, GetParam().nCopiesAfter);
}

// An entry before any section fails, and so does a second section. "  [  " shrinks to a lone "[",
// which is refused although "[]" is allowed. The long name has 26 + 7 = 33 characters, two above
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSectionTest,
    ::testing::Values(BadSectionCase{"EntryFirst", "Copies=3\n[p]\n", 1},
                      BadSectionCase{"LoneBracket", "#c\n  [  \nCopies=3\n", 1},
                      BadSectionCase{"SecondSection", "[p]\nCopies=3\n[q]\nCopies=4\n", 3},
                      BadSectionCase{"NameTooLong", "[abcdefghijklmnopqrstuvwxyz0123456]\n", 1}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(RcFileTest, MissingFileIsCodeOneNamingThePath) {
    testing::internal::CaptureStderr();
    const std::string path = dir / "missing";
    EXPECT_EQ(ReadRcFile(path.c_str(), &info), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + path + " :cannot open file !!\n");
}

TEST_F(RcFileTest, OverlongLinesAreReadInPiecesWithoutOverrun) {
    // The second piece of a long line is an entry of its own.
    const std::string filler(1023, '#');
    EXPECT_EQ(Read("[p]\n" + filler + "Copies=9\n" + std::string(5000, 'v') + "\n"), 0u);
    EXPECT_EQ(info.pItems[kItemCopies].nValue, 9);
}

}  // namespace
