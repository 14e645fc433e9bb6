// The application's start-up check of its PAPPL overrides, from the side where it must refuse:
// this program has them linked in but keeps every symbol of its static libraries to itself, as
// a build without the application's link options could, so libpappl's calls miss them. (The
// application refuses to start when the check fails, so every server test shows the other side.)
// And the export list the application is linked with against the replacements in the code.
#include <gtest/gtest.h>

#include <string>

#include "printer-app/pappl_compat.h"

namespace {

TEST(PapplOverrideCheckTest, OverridesThatPapplsCallsDoNotReachAreReported) {
    std::string why;
    EXPECT_FALSE(PapplOverridesInEffect(&why));
    EXPECT_NE(why.find("_papplPrinterCheckJobs"), std::string::npos) << why;
}

// The export list and the replacements are one set: a replacement left off the list would work
// only while the linker happens to export it, a name on the list without one replaces nothing.
TEST(PapplOverrideCheckTest, TheExportListNamesEveryReplacementAndNothingElse) {
    const std::string exported = ExportedOverrides();
    EXPECT_EQ(OverrideListMismatch(exported), "");

    std::string without = " " + exported + " ";
    const size_t nAt = without.find(" ippSetOctetString ");
    ASSERT_NE(nAt, std::string::npos) << exported;
    without.erase(nAt, std::string(" ippSetOctetString").size());
    EXPECT_EQ(OverrideListMismatch(without),
              "ippSetOctetString is replaced but missing from the export list (printer-app/pappl_overrides.txt)");
    // A name that merely contains a replacement's name is not it.
    EXPECT_NE(OverrideListMismatch(without + "ippSetOctetStringX"), "");

    EXPECT_EQ(OverrideListMismatch(exported + " papplJobCreate"),
              "papplJobCreate is exported but has no replacement the start-up check knows");
}

}  // namespace
