// Tests for the test kit's child-process helpers.
#include "kit/child.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(TestKitChild, RunWithDeadlinePassesEnvironmentAndStopsAtDeadline) {
    // The escaped quotes and dollar sign reach sh unchanged, so the child expands the variable
    // itself.
    auto out = testkit::run_with_deadline({"sh", "-c", "printf %s \"$DZ_KIT_VALUE\""}, {{"DZ_KIT_VALUE", "v1"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "v1");

    // Hitting the 100 ms limit still yields a result, flagged timed_out, rather than an error.
    out = testkit::run_with_deadline({"sleep", "30"}, {}, 100ms);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->timed_out);
}

TEST(TestKitChild, BinDirHoldsTheTestBinaries) {
    EXPECT_TRUE(std::filesystem::exists(testkit::bin_dir() / "kit_tests"));
}

}  // namespace
