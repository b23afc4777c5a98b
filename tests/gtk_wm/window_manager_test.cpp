// The main-window commands on the GTK shell under a window manager (openbox on a 1920 × 1080 private
// X server): the window manager, not the shell, maximizes and fullscreens the window and ignores
// sizes given to it meanwhile. Each command answers what the window then is, and the X server
// (xwininfo, xprop) and the shell agree on it.
#include <gtest/gtest.h>

#include "handlers/screens/maximize.h"
#include "handlers/screens/screens.h"
#include "handlers/screens/window_commands.h"
#include "../gtk/gtk_geometry_support.h"

namespace {

using gtktest::off_ui;
using gtktest::pump_until;
using gtktest::x_and_shell_agree_on;
using gtktest::x_geometry;
using platform::WindowState;
using namespace std::chrono_literals;

class WindowManagerTest : public gtktest::ShellTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_.create_window("main", gtktest::main_like_window()));
        ASSERT_TRUE(pump_until([&] { return x_geometry(shell_, "main").has_value(); }));
    }

    bool state_becomes(const std::function<bool(const WindowState&)>& test) {
        return pump_until([&] {
            const std::optional<WindowState> state = shell_.window_state("main");
            return state && test(*state);
        });
    }

    // Maximized by the window manager, as the user's double click on the title bar does.
    void maximized_by_the_window_manager() {
        shell_.maximize("main");
        ASSERT_TRUE(state_becomes([](const WindowState& s) { return s.maximized; }));
        ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
        ASSERT_TRUE(x_geometry(shell_, "main")->has("_NET_WM_STATE_MAXIMIZED_VERT"));
    }

    bool x_maximized() { return x_geometry(shell_, "main").value_or(gtktest::XGeometry{}).has("_NET_WM_STATE_MAXIMIZED"); }
    bool x_fullscreen() { return x_geometry(shell_, "main").value_or(gtktest::XGeometry{}).has("_NET_WM_STATE_FULLSCREEN"); }
};

TEST_F(WindowManagerTest, MaximizeWindowRestoresAWindowTheWindowManagerMaximized) {
    maximized_by_the_window_manager();
    handlers::screens::MaximizeState state;
    const auto now = std::chrono::steady_clock::now();
    const auto answer = off_ui([&] { return handlers::screens::maximize_main_window(shell_.app(), state, now); });
    EXPECT_EQ(answer.value(), "restored");
    // No saved frame: 80 % × 85 % of the work area, centred.
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 192, 81, 1536, 918));
    EXPECT_FALSE(shell_.window_state("main")->maximized);
    EXPECT_FALSE(x_maximized());

    // And back: the window covers the work area, the frame is saved and given back.
    EXPECT_EQ(off_ui([&] { return handlers::screens::maximize_main_window(shell_.app(), state, now + 500ms); }).value(),
              "maximized");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_EQ(off_ui([&] { return handlers::screens::maximize_main_window(shell_.app(), state, now + 1000ms); }).value(),
              "restored");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 192, 81, 1536, 918));
}

TEST_F(WindowManagerTest, TheWindowedModeLeavesTheWindowManagersMaximizeAndIsCentred) {
    maximized_by_the_window_manager();
    EXPECT_EQ(off_ui([&] { return handlers::screens::toggle_window_mode(shell_.app()); }).value(), "windowed");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 192, 130, 1536, 820));
    EXPECT_FALSE(x_maximized());
    EXPECT_EQ(off_ui([&] { return handlers::screens::toggle_window_mode(shell_.app()); }).value(), "maximized");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_TRUE(x_maximized());
}

TEST_F(WindowManagerTest, ResetLeavesFullscreenAndMaximizeAndCentresTheAdaptiveSize) {
    maximized_by_the_window_manager();
    shell_.set_fullscreen("main", true);
    ASSERT_TRUE(state_becomes([](const WindowState& s) { return s.fullscreen; }));
    const auto reset = off_ui([&] { return handlers::screens::reset_window_to_default(shell_.app()); });
    ASSERT_TRUE(reset.has_value()) << reset.error();
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 96, 27, 1728, 1026));
    EXPECT_FALSE(x_maximized());
    EXPECT_FALSE(x_fullscreen());
}

TEST_F(WindowManagerTest, TheFullscreenToggleAnswersWhatTheWindowIs) {
    shell_.set_size("main", {1000, 700});
    shell_.set_position("main", {40, 30});
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
    EXPECT_EQ(off_ui([&] { return handlers::screens::force_fullscreen_toggle(shell_.app()); }).value(), "fullscreen");
    EXPECT_TRUE(shell_.window_state("main")->fullscreen);
    EXPECT_TRUE(x_fullscreen());
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_EQ(off_ui([&] { return handlers::screens::force_fullscreen_toggle(shell_.app()); }).value(), "windowed");
    EXPECT_FALSE(x_fullscreen());
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
}

TEST_F(WindowManagerTest, BringingToFrontWaitsForTheWindowManagerThenLetsGoOfTheTop) {
    off_ui([&] { handlers::screens::bring_to_front(shell_, "main"); });
    EXPECT_TRUE(pump_until([&] { return !x_geometry(shell_, "main").value_or(gtktest::XGeometry{}).has("_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(state_becomes([](const WindowState& s) { return !s.always_on_top; }));
}

}  // namespace
