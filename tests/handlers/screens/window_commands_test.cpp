// Main-window commands through the dispatcher, on the headless shell.
#include "handlers/screens/window_commands.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/test_app.h"

namespace {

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
        shell.change_focus("main", false);
        shell.set_size("main", {1024, 700});
        shell.set_position("main", {-300, 20});
        shell.set_fullscreen("main", c.fullscreen);
        if (c.maximized) shell.maximize("main");
        EXPECT_EQ(app.invoke("get_window_state").value().dump(), c.expected);
    }
}

TEST(TestWindowControls, PrintsAndAnswersTheReport) {
    testkit::TestApp app;
    app.shell().set_size("main", {1280, 800});
    app.shell().maximize("main");
    testing::internal::CaptureStdout();
    const std::string text = app.invoke("test_window_controls").value().get<std::string>();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Window Controls Test:\n- Maximized: true\n- Fullscreen: false\n- Size: 1280x800\n- Manual controls working: ✓");
    EXPECT_NE(out.find(text + "\n"), std::string::npos);
}

TEST(MainWindowCommands, WithoutAMainWindow) {
    testkit::TestApp app;
    ASSERT_TRUE(app.shell().create_window("other", platform::WindowOptions{}).has_value());
    app.shell().close("main");
    EXPECT_EQ(app.invoke("get_window_state", core::Json::object(), "other").error(), "Window not found");
    EXPECT_EQ(app.invoke("test_window_controls", core::Json::object(), "other").error(), "Window not found");
    EXPECT_EQ(app.invoke("check_main_window_visible", core::Json::object(), "other").value(), core::Json(false));
}

TEST(CheckMainWindowVisible, FollowsTheMainWindow) {
    testkit::TestApp app;
    for (const bool visible : {true, false, true}) {
        if (visible) {
            app.shell().show("main");
        } else {
            app.shell().hide("main");
        }
        EXPECT_EQ(app.invoke("check_main_window_visible").value(), core::Json(visible));
    }
}

TEST(CloseWindow, ClosesTheCallingWindowNotTheMainWindow) {
    testkit::TestApp app;
    ASSERT_TRUE(app.shell().create_window("main_1", platform::WindowOptions{}).has_value());
    EXPECT_EQ(app.invoke("close_window", core::Json::object(), "main_1").value(), core::Json(nullptr));
    EXPECT_FALSE(app.shell().has_window("main_1"));
    EXPECT_TRUE(app.shell().has_window("main"));
}

}  // namespace
