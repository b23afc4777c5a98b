// The setup hook and the reveal of the main window, driven through the headless shell with the
// waits scaled down: what the windows look like after setup, the handshake, "splash-complete",
// show_main_window_when_ready, the fallback, close requests and focus, and opened project files.
#include <regex>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "core/timer_service.h"
#include "handlers/account/setup_and_profile.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "main/app_menu.h"
#include "main/owner_hooks.h"
#include "main/setup_hook.h"
#include "main/splash.h"
#include "main/vrq_open.h"

namespace {

using namespace std::chrono_literals;

app::SetupTimings fast_timings() {
    app::SetupTimings t;
    t.splash = {.handshake_timeout = 2000ms, .minimum_display = 50ms, .fallback_delay = 300ms, .cleanup_delay = 10ms};
    t.vrq = {.command_line_delay = 50ms, .command_line_retry = 20ms, .document_short_retry = 10ms,
             .document_long_retry = 20ms};
    t.background_sync_delay = 10ms;
    return t;
}

class StartupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_env_.emplace("XDG_STATE_HOME", state_.path().string());
        app::forget_main_window_shown();
    }
    void TearDown() override {
        state_env_.reset();
    }

    platform::HeadlessShell& shell() { return app_.shell(); }
    platform::WindowState window(const std::string& label) {
        auto state = shell().window_state(label);
        EXPECT_TRUE(state.has_value()) << label;
        return state.value_or(platform::WindowState{});
    }
    std::vector<std::string> startup_lines() {
        std::vector<std::string> texts;
        const auto content = testkit::read_file(state_.path() / "app.duzive.Product" / "logs" / "startup.log");
        const std::regex line(R"(\[[^\]]+\] ([^\n]*)\n)");
        for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it) texts.push_back((*it)[1]);
        return texts;
    }
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return condition();
    }

    testkit::TempDir state_;
    std::optional<testkit::ScopedEnv> state_env_;
    testkit::TestApp app_;
};

TEST_F(StartupFlowTest, SetupHidesTheMainWindowShowsTheSplashAndLogsEveryStage) {
    app::setup(shell(), {"DozezaViv"}, fast_timings());

    const auto main = window("main");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.opacity, 0.0);
    const auto splash = window("splashscreen");
    EXPECT_TRUE(splash.visible);
    EXPECT_TRUE(splash.focused);
    EXPECT_TRUE(splash.always_on_top);
    EXPECT_NE(shell().states().get<app::WindowFocusState>(), nullptr);
    EXPECT_EQ(shell().page_scripts().size(), 1u);

    const std::vector<std::string> expected = {
        "stage: setup() entered",          "setup: loading screen_time",
        "setup: screen_time loaded",       "setup: loading saved tasks",
        "setup: tasks loaded",             "setup: managing states",
        "setup: states managed",           "setup: db::init starting",
        "setup: db::init done",            "setup: get_window splashscreen",
        "setup: got splashscreen",         "setup: get_window main",
        "setup: got main window",          "setup: about to call splashscreen.show()",
        "setup: splashscreen.show() OK",   "setup: returning Ok(())",
    };
    EXPECT_EQ(startup_lines(), expected);
}

TEST_F(StartupFlowTest, HandshakeThenSplashCompleteThenTheWebInterfaceRevealsTheMainWindow) {
    app::setup(shell(), {"DozezaViv"}, fast_timings());
    const auto status = shell().wait_for_emitted("setup-status", 5000ms);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->payload, core::Json(handlers::account::kDefaultSetupState));
    EXPECT_EQ(status->target, std::optional<std::string>("main"));

    // The loading page reports twice; only the first counts.
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    const auto complete = shell().wait_for_emitted("splash-complete", 5000ms);
    ASSERT_TRUE(complete.has_value());
    EXPECT_TRUE(complete->payload.is_null());

    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(app_.invoke("show_main_window_when_ready").value_or("error"), "Main window shown successfully");
    }
    const auto main = window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    EXPECT_TRUE(main.maximized);
    EXPECT_EQ(main.opacity, 1.0);
    EXPECT_FALSE(shell().has_window("splashscreen"));
    EXPECT_TRUE(app::main_window_shown());
}

TEST_F(StartupFlowTest, FallbackRevealsTheMainWindowWhenNobodyDoes) {
    app::setup(shell(), {"DozezaViv"}, fast_timings());  // no handshake: the 2 s limit passes
    ASSERT_TRUE(shell().wait_for_emitted("splash-complete", 5000ms).has_value());
    EXPECT_TRUE(wait_until([&] { return app::main_window_shown(); }));
    EXPECT_TRUE(window("main").visible);
    EXPECT_FALSE(shell().has_window("splashscreen"));
}

TEST_F(StartupFlowTest, FailedFirstRunSetupStillRevealsTheMainWindowAndLowersTheSplash) {
    // The first-run setup fails and leaves the state saying the assets were not processed.
    app::OwnerHooks hooks;
    hooks.run_initial_setup = [](platform::AppHandle, const std::filesystem::path& assets) {
        testkit::write_file(assets / "setup_state.txt",
                            R"({"assets_processed": false, "medium_onnx": true, "fm_folder": true, "tutorials": true})");
        return core::Result<void>(core::fail("archive missing"));
    };
    app::setup(shell(), {"DozezaViv"}, fast_timings(), hooks);
    EXPECT_TRUE(wait_until([&] { return !window("splashscreen").always_on_top; }));
    EXPECT_TRUE(wait_until([&] { return app::main_window_shown(); }));
    EXPECT_FALSE(shell().wait_for_emitted("splash-complete", 50ms).has_value());
}

TEST_F(StartupFlowTest, CloseRequestHidesTheMainWindowAndFocusIsRecorded) {
    app::setup(shell(), {"DozezaViv"}, fast_timings());
    platform::WindowOptions taskbar;
    taskbar.visible = false;
    ASSERT_TRUE(shell().create_window("taskbar", taskbar).has_value());
    shell().show("main");

    EXPECT_FALSE(shell().request_close("main"));
    EXPECT_TRUE(shell().has_window("main"));
    EXPECT_FALSE(window("main").visible);
    EXPECT_TRUE(window("taskbar").visible);
    EXPECT_TRUE(window("taskbar").always_on_top);

    const auto focus = shell().states().get<app::WindowFocusState>();
    shell().change_focus("main", false);
    EXPECT_FALSE(focus->focused);
    shell().change_focus("main", true);
    EXPECT_TRUE(focus->focused);
}

TEST_F(StartupFlowTest, ProjectFileFromTheCommandLineIsAnnouncedToTheMainWindow) {
    const auto a = app_.data_dir() / "a.vrq";
    const auto b = app_.data_dir() / "b.vrq";
    testkit::write_file(a, "x");
    testkit::write_file(b, "x");
    const auto upper = app_.data_dir() / "C.VRQ";
    testkit::write_file(upper, "x");
    app::setup(shell(), {"DozezaViv", "notes.txt", upper.string(), "/missing/x.vrq", a.string(), b.string()},
               fast_timings());
    const auto opened = shell().wait_for_emitted("open-vrq-file", 5000ms);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->payload, core::Json(a.string()));
    EXPECT_EQ(opened->target, std::optional<std::string>("main"));
}

TEST_F(StartupFlowTest, StartUpDelaysAreTimersThatShutdownDrops) {
    // The background sync and the command-line announcement wait an hour on timers: no thread
    // sleeps through the delay, and shutting down does not wait for it.
    const auto project = app_.data_dir() / "a.vrq";
    testkit::write_file(project, "x");
    app::SetupTimings timings = fast_timings();
    timings.background_sync_delay = 1h;
    timings.vrq.command_line_delay = 1h;
    timings.splash.handshake_timeout = 1h;
    app::setup(shell(), {"DozezaViv", project.string()}, timings);
    // The two, and the handshake's time-out once the initialisation has come to it.
    EXPECT_TRUE(wait_until([&] { return app_.runtime().timers().pending() == 3u; }));
    app_.runtime().shutdown();
    EXPECT_EQ(app_.runtime().timers().pending(), 0u);
}

TEST_F(StartupFlowTest, TheRevealWaitsOnTheLoadingPageAndOnTimersNotOnSleepingThreads) {
    app::SetupTimings timings = fast_timings();
    timings.background_sync_delay = 1h;
    timings.splash = {.handshake_timeout = 1h, .minimum_display = 1500ms, .fallback_delay = 1h, .cleanup_delay = 1h};
    app::setup(shell(), {"DozezaViv"}, timings);
    const core::TimerService& timers = app_.runtime().timers();
    // The background sync, and the handshake's time-out.
    ASSERT_TRUE(wait_until([&] { return timers.pending() == 2u; }));
    // The report ends the handshake's wait; the minimum display takes its place.
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    (void)shell().emitted();  // the report has been handled
    EXPECT_EQ(timers.pending(), 2u);
    EXPECT_FALSE(shell().wait_for_emitted("splash-complete", 0ms).has_value());
    ASSERT_TRUE(shell().wait_for_emitted("splash-complete", 5000ms).has_value());
    // Then the fallback and the update clean-up wait too: the sync's timer and those two.
    EXPECT_TRUE(wait_until([&] { return timers.pending() == 3u; }));
    const auto before = std::chrono::steady_clock::now();
    app_.runtime().shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    EXPECT_FALSE(app::main_window_shown());
}

TEST_F(StartupFlowTest, DocumentsOpenedWhileRunningAreAnnouncedOnePerProject) {
    app::setup(shell(), {"DozezaViv"}, fast_timings());
    shell().open_documents({"file:///home/me/My%20Project.vrq", "/home/me/report.pdf", "/home/me/Plan.VRQ"});
    ASSERT_TRUE(wait_until([&] {
        int count = 0;
        for (const auto& e : shell().emitted()) count += e.event == "open-vrq-file";
        return count == 2;
    }));
    std::set<std::string> paths;
    for (const auto& e : shell().emitted()) {
        if (e.event == "open-vrq-file") paths.insert(e.payload.get<std::string>());
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/home/me/My Project.vrq", "/home/me/Plan.VRQ"}));
    EXPECT_TRUE(window("main").visible);
}

TEST(VrqDocuments, AcceptsProjectFilesInAnyCaseAndDecodesFileUris) {
    struct Case {
        const char* text;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///Users/me/My%20Project.vrq", "/Users/me/My Project.vrq"},
        {"file:///Users/me/Plan.VRQ", "/Users/me/Plan.VRQ"},
        {"/Users/me/a.vrq", "/Users/me/a.vrq"},
        {"file:///Users/me/bad%FF.vrq", "/Users/me/bad%FF.vrq"},  // not UTF-8 once decoded
        {"file:///Users/me/report.pdf", std::nullopt},
        {"/Users/me/a.vrq.txt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::vrq_from_document(c.text), c.path) << c.text;
}

TEST_F(StartupFlowTest, QuitStopsTheServersInOrderThenExits) {
    std::vector<std::string> stopped;
    app::OwnerHooks hooks;
    hooks.stop_llama_server = [&] { stopped.push_back("llama"); };
    hooks.stop_sd_server = [&] { stopped.push_back("sd"); };
    hooks.stop_tts_server = [&] { stopped.push_back("tts"); };
    app::shutdown_and_exit(shell(), hooks, 0);
    EXPECT_EQ(stopped, (std::vector<std::string>{"llama", "sd", "tts"}));
    EXPECT_EQ(shell().wait_for_exit(1000ms), std::optional<int>(0));
}

TEST_F(StartupFlowTest, MenuAboutShowsTheDialogAndQuitExitsWithZero) {
    const auto menu = app::build_menu();
    ASSERT_EQ(menu.submenus.size(), 4u);
    EXPECT_EQ(menu.submenus[0].items[0].title, "About Duzive v1.5.212");

    shell().set_menu(menu, [this](const std::string& id, const std::string& label) {
        app::handle_menu_event(shell(), id, label);
    });
    shell().choose_menu_item("about", "main");
    shell().choose_menu_item("about", "main");
    ASSERT_TRUE(wait_until([&] { return shell().dialogs().size() == 2; }));
    EXPECT_EQ(shell().dialogs()[0].title, "About Duzive");
    EXPECT_TRUE(shell().dialogs()[0].message.starts_with("DozezaViv\nVersion: 1.5.212\n\n"));

    shell().choose_menu_item("close", "splashscreen");
    EXPECT_FALSE(shell().has_window("splashscreen"));
    shell().choose_menu_item("quit", "main");
    EXPECT_EQ(shell().wait_for_exit(1000ms), std::optional<int>(0));
}

TEST_F(StartupFlowTest, EachWayOfQuittingStopsTheServersOnce) {
    // The menu's Quit, then the end of the loop (as the app's start-up does after the loop); or the
    // end of the loop alone (SIGTERM, the window manager).
    for (const bool from_menu : {true, false}) {
        SCOPED_TRACE(from_menu);
        testkit::TestApp app;
        std::vector<std::string> stopped;
        app::OwnerHooks hooks;
        hooks.stop_llama_server = [&] { stopped.push_back("llama"); };
        hooks.stop_sd_server = [&] { stopped.push_back("sd"); };
        hooks.stop_tts_server = [&] { stopped.push_back("tts"); };
        app::setup(app.shell(), {"DozezaViv"}, fast_timings(), hooks);
        if (from_menu) {
            app.shell().set_menu(app::build_menu(), [&app](const std::string& id, const std::string& label) {
                app::handle_menu_event(app.shell(), id, label);
            });
            app.shell().choose_menu_item("quit", "main");
            ASSERT_EQ(app.shell().wait_for_exit(5000ms), std::optional<int>(0));
        }
        app::stop_local_servers_once(app.shell(), hooks);
        EXPECT_EQ(stopped, (std::vector<std::string>{"llama", "sd", "tts"}));
        (void)app.shell().emit_from_page("splashscreen", "splashscreen-loaded", "null");
    }
}

TEST_F(StartupFlowTest, QuitAppCommandExitsWithZero) {
    (void)app_.headless().shell().invoke_from_page("main", "quit_app", core::Json::object(), [](auto) {});
    EXPECT_EQ(shell().wait_for_exit(5000ms), std::optional<int>(0));
}

}  // namespace
