// Screen commands through the dispatcher, on the headless shell with scripted monitors.
#include "handlers/screens/screens.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/test_app.h"

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// The test application starts with its main window; these tests take it away or set it up.
// Without a main window the calls come from a secondary window.
void drop_main(testkit::TestApp& app) {
    // The secondary window comes first, so that there is one left to call from when the main
    // window closes. An ASSERT in a helper ends only the helper, not the test that called it.
    ASSERT_TRUE(app.shell().create_window("other", platform::WindowOptions{}).has_value());
    app.shell().close("main");
    ASSERT_FALSE(app.shell().has_window("main"));
}

// Picks the calling window at the time of each call, so a test can drop and recreate the main
// window without changing its calls.
core::Result<core::Json> call(testkit::TestApp& app, std::string name, core::Json args = core::Json::object()) {
    return app.invoke(std::move(name), std::move(args), app.shell().has_window("main") ? "main" : "other");
}

// Gives every test the same start: 800 × 600 at (0, 0), neither maximized nor, when asked,
// visible. It creates the window only if drop_main took it away, and can be called either way.
void make_main(testkit::TestApp& app, bool visible = true) {
    if (!app.shell().has_window("main")) {
        ASSERT_TRUE(app.shell().create_window("main", platform::WindowOptions{}).has_value());
    }
    if (visible) {
        app.shell().show("main");
    } else {
        app.shell().hide("main");
    }
    app.shell().unmaximize("main");  // the main window starts maximized, and would ignore the size
    app.shell().set_size("main", {800, 600});
    app.shell().set_position("main", {0, 0});
}

platform::WindowState main_state(testkit::TestApp& app) { return app.shell().window_state("main").value(); }

// Two ways lead to the same fallback: no main window, and a main window on a shell that was given
// no monitors. The second one also prints the report, so the output is captured around that call
// alone.
TEST(DetectScreenType, AnswersTheFallbackReportWithoutAMainWindowOrAMonitor) {
    testkit::TestApp app;
    drop_main(app);
    const core::Json fallback = platform::fallback_screen_report();
    EXPECT_EQ(call(app, "detect_screen_type").value(), fallback);
    make_main(app);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(app, "detect_screen_type").value(), fallback);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Using fallback screen detection: " + fallback.dump() + "\n"), std::string::npos);
}

TEST(DetectScreenType, ReportsTheMonitorTheMainWindowIsOn) {
    testkit::TestApp app;
    make_main(app);
    // The primary monitor and a Retina monitor left of and above it, which holds the window.
    app.shell().set_monitors({Monitor{"eDP-1", 1366, 768, 0, 0, 1.0}, Monitor{"DP-1", 2880, 1800, -2880, -200, 2.0}});
    // x = -2000 lies between -2880 and 0, and y = 100 between -200 and 1600, so the window is on
    // the second monitor and the primary must not be reported.
    app.shell().set_position("main", {-2000, 100});
    testing::internal::CaptureStdout();
    const core::Json report = call(app, "detect_screen_type").value();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report["screen_type"], "large");
    EXPECT_DOUBLE_EQ(report["recommended_ui_scale"].get<double>(), 0.9);
    // The work area starts at the monitor's own origin and has 95 % of its height: 1800 × 0.95 =
    // 1710. All figures are physical pixels, although the scale is 2.
    EXPECT_EQ(report["work_area"].dump(), R"({"x":-2880,"y":-200,"width":2880,"height":1710})");
    EXPECT_NE(out.find("Detecting screen: 2880x1800, scale: 2, position: (-2880,-200)\n"), std::string::npos);
    EXPECT_NE(out.find("Screen detection result: " + report.dump() + "\n"), std::string::npos);
}

TEST(AdjustUiScale, RelaysTheScaleToEveryWindowOnlyWithAMainWindow) {
    testkit::TestApp app;
    drop_main(app);
    // Without a main window the command still succeeds; the check after make_main shows that it
    // sent nothing.
    EXPECT_EQ(call(app, "adjust_ui_scale", {{"scaleFactor", 1.25}}).value(), core::Json(nullptr));
    make_main(app);
    EXPECT_TRUE(app.shell().emitted().empty());
    // Zero and negative factors are passed on unchanged: the command neither limits nor refuses
    // them.
    for (const double scale : {1.25, 0.0, -2.0}) {
        // Cleared each time, so that the wait below cannot be met by the event of the round
        // before.
        app.shell().clear_emitted();
        EXPECT_EQ(call(app, "adjust_ui_scale", {{"scaleFactor", scale}}).value(), core::Json(nullptr));
        const auto event = app.shell().wait_for_emitted("ui-scale-change", std::chrono::seconds(10));
        ASSERT_TRUE(event.has_value());
        // An event without a target goes to all windows.
        EXPECT_FALSE(event->target.has_value());
        EXPECT_EQ(event->payload["scale"].get<double>(), scale);
        EXPECT_GT(event->payload["timestamp"].get<int64_t>(), 1'600'000'000);
    }
}

// Narrow monitors lose a fixed margin: 1280 - 32 = 1248 and 800 - 72 = 728. From some width
// between 1440 and 1601 the size is a share instead: 1601 × 0.9 = 1440.9, cut to 1440, and 1000 ×
// 0.95 = 950. The position centres the window on its monitor: (1601 - 1440) / 2 = 80.
TEST(SetWindowToOptimalScreenSize, SizesAdaptivelyAndCentresAVisibleWindow) {
    struct Case {
        Monitor monitor;
        PhysicalSize size;
        PhysicalPosition position;
    };
    const Case cases[] = {
        {{std::nullopt, 1280, 800, 0, 0, 1.0}, {1248, 728}, {16, 36}},
        {{std::nullopt, 1440, 900, 0, 0, 1.0}, {1408, 828}, {16, 36}},
        {{std::nullopt, 1601, 1000, 0, 0, 1.0}, {1440, 950}, {80, 25}},
        {{std::nullopt, 1920, 1080, -1920, 0, 1.0}, {1728, 1026}, {-1824, 27}},
        {{std::nullopt, 2880, 1800, 0, 0, 2.0}, {2592, 1710}, {144, 45}},
        // 640 × 520 is asked for; the main window's minimum size wins over it.
        {{std::nullopt, 640, 480, 0, 0, 1.0}, {800, 600}, {-80, -60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.monitor.width << "x" << c.monitor.height);
        testkit::TestApp app;
        make_main(app);
        app.shell().set_monitors({c.monitor});
        EXPECT_EQ(call(app, "set_window_to_optimal_screen_size").value(), core::Json(nullptr));
        EXPECT_EQ(main_state(app).size, c.size);
        // Centring uses the size the window really got: on 640 × 480, (640 - 800) / 2 = -80 and
        // (480 - 600) / 2 = -60, partly off the screen.
        EXPECT_EQ(main_state(app).position, c.position);
    }
}

TEST(SetWindowToOptimalScreenSize, LeavesAHiddenWindowWhereItIsAndFallsBackWithoutAMonitor) {
    testkit::TestApp app;
    drop_main(app);
    EXPECT_EQ(call(app, "set_window_to_optimal_screen_size").error(), "Window not found");
    // The window is hidden, so it gets its new size but is not centred; the odd position (5, 7)
    // would show any move.
    make_main(app, false);
    app.shell().set_position("main", {5, 7});
    app.shell().set_monitors({Monitor{std::nullopt, 1920, 1080, 0, 0, 1.0}});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(call(app, "set_window_to_optimal_screen_size").has_value());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(main_state(app).size, (PhysicalSize{1728, 1026}));
    EXPECT_EQ(main_state(app).position, (PhysicalPosition{5, 7}));
    EXPECT_NE(out.find("Setting adaptive window size: 1728x1026 (screen: 1920x1080)\n"), std::string::npos);
    EXPECT_NE(out.find("⚠️ Skipping center() on hidden window (macOS)\n"), std::string::npos);

    testkit::TestApp unreadable;
    make_main(unreadable, false);
    // No monitors are set on this shell: the command falls back to 1280 × 800 and succeeds, where
    // optimize_window_for_screen fails.
    EXPECT_TRUE(call(unreadable, "set_window_to_optimal_screen_size").has_value());
    EXPECT_EQ(main_state(unreadable).size, (PhysicalSize{1280, 800}));
}

// On 1024 × 768 the window is centred: (1024 - 972) / 2 = 26 and (768 - 692) / 2 = 38. On 1366 the
// width is centred, (1366 - 1338) / 2 = 14, but y is 18, 20 pixels higher than the middle. 1366 is
// the last width that is fitted; 1367 already counts as large.
TEST(OptimizeWindowForScreen, FitsSmallScreensAndLeavesLargeOnesAlone) {
    struct Case {
        Monitor monitor;
        bool fullscreen;
        PhysicalSize size;
        PhysicalPosition position;
        const char* line;
    };
    const Case cases[] = {
        {{std::nullopt, 1024, 768, 0, 0, 1.0}, true, {972, 692}, {26, 38}, "Optimized for very small screen: 972x692 windowed"},
        {{std::nullopt, 1366, 768, 0, 0, 1.0}, true, {1338, 692}, {14, 18}, "Optimized for 12-inch screen: 1338x692 windowed at (14,18)"},
        {{std::nullopt, 1366, 768, -1366, 0, 1.0}, false, {1338, 692}, {-1352, 18}, "Optimized for 12-inch screen: 1338x692 windowed at (-1352,18)"},
        {{std::nullopt, 1367, 768, 0, 0, 1.0}, true, {800, 600}, {0, 0}, "Large screen detected - leaving window state as user preference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testkit::TestApp app;
        make_main(app, false);
        // Puts the window on the monitor under test, which matters for the one at x = -1366.
        app.shell().set_position("main", {c.monitor.x, 0});
        // Fullscreen is set before any monitor is known, so the frame stays 800 × 600 instead of
        // growing to the monitor; the large-screen case relies on that size.
        app.shell().set_fullscreen("main", c.fullscreen);
        app.shell().set_monitors({c.monitor});
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(app, "optimize_window_for_screen").value(), core::Json(nullptr));
        const std::string out = testing::internal::GetCapturedStdout();
        const platform::WindowState state = main_state(app);
        EXPECT_EQ(state.size, c.size);
        EXPECT_EQ(state.position, c.position);
        // Every case starts hidden, so this shows that the command shows the window even on a
        // large screen, where it leaves the rest alone.
        EXPECT_TRUE(state.visible);
        // The width 800 marks the large-screen case, the one that keeps fullscreen; the small ones
        // leave it.
        EXPECT_EQ(state.fullscreen, c.fullscreen && c.size.width == 800);
        EXPECT_NE(out.find(std::string(c.line) + "\n"), std::string::npos);
    }
}

TEST(OptimizeWindowForScreen, FailsWithoutAMainWindowOrAMonitor) {
    testkit::TestApp app;
    drop_main(app);
    EXPECT_EQ(call(app, "optimize_window_for_screen").error(), "Main window not found");
    make_main(app);
    // The main window exists now, but the shell has no monitors: this command reports an error
    // where detect_screen_type would answer a fallback.
    EXPECT_EQ(call(app, "optimize_window_for_screen").error(), "Failed to get monitor information");
}

TEST(ResetWindowToDefault, LeavesFullscreenAndMaximizedAndSizesAdaptively) {
    testkit::TestApp app;
    drop_main(app);
    EXPECT_EQ(call(app, "reset_window_to_default").error(), "Window not found");
    make_main(app, false);
    // Hidden, fullscreen and maximized at once. A maximized window ignores a new size, so reaching
    // 1728 × 1026 (90 % of 1920 and 95 % of 1080) needs both states left first.
    app.shell().set_fullscreen("main", true);
    app.shell().maximize("main");
    app.shell().set_monitors({Monitor{std::nullopt, 1920, 1080, 0, 0, 1.0}});
    EXPECT_EQ(call(app, "reset_window_to_default").value(), core::Json(nullptr));
    const platform::WindowState state = main_state(app);
    EXPECT_FALSE(state.fullscreen);
    EXPECT_FALSE(state.maximized);
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.size, (PhysicalSize{1728, 1026}));
}

TEST(GetScreenSize, PrimaryThenCurrentThenTheDefault) {
    testkit::TestApp app;
    drop_main(app);
    const core::Json fallback = {{"width", 1280}, {"height", 800}};
    app.shell().set_monitors({Monitor{std::nullopt, 2560, 1440, 0, 0, 1.0}});
    // A monitor is set, yet the default is answered: the size is read through the main window.
    EXPECT_EQ(call(app, "get_screen_size").value(), fallback);
    make_main(app);
    // The window is at (0, 0), on the first monitor, but the index 1 names the second as primary,
    // and the primary wins.
    app.shell().set_monitors({Monitor{std::nullopt, 2560, 1440, 0, 0, 1.0}, Monitor{std::nullopt, 1920, 1080, 2560, 0, 1.0}}, 1);
    EXPECT_EQ(call(app, "get_screen_size").value().dump(), R"({"width":1920,"height":1080})");
    // With no primary named, the monitor the window is on is used.
    app.shell().set_monitors({Monitor{std::nullopt, 2560, 1440, 0, 0, 1.0}}, std::nullopt);
    EXPECT_EQ(call(app, "get_screen_size").value().dump(), R"({"width":2560,"height":1440})");
    app.shell().set_monitors({});
    EXPECT_EQ(call(app, "get_screen_size").value(), fallback);
}

}  // namespace
