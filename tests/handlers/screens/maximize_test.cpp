// maximize_window on the headless shell with scripted monitors; the clock is given, so the
// debounce is tested without waiting.
#include "handlers/screens/maximize.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/test_app.h"

namespace {

using namespace std::chrono_literals;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// All steps share one state, which carries the saved frame and the time of the last accepted call
// from one to the next; the order of the steps matters.
TEST(MaximizeWindow, MaximizesToTheWorkAreaRestoresTheSavedFrameAndDebounces) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    platform::Monitor monitor{std::nullopt, 1920, 1080, -1920, 0, 1.0};
    // A monitor left of the primary with 32 pixels taken at the top: 1080 - 32 = 1048 high. A
    // target computed from the monitor's full area, or from the origin 0, would miss these
    // numbers.
    monitor.work_x = -1920;
    monitor.work_y = 32;
    monitor.work_width = 1920;
    monitor.work_height = 1048;
    shell.set_monitors({monitor});
    shell.unmaximize("main");  // the main window starts maximized, and would ignore the size
    shell.set_size("main", {1000, 700});
    shell.set_position("main", {-1500, 100});
    handlers::screens::MaximizeState state;
    const auto start = std::chrono::steady_clock::now();
    // Takes the time as an offset from start, so the steps can lie any distance apart without a
    // sleep.
    const auto call = [&](std::chrono::milliseconds at) {
        return handlers::screens::maximize_main_window(app.shell().app(), state, start + at).value();
    };

    struct Step {
        std::chrono::milliseconds at;
        const char* answer;
        PhysicalSize size;
        PhysicalPosition position;
    };
    // The call at 100 ms is dropped and leaves the window as it is. Those at 500 and 900 ms go
    // through, so 400 ms between two accepted calls is enough.
    const Step steps[] = {
        {0ms, "maximized", {1920, 1048}, {-1920, 32}},
        {100ms, "debounced", {1920, 1048}, {-1920, 32}},
        {500ms, "restored", {1000, 700}, {-1500, 100}},
        {900ms, "maximized", {1920, 1048}, {-1920, 32}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(call(step.at), step.answer);
        const platform::WindowState now = shell.window_state("main").value();
        EXPECT_EQ(now.size, step.size);
        EXPECT_EQ(now.position, step.position);
    }
    // Maximized without a saved frame (by the window system): restored to 80 % × 85 %, centred.
    state.saved.reset();
    // The last step left the window maximized. 1920 × 0.8 = 1536 and 1048 × 0.85 = 890.8, cut to
    // 890; the offsets inside the work area are (1920 - 1536) / 2 = 192 and (1048 - 890) / 2 = 79.
    EXPECT_EQ(call(1400ms), "restored");
    const platform::WindowState restored = shell.window_state("main").value();
    EXPECT_EQ(restored.size, (PhysicalSize{1536, 890}));
    EXPECT_EQ(restored.position, (PhysicalPosition{-1920 + 192, 32 + 79}));
}

TEST(MaximizeWindow, RetinaTargetsAndNoMainWindow) {
    testkit::TestApp app;
    platform::Monitor retina{std::nullopt, 2880, 1800, 0, 0, 2.0};
    retina.work_width = 2880;
    retina.work_height = 1750;
    app.shell().set_monitors({retina});
    app.shell().unmaximize("main");
    // Ten pixels short of the work area each way and not flagged as maximized, yet the call treats
    // it as maximized and restores it.
    app.shell().set_size("main", {2870, 1740});
    handlers::screens::MaximizeState state;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handlers::screens::maximize_main_window(app.shell().app(), state, start).value(), "restored");
    // Physical pixels, with no division by the scale of 2: 2880 × 0.8 = 2304 and 1750 × 0.85 =
    // 1487.5, cut to 1487.
    EXPECT_EQ(app.shell().window_state("main")->size, (PhysicalSize{2304, 1487}));

    ASSERT_TRUE(app.shell().create_window("other", platform::WindowOptions{}).has_value());
    app.shell().close("main");
    // A second after the accepted call, so the answer cannot be "debounced".
    EXPECT_EQ(handlers::screens::maximize_main_window(app.shell().app(), state, start + 1s).error(),
              "Window not found");
}

TEST(MaximizeWindow, RestoresAWindowTheWindowSystemMaximizedAndAnswersWhatItThenIs) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    platform::Monitor monitor{std::nullopt, 1920, 1080, 0, 0, 1.0};
    monitor.work_y = 32;
    monitor.work_width = 1920;
    monitor.work_height = 1048;
    shell.set_monitors({monitor});
    shell.unmaximize("main");
    shell.set_size("main", {1000, 700});
    shell.maximize("main");  // by the window system: no saved frame
    // Checks the set-up: the headless shell maximizes to the work area, not to the whole monitor.
    ASSERT_EQ(shell.window_state("main")->size, (PhysicalSize{1920, 1048}));

    // Through the dispatcher, over the managed state: the second call is debounced.
    EXPECT_EQ(app.invoke("maximize_window").value(), core::Json("restored"));
    EXPECT_EQ(app.invoke("maximize_window").value(), core::Json("debounced"));
    const platform::WindowState restored = shell.window_state("main").value();
    EXPECT_FALSE(restored.maximized);
    EXPECT_EQ(restored.size, (PhysicalSize{1536, 890}));
    EXPECT_EQ(restored.position, (PhysicalPosition{192, 32 + 79}));

    // A fullscreen window leaves fullscreen first; still maximized behind it, it is restored.
    handlers::screens::MaximizeState state;
    // The new state knows of no earlier call, so the commands above cannot debounce this one, and
    // it has no saved frame.
    const auto start = std::chrono::steady_clock::now();
    shell.maximize("main");
    shell.set_fullscreen("main", true);
    EXPECT_EQ(handlers::screens::maximize_main_window(shell.app(), state, start).value(), "restored");
    const platform::WindowState after = shell.window_state("main").value();
    EXPECT_FALSE(after.maximized);
    EXPECT_FALSE(after.fullscreen);
    EXPECT_EQ(after.size, (PhysicalSize{1536, 890}));
}

}  // namespace
