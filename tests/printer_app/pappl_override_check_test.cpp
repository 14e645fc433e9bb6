// The application's start-up check of its PAPPL overrides, from the side where it must refuse:
// this program has them linked in but keeps every symbol of its static libraries to itself, as
// a build without the application's link options could, so libpappl's calls miss them. (The
// application refuses to start when the check fails, so every server test shows the other side.)
#include <gtest/gtest.h>

#include <string>

#include "printer-app/pappl_compat.h"

namespace {

TEST(PapplOverrideCheckTest, OverridesThatPapplsCallsDoNotReachAreReported) {
    std::string why;
    EXPECT_FALSE(PapplOverridesInEffect(&why));
    EXPECT_NE(why.find("_papplPrinterCheckJobs"), std::string::npos) << why;
}

}  // namespace
