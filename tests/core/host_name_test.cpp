// The host name: the system's answer and the test override (text, or unreadable).
#include "core/host_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(HostName, AnswersTheSystemHostNameAndTheOverride) {
    char buffer[256] = {};
    ASSERT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(core::host_name(), std::optional<std::string>(buffer));

    core::override_host_name(std::optional<std::string>("Studio-Mac-07"));
    EXPECT_EQ(core::host_name(), std::optional<std::string>("Studio-Mac-07"));
    core::override_host_name(std::optional<std::string>());
    EXPECT_EQ(core::host_name(), std::nullopt);
    core::override_host_name(std::nullopt);
    EXPECT_EQ(core::host_name(), std::optional<std::string>(buffer));
}

}  // namespace
