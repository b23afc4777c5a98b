// Main-window commands through the dispatcher, on the headless shell.
#include "handlers/screens/window_commands.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/test_app.h"

namespace {

// The whole text is compared, which also pins the order of the keys. In the second case
// is_maximized is true although the window was never maximized; a caller cannot tell the two apart
// by that field alone.
TEST(GetWindowState, ReportsTheMainWindowAndCountsFullscreenAsMaximized) {
    struct Case {
        bool fullscreen, maximized;
        const char* expected;
    };
    const Case cases[] = {
        {false, false, R"({"is_fullscreen":false,"is_maximized":false,"is_visible":true,"is_focused":false,"width":1024,"height":700,"x":-300,"y":20})"},
        {true, false, R"({"is_fullscreen":true,"is_maximized":true,"is_visible":true,"is_focused":false,"width":1024,"height":700,"x":-300,"y":20})"},
        {false, true, R"({"is_fullscreen":false,"is_maximized":true,"is_visible":true,"is_focused":false,"width":1024,"height":700,"x":-300,"y":20})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testkit::TestApp app;
        platform::HeadlessShell& shell = app.shell();
        shell.show("main");
        // Focus is taken away explicitly, so is_focused does not depend on how the application
        // starts.
        shell.change_focus("main", false);
        shell.unmaximize("main");  // the main window starts maximized, and would ignore the size
        shell.set_size("main", {1024, 700});
        shell.set_position("main", {-300, 20});
        // No monitors are set, so neither fullscreen nor maximizing has an area to cover, and all
        // three cases keep the frame of 1024 × 700 at (-300, 20).
        shell.set_fullscreen("main", c.fullscreen);
        if (c.maximized) shell.maximize("main");
        EXPECT_EQ(app.invoke("get_window_state").value().dump(), c.expected);
    }
}

TEST(TestWindowControls, PrintsAndAnswersTheReport) {
    testkit::TestApp app;
    app.shell().unmaximize("main");
    // The size has to be set between unmaximize and maximize, because a maximized window ignores
    // it. Without a monitor, maximizing keeps 1280 × 800, which the report then shows.
    app.shell().set_size("main", {1280, 800});
    app.shell().maximize("main");
    testing::internal::CaptureStdout();
    const std::string text = app.invoke("test_window_controls").value().get<std::string>();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Window Controls Test:\n- Maximized: true\n- Fullscreen: false\n- Size: 1280x800\n- Manual controls working: ✓");
    // The printed text and the answer are the same string, with one line break added.
    EXPECT_NE(out.find(text + "\n"), std::string::npos);
}

// The commands differ in how they answer: the visibility check says false rather than failing, and
// force_show_main_window has its own error text, "Main window not found". The calls come from
// "other", since "main" is closed.
TEST(MainWindowCommands, WithoutAMainWindow) {
    testkit::TestApp app;
    ASSERT_TRUE(app.shell().create_window("other", platform::WindowOptions{}).has_value());
    app.shell().close("main");
    EXPECT_EQ(app.invoke("get_window_state", core::Json::object(), "other").error(), "Window not found");
    EXPECT_EQ(app.invoke("test_window_controls", core::Json::object(), "other").error(), "Window not found");
    EXPECT_EQ(app.invoke("check_main_window_visible", core::Json::object(), "other").value(), core::Json(false));
    for (const char* name : {"minimize_window", "toggle_window_mode", "force_fullscreen_toggle"}) {
        EXPECT_EQ(app.invoke(name, core::Json::object(), "other").error(), "Window not found") << name;
    }
    EXPECT_EQ(app.invoke("force_show_main_window", core::Json::object(), "other").error(), "Main window not found");
}

TEST(CheckMainWindowVisible, FollowsTheMainWindow) {
    testkit::TestApp app;
    // Ends on true again, so a value remembered from the first call would fail.
    for (const bool visible : {true, false, true}) {
        if (visible) {
            app.shell().show("main");
        } else {
            app.shell().hide("main");
        }
        EXPECT_EQ(app.invoke("check_main_window_visible").value(), core::Json(visible));
    }
}

// The label "main_1" begins with "main", so the test also shows that the window is found by its
// whole label and not by a prefix.
TEST(CloseWindow, ClosesTheCallingWindowNotTheMainWindow) {
    testkit::TestApp app;
    ASSERT_TRUE(app.shell().create_window("main_1", platform::WindowOptions{}).has_value());
    EXPECT_EQ(app.invoke("close_window", core::Json::object(), "main_1").value(), core::Json(nullptr));
    EXPECT_FALSE(app.shell().has_window("main_1"));
    EXPECT_TRUE(app.shell().has_window("main"));
}

// The opposite of close_window: the caller does not matter, and the window that asked stays as it
// was.
TEST(MinimizeWindow, MinimizesTheMainWindowWhicheverWindowAsks) {
    testkit::TestApp app;
    ASSERT_TRUE(app.shell().create_window("main_1", platform::WindowOptions{}).has_value());
    EXPECT_EQ(app.invoke("minimize_window", core::Json::object(), "main_1").value(), core::Json(nullptr));
    EXPECT_TRUE(app.shell().window_state("main")->minimized);
    EXPECT_FALSE(app.shell().window_state("main_1")->minimized);
}

TEST(ToggleWindowMode, WindowsAFullscreenOrMaximizedWindowAndMaximizesAnyOther) {
    // 80 % of the width and 80 % of 95 % of the height, centred on the window's own monitor; a
    // maximized window covers the monitor (it has no panels).
    struct Case {
        const char* name;
        platform::Monitor monitor;
        bool fullscreen, maximized;
        const char* answer;
        platform::PhysicalSize size;
        platform::PhysicalPosition position;
    };
    // 1080 × 0.95 = 1026 and 1026 × 0.8 = 820.8, cut to 820; centred on the full height that gives
    // (1080 - 820) / 2 = 130. On the monitor at (-2560, -200): x = -2560 + (2560 - 2048) / 2 =
    // -2304 and y = -200 + (1440 - 1094) / 2 = -27.
    const Case cases[] = {
        {"maximized on 1920x1080", {.name = {}, .width = 1920, .height = 1080}, false, true, "windowed", {1536, 820}, {192, 130}},
        {"fullscreen on 1920x1080", {.name = {}, .width = 1920, .height = 1080}, true, false, "windowed", {1536, 820}, {192, 130}},
        {"maximized, left of the primary", {.name = {}, .width = 2560, .height = 1440, .x = -2560, .y = -200}, false, true,
         "windowed", {2048, 1094}, {-2304, -27}},
        {"neither", {.name = {}, .width = 1920, .height = 1080}, false, false, "maximized", {1920, 1080}, {0, 0}},
        {"fullscreen over maximized", {.name = {}, .width = 1920, .height = 1080}, true, true, "windowed", {1536, 820}, {192, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TestApp app;
        platform::HeadlessShell& shell = app.shell();
        shell.set_monitors({c.monitor});
        shell.unmaximize("main");  // the main window starts maximized, and would ignore the size
        shell.set_size("main", {1000, 700});
        // Placed relative to the monitor's origin, so the window lies on it even when the
        // coordinates are negative.
        shell.set_position("main", {c.monitor.x + 100, c.monitor.y + 100});
        // Size first, then maximized, then fullscreen: the last case needs fullscreen on top of a
        // maximized window, and one call must leave both.
        if (c.maximized) shell.maximize("main");
        shell.set_fullscreen("main", c.fullscreen);
        EXPECT_EQ(app.invoke("toggle_window_mode").value(), core::Json(c.answer));
        const platform::WindowState state = *shell.window_state("main");
        EXPECT_EQ(state.size, c.size);
        EXPECT_EQ(state.position, c.position);
        EXPECT_FALSE(state.fullscreen);
        // The std::string makes this compare the text; two const char pointers would compare
        // addresses.
        EXPECT_EQ(state.maximized, c.answer == std::string("maximized"));
    }
}

// The monitor is needed to compute the windowed frame. It is looked up before the window is
// touched, so a failure leaves the window maximized instead of half changed.
TEST(ToggleWindowMode, WithoutMonitorInformationChangesNothing) {
    testkit::TestApp app;
    app.shell().maximize("main");
    EXPECT_EQ(app.invoke("toggle_window_mode").error(), "Failed to get monitor information");
    EXPECT_TRUE(app.shell().window_state("main")->maximized);
}

TEST(ForceFullscreenToggle, EntersAndLeavesFullscreenAndGivesTheFrameBack) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    // The monitor has to be known before the toggle, or fullscreen would have no area to cover and
    // the size check below would fail.
    shell.set_monitors({{.name = {}, .width = 1920, .height = 1080}});
    shell.unmaximize("main");
    shell.set_size("main", {1000, 700});
    shell.set_position("main", {40, 30});
    EXPECT_EQ(app.invoke("force_fullscreen_toggle").value(), core::Json("fullscreen"));
    EXPECT_TRUE(shell.window_state("main")->fullscreen);
    EXPECT_EQ(shell.window_state("main")->size, (platform::PhysicalSize{1920, 1080}));
    // The same command goes back, choosing by the window's present state. The frame from before,
    // 1000 × 700 at (40, 30), returns in full, unlike toggle_window_mode, which computes a new
    // one.
    EXPECT_EQ(app.invoke("force_fullscreen_toggle").value(), core::Json("windowed"));
    const platform::WindowState state = *shell.window_state("main");
    EXPECT_FALSE(state.fullscreen);
    EXPECT_EQ(state.size, (platform::PhysicalSize{1000, 700}));
    EXPECT_EQ(state.position, (platform::PhysicalPosition{40, 30}));
}

TEST(ForceShowMainWindow, BringsAHiddenMinimizedSeeThroughWindowForwardAndLetsGoOfTheTop) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    // Three separate reasons why the window cannot be seen; the command has to undo each of them,
    // since showing it alone would leave it minimized or fully transparent.
    shell.hide("main");
    shell.minimize("main");
    shell.set_opacity("main", 0.0);
    EXPECT_EQ(app.invoke("force_show_main_window").value(), core::Json("Window show attempted"));
    const platform::WindowState state = *shell.window_state("main");
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.focused);
    EXPECT_FALSE(state.minimized);
    // The window must not stay above all others after it was brought forward.
    EXPECT_FALSE(state.always_on_top);
    // An exact comparison is fine here, because 1.0 has an exact floating-point form.
    EXPECT_EQ(state.opacity, 1.0);
}

}  // namespace
