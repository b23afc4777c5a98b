// A further main window on the GTK shell with our real pages: its own loading page reports itself
// rendered, and the reveal then closes that loading window and shows the new window.
#include <gtest/gtest.h>

#include "main/window_instances.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::pump_until;
using namespace std::chrono_literals;

class GtkNewInstanceTest : public gtktest::ShellTest {};

TEST_F(GtkNewInstanceTest, ItsLoadingPageLeadsToTheNewWindowShowing) {
    // A handshake time-out longer than the wait below: the window only shows in time when the
    // loading page itself said it had rendered.
    const app::SplashTimings quick{.handshake_timeout = 600s, .minimum_display = 10ms};
    const auto label = app::open_new_instance(shell_.app(), quick);
    ASSERT_TRUE(label.has_value()) << label.error();
    const auto hidden = shell_.window_state(*label);
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->visible);
    // Its loading window carries the new window's id.
    const std::string splash = "splashscreen_" + label->substr(5);
    EXPECT_TRUE(shell_.window_state(splash).value_or(platform::WindowState{}).visible);

    EXPECT_TRUE(pump_until([&] {
        const auto state = shell_.window_state(*label);
        return state && state->visible && !shell_.has_window(splash);
    }));
    // The reveal's last steps run on a worker; let it end before the shell goes.
    runtime_.shutdown();
}

}  // namespace
