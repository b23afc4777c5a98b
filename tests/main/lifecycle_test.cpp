// The app's side of the shell's life cycle, through the headless shell: first-run progress on the
// loading page, activation bringing a hidden main window back, the lock-down page script, and the
// owner hooks handed to setup reaching the menu's quit.
#include <gtest/gtest.h>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "main/app_menu.h"
#include "main/setup_hook.h"
#include "main/shell_config.h"
#include "main/splash.h"

namespace {

using namespace std::chrono_literals;

app::SetupTimings quick() {
    app::SetupTimings t;
    t.splash = {.handshake_timeout = 30000ms, .minimum_display = 10ms, .fallback_delay = 100ms, .cleanup_delay = 10ms};
    t.background_sync_delay = 10ms;
    return t;
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_env_.emplace("XDG_STATE_HOME", state_.path().string());
        app::forget_main_window_shown();
    }
    void TearDown() override {
        // Lets the initialisation task finish at once rather than wait out the handshake.
        (void)shell().emit_from_page("splashscreen", "splashscreen-loaded", "null");
        state_env_.reset();
    }

    platform::HeadlessShell& shell() { return app_.shell(); }
    platform::WindowState window(const std::string& label) {
        return shell().window_state(label).value_or(platform::WindowState{});
    }
    std::vector<platform::HeadlessShell::EmittedEvent> emitted(const std::string& event, const std::string& target) {
        std::vector<platform::HeadlessShell::EmittedEvent> found;
        for (auto& e : shell().emitted()) {
            if (e.event == event && e.target == target) found.push_back(e);
        }
        return found;
    }
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    testkit::TempDir state_;
    std::optional<testkit::ScopedEnv> state_env_;
    testkit::TestApp app_;
};

TEST_F(LifecycleTest, SetupStatusReachesTheLoadingPageAgainOnceItHasLoaded) {
    // A first-run setup that runs and completes.
    const std::string done = R"({"assets_processed": true, "medium_onnx": true, "fm_folder": false, "tutorials": true})";
    app::OwnerHooks hooks;
    hooks.run_initial_setup = [done](platform::AppHandle, const std::filesystem::path& assets) {
        testkit::write_file(assets / "setup_state.txt", done);
        return core::Result<void>();
    };
    app::setup(shell(), {"DozezaViv"}, quick(), hooks);
    ASSERT_TRUE(wait_until([&] { return emitted("setup-status", "splashscreen").size() == 2; }));
    EXPECT_EQ(emitted("setup-status", "main").size(), 2u);
    EXPECT_EQ(emitted("setup-status", "splashscreen").back().payload, core::Json(done));

    // A loading page that missed it (it loaded later) is sent the latest status when it reports.
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(wait_until([&] { return emitted("setup-status", "splashscreen").size() == 3; }));
    EXPECT_EQ(emitted("setup-status", "splashscreen").back().payload, core::Json(done));
}

TEST_F(LifecycleTest, TheLoadingPageHearsOfTheFirstRunSetupOnlyWhenItRuns) {
    struct Case {
        const char* name;
        std::optional<std::string> saved_state;
        bool setup_hook;
    };
    const Case cases[] = {
        {"already done", R"({"assets_processed": true, "medium_onnx": true, "fm_folder": true, "tutorials": true})", true},
        {"nothing to run it", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TestApp app;
        platform::HeadlessShell& shell = app.shell();
        if (c.saved_state) testkit::write_file(app.data_dir() / "user" / "resources" / "setup_state.txt", *c.saved_state);
        app::OwnerHooks hooks;
        if (c.setup_hook) {
            hooks.run_initial_setup = [](platform::AppHandle, const std::filesystem::path&) { return core::Result<void>(); };
        }
        app::setup(shell, {"DozezaViv"}, quick(), hooks);
        ASSERT_TRUE(shell.emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
        ASSERT_TRUE(shell.wait_for_emitted("splash-complete", 30000ms).has_value());
        int to_main = 0;
        for (const auto& e : shell.emitted()) {
            EXPECT_FALSE(e.event == "setup-status" && e.target == std::optional<std::string>("splashscreen"));
            to_main += e.event == "setup-status" && e.target == std::optional<std::string>("main");
        }
        EXPECT_EQ(to_main, 1);
    }
}

TEST_F(LifecycleTest, AMainPageReloadedAfterTheRevealLeavesAHiddenMainWindowHidden) {
    app::setup(shell(), {"DozezaViv"}, quick());
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(shell().emit_from_page("main", "main-page-loaded", "null").has_value());
    ASSERT_TRUE(shell().wait_for_emitted("splash-complete", 30000ms).has_value());
    ASSERT_EQ(app_.invoke("show_main_window_when_ready").value_or("error"), "Main window shown successfully");

    // The user closes main (it hides); its web process crashes and the page loads again.
    EXPECT_FALSE(shell().request_close("main"));
    shell().clear_emitted();
    ASSERT_TRUE(shell().emit_from_page("main", "main-page-loaded", "null").has_value());
    (void)shell().emitted();  // the report has been handled
    EXPECT_FALSE(shell().wait_for_emitted("splash-complete", 0ms).has_value());
    EXPECT_FALSE(window("main").visible);
}

TEST_F(LifecycleTest, ActivationBringsTheClosedMainWindowBack) {
    app::setup(shell(), {"DozezaViv"}, quick());
    // During start-up the loading window comes forward; main stays hidden until it is ready.
    shell().activate();
    EXPECT_FALSE(window("main").visible);
    EXPECT_TRUE(window("splashscreen").focused);

    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(shell().wait_for_emitted("splash-complete", 30000ms).has_value());
    ASSERT_EQ(app_.invoke("show_main_window_when_ready").value_or("error"), "Main window shown successfully");

    EXPECT_FALSE(shell().request_close("main"));
    EXPECT_FALSE(window("main").visible);
    shell().activate();
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(window("main").focused);
    EXPECT_EQ(window("main").opacity, 1.0);
}

TEST_F(LifecycleTest, TheMainPageIsMadeAfterTheLoadingPageAndTheSplashClosesOnlyOnceMainHasPainted) {
    app::setup(shell(), {"DozezaViv"}, quick());
    // The web engine works on the loading page first.
    EXPECT_TRUE(shell().page_loaded("splashscreen"));
    EXPECT_FALSE(shell().page_loaded("main"));
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    ASSERT_TRUE(wait_until([&] { return shell().page_loaded("main"); }));

    // A main page that loads after "splash-complete" went out is sent it again.
    ASSERT_TRUE(shell().wait_for_emitted("splash-complete", 30000ms).has_value());
    ASSERT_TRUE(shell().emit_from_page("main", "main-page-loaded", "null").has_value());
    ASSERT_TRUE(wait_until([&] { return emitted("splash-complete", "main").size() == 2; }));

    // The reveal keeps the loading window over main until main reports its first frame.
    ASSERT_EQ(app_.invoke("show_main_window_when_ready").value_or("error"), "Main window shown successfully");
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(shell().has_window("splashscreen"));
    ASSERT_TRUE(shell().emit_from_page("main", "main-window-painted", "null").has_value());
    EXPECT_TRUE(wait_until([&] { return !shell().has_window("splashscreen"); }));
}

TEST_F(LifecycleTest, TheLockDownScriptIsAPageScriptNotAnEvaluation) {
    app::setup(shell(), {"DozezaViv"}, quick());
    const auto scripts = shell().page_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("contextmenu"), std::string::npos);
    EXPECT_TRUE(shell().evaluated_scripts("main").empty());
    EXPECT_TRUE(shell().evaluated_scripts("splashscreen").empty());
}

TEST_F(LifecycleTest, HooksHandedToSetupReachTheMenusQuit) {
    std::vector<std::string> stopped;
    app::OwnerHooks hooks;
    hooks.stop_llama_server = [&] { stopped.push_back("llama"); };
    hooks.stop_sd_server = [&] { stopped.push_back("sd"); };
    hooks.stop_tts_server = [&] { stopped.push_back("tts"); };
    app::setup(shell(), {"DozezaViv"}, quick(), hooks);
    ASSERT_TRUE(shell().emit_from_page("splashscreen", "splashscreen-loaded", "null").has_value());
    shell().set_menu(app::build_menu(), [this](const std::string& id, const std::string& label) {
        app::handle_menu_event(shell(), id, label);
    });
    shell().choose_menu_item("quit", "main");
    EXPECT_EQ(shell().wait_for_exit(30000ms), std::optional<int>(0));
    EXPECT_EQ(stopped, (std::vector<std::string>{"llama", "sd", "tts"}));
}

TEST(ProductName, TitlesAndMenusNameTheProductOnce) {
    const auto menu = app::build_menu();
    EXPECT_EQ(menu.submenus[0].items[0].title, "About Duzive v" + std::string(app::kVersion));
    EXPECT_EQ(menu.submenus[0].items[2].title, "Hide Duzive");
    EXPECT_EQ(menu.submenus[0].items.back().title, "Quit Duzive");
    EXPECT_EQ(app::main_window_options().title, "Duzive");
    EXPECT_EQ(app::splash_window_options().title, "Loading Duzive");
}

}  // namespace
