// The main-window commands on the GTK shell with no window manager (a bare X server, 1920 × 1080):
// the shell emulates maximize and fullscreen, and every command answers what the window then is,
// as the X server and the shell both report it.
#include <gtest/gtest.h>

#include "handlers/screens/maximize.h"
#include "handlers/screens/screens.h"
#include "handlers/screens/window_commands.h"
#include "gtk_geometry_support.h"

namespace {

using gtktest::off_ui;
using gtktest::pump_until;
using gtktest::x_and_shell_agree_on;
using platform::WindowState;
using namespace std::chrono_literals;

class GtkWindowGeometryTest : public gtktest::ShellTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell_.create_window("main", gtktest::main_like_window()));
        ASSERT_TRUE(pump_until([&] { return gtktest::x_geometry(shell_, "main").has_value(); }));
    }

    bool state_becomes(const std::function<bool(const WindowState&)>& test) {
        return pump_until([&] {
            const std::optional<WindowState> state = shell_.window_state("main");
            return state && test(*state);
        });
    }
};

TEST_F(GtkWindowGeometryTest, ASizeOrPositionEndsAnEmulatedMaximize) {
    shell_.maximize("main");
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_TRUE(shell_.window_state("main")->maximized);
    shell_.set_size("main", {1000, 700});
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1000, 700));
    EXPECT_FALSE(shell_.window_state("main")->maximized);

    shell_.maximize("main");
    ASSERT_TRUE(state_becomes([](const WindowState& s) { return s.maximized && s.size.width == 1920; }));
    shell_.set_position("main", {50, 60});
    EXPECT_TRUE(state_becomes([](const WindowState& s) { return s.position == platform::PhysicalPosition{50, 60}; }));
    EXPECT_FALSE(shell_.window_state("main")->maximized);
}

TEST_F(GtkWindowGeometryTest, TheWindowedModeIsCentredOnItsNewSize) {
    shell_.maximize("main");
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    const auto answer = off_ui([&] { return handlers::screens::toggle_window_mode(shell_.app()); });
    EXPECT_EQ(answer.value(), "windowed");
    // 80 % of 1920 and 80 % of 95 % of 1080, centred.
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 192, 130, 1536, 820));
    EXPECT_FALSE(shell_.window_state("main")->maximized);
}

TEST_F(GtkWindowGeometryTest, ResetCentresTheAdaptiveSizeOnTheScreen) {
    shell_.set_size("main", {900, 650});
    shell_.set_position("main", {0, 0});
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 900, 650));
    const auto reset = off_ui([&] { return handlers::screens::reset_window_to_default(shell_.app()); });
    ASSERT_TRUE(reset.has_value()) << reset.error();
    // 90 % × 95 % of 1920 × 1080, centred.
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 96, 27, 1728, 1026));
}

TEST_F(GtkWindowGeometryTest, FullscreenIsEmulatedAndTheToggleAnswersWhatTheWindowIs) {
    shell_.set_size("main", {1000, 700});
    shell_.set_position("main", {40, 30});
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
    EXPECT_EQ(off_ui([&] { return handlers::screens::force_fullscreen_toggle(shell_.app()); }).value(), "fullscreen");
    EXPECT_TRUE(shell_.window_state("main")->fullscreen);
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_EQ(off_ui([&] { return handlers::screens::force_fullscreen_toggle(shell_.app()); }).value(), "windowed");
    EXPECT_FALSE(shell_.window_state("main")->fullscreen);
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
}

TEST_F(GtkWindowGeometryTest, MaximizeWindowAnswersWhatTheWindowIs) {
    shell_.set_size("main", {1000, 700});
    shell_.set_position("main", {40, 30});
    ASSERT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
    handlers::screens::MaximizeState state;
    const auto start = std::chrono::steady_clock::now();
    const auto call = [&](std::chrono::milliseconds at) {
        return off_ui([&] { return handlers::screens::maximize_main_window(shell_.app(), state, start + at); }).value();
    };
    EXPECT_EQ(call(0ms), "maximized");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 0, 0, 1920, 1080));
    EXPECT_EQ(call(500ms), "restored");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 40, 30, 1000, 700));
    // Maximized by the window system (here the shell's emulation), with no saved frame: 80 % × 85 %.
    shell_.maximize("main");
    ASSERT_TRUE(state_becomes([](const WindowState& s) { return s.maximized; }));
    EXPECT_EQ(call(1000ms), "restored");
    EXPECT_TRUE(x_and_shell_agree_on(shell_, "main", 192, 81, 1536, 918));
    EXPECT_FALSE(shell_.window_state("main")->maximized);
}

TEST_F(GtkWindowGeometryTest, AWaitEndsWhenTheWindowSystemReportsTheChangeOrAtItsDeadline) {
    shell_.set_size("main", {1000, 700});
    const bool sized = off_ui([&] {
        return shell_.wait_for_window("main", [](const WindowState& s) { return s.size.width == 1000; }, 30s);
    });
    EXPECT_TRUE(sized);
    const auto before = std::chrono::steady_clock::now();
    const bool never = off_ui([&] {
        return shell_.wait_for_window("main", [](const WindowState& s) { return s.size.width == 1; }, 300ms);
    });
    EXPECT_FALSE(never);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    const bool gone = off_ui([&] {
        shell_.close("main");
        return shell_.wait_for_window("main", [](const WindowState&) { return true; }, 30s);
    });
    EXPECT_FALSE(gone);
}

}  // namespace
