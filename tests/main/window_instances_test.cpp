// Main windows beyond the first start, on the headless shell: the main window shown again or built
// anew from the taskbar, and further main windows with loading windows of their own.
#include "main/window_instances.h"

#include <gtest/gtest.h>

#include "core/uuid.h"
#include "kit/fake_program.h"
#include "kit/test_app.h"
#include "main/splash.h"

namespace {

using namespace std::chrono_literals;

TEST(ShowMainWindowFromTaskbar, ShowsAHiddenMainWindowWhole) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    shell.hide("main");
    shell.minimize("main");
    shell.set_opacity("main", 0.0);
    EXPECT_EQ(app.invoke("show_main_window_from_taskbar").value(), core::Json("Main window shown successfully"));
    const platform::WindowState state = *shell.window_state("main");
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.focused);
    EXPECT_FALSE(state.minimized);
    EXPECT_FALSE(state.always_on_top);
    EXPECT_EQ(state.opacity, 1.0);
}

TEST(ShowMainWindowFromTaskbar, BuildsALostMainWindowAgainThatHidesOnClose) {
    // With setup's handler installed, and without it (the recreated window then gets its own).
    for (const bool setup_handler : {false, true}) {
        SCOPED_TRACE(setup_handler);
        testkit::TestApp app;
        platform::HeadlessShell& shell = app.shell();
        shell.set_monitors({{.name = {}, .width = 1920, .height = 1080}});
        if (setup_handler) app::install_main_window_handler(shell, std::make_shared<app::WindowFocusState>());
        shell.close("main");
        ASSERT_FALSE(shell.has_window("main"));

        EXPECT_EQ(app.invoke("show_main_window_from_taskbar", core::Json::object(), "splashscreen").value(),
                  core::Json("Main window recreated and shown successfully"));
        const auto report = app.invoke("get_window_state", core::Json::object(), "splashscreen").value();
        EXPECT_EQ(report["is_visible"], true);
        EXPECT_EQ(report["is_focused"], true);
        const platform::WindowState state = *shell.window_state("main");
        EXPECT_EQ(state.url, "index.html");
        EXPECT_EQ(state.title, "Duzive");
        EXPECT_FALSE(state.always_on_top);

        // One close handler: the request is refused once and the window hides.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(shell.request_close("main"));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(shell.has_window("main"));
        EXPECT_FALSE(shell.window_state("main")->visible);
        const std::string line = "Main window close requested";
        ASSERT_NE(out.find(line), std::string::npos);
        EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;

        // A second call finds the window and shows it.
        EXPECT_EQ(app.invoke("show_main_window_from_taskbar").value(), core::Json("Main window shown successfully"));
    }
}

TEST(CreateNewInstance, EachNewMainWindowHasItsOwnLoadingWindowAndRevealOnly) {
    testkit::TestApp app;
    platform::HeadlessShell& shell = app.shell();
    shell.set_monitors({{.name = {}, .width = 1920, .height = 1080}});
    app::forget_main_window_shown();
    // The start's pair is still loading: "main" hidden behind "splashscreen".
    shell.hide("main");
    const app::SplashTimings quick{.handshake_timeout = 30000ms, .minimum_display = 10ms};

    // Two further instances open at once, each behind a loading window of its own.
    std::vector<std::string> labels;
    for (int i = 0; i < 2; ++i) {
        const auto label = app::open_new_instance(shell.app(), quick);
        ASSERT_TRUE(label.has_value()) << label.error();
        ASSERT_EQ(label->rfind("main_", 0), 0u);
        EXPECT_TRUE(core::is_uuid(label->substr(5))) << *label;
        labels.push_back(*label);
        const std::string splash = "splashscreen_" + label->substr(5);
        const platform::WindowState loading = *shell.window_state(splash);
        EXPECT_EQ(loading.title, "Loading Duzive");
        EXPECT_TRUE(loading.visible);
        EXPECT_TRUE(loading.always_on_top);
        const platform::WindowState hidden = *shell.window_state(*label);
        EXPECT_FALSE(hidden.visible);
        EXPECT_TRUE(hidden.maximized);
        EXPECT_EQ(hidden.url, "index.html");
        EXPECT_TRUE(shell.page_loaded(*label));
    }
    EXPECT_NE(labels[0], labels[1]);

    // The second one's loading page reports first: only its window shows and only its loading
    // window closes.
    const auto splash_of = [](const std::string& label) { return "splashscreen_" + label.substr(5); };
    ASSERT_TRUE(shell.emit_from_page(splash_of(labels[1]), "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(testkit::poll_until([&] { return shell.window_state(labels[1]).value_or(platform::WindowState{}).visible; }));
    EXPECT_TRUE(testkit::poll_until([&] { return !shell.has_window(splash_of(labels[1])); }));
    const auto complete = shell.wait_for_emitted("splash-complete", 0ms);
    ASSERT_TRUE(complete.has_value());
    EXPECT_EQ(complete->target, labels[1]);
    EXPECT_FALSE(shell.window_state(labels[0])->visible);
    EXPECT_TRUE(shell.has_window(splash_of(labels[0])));

    // Its page asks for the reveal too, as the main page does: the answer concerns its own window.
    EXPECT_EQ(app.invoke("show_main_window_when_ready", core::Json::object(), labels[1]).value(),
              core::Json("Main window shown successfully"));
    EXPECT_FALSE(shell.window_state("main")->visible);
    EXPECT_TRUE(shell.has_window("splashscreen"));
    EXPECT_FALSE(app::main_window_shown());

    ASSERT_TRUE(shell.emit_from_page(splash_of(labels[0]), "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(testkit::poll_until([&] { return shell.window_state(labels[0]).value_or(platform::WindowState{}).visible; }));
    EXPECT_TRUE(testkit::poll_until([&] { return !shell.has_window(splash_of(labels[0])); }));
    EXPECT_FALSE(shell.window_state("main")->visible);
    EXPECT_TRUE(shell.has_window("splashscreen"));
}

TEST(CreateNewInstance, TheCommandAnswersNullWhileTheStartsLoadingWindowIsOpen) {
    testkit::TestApp app;
    app.shell().states().emplace<app::SplashTimings>(app::SplashTimings{.minimum_display = 10ms});
    const size_t windows = app.shell().window_labels().size();
    EXPECT_EQ(app.invoke("create_new_instance").value(), core::Json(nullptr));
    EXPECT_EQ(app.shell().window_labels().size(), windows + 2);
    EXPECT_TRUE(app.shell().has_window("splashscreen"));
    // The reveal waits for its loading page; let it go on at once.
    for (const std::string& label : app.shell().window_labels()) {
        if (label.starts_with("splashscreen_")) {
            ASSERT_TRUE(app.shell().emit_from_page(label, "splashscreen-loaded", "null").has_value());
        }
    }
}

}  // namespace
