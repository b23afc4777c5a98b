// The reveal of the main windows with our real pages on the GTK shell: the loading page says
// nothing of a first-run setup that does not run; a main page loaded again after the reveal (its
// web process crashed) leaves a main window the user hid hidden; a further main window opened
// during start-up shows through its own page and leaves the start's windows alone.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "main/shell_config.h"
#include "main/splash.h"
#include "main/window_instances.h"
#include "platform/command_message.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::pump_for;
using gtktest::pump_until;
using gtktest::settle;
using namespace std::chrono_literals;

class GtkRevealTest : public gtktest::ShellTest {
protected:
    GtkRevealTest() : ShellTest(options()) {}

    static platform::GtkShellOptions options() {
        platform::GtkShellOptions options = gtktest::app_options();
        options.roles = app::window_roles();
        return options;
    }

    void SetUp() override {
        app::forget_main_window_shown();
        // The main page's calls, answered on the UI thread as the command table would.
        shell_.set_command_handler([this](platform::CommandMessage message, platform::Reply reply) {
            if (message.name == "show_main_window_when_ready") {
                asked_by_.push_back(message.window.label());
                const auto shown = app::show_main_window_when_ready(shell_.app(), message.window);
                if (shown) {
                    reply.resolve(core::Json(*shown));
                } else {
                    reply.reject(shown.error());
                }
            } else if (message.name == "get_app_data_dir") {
                reply.resolve("/data");
            } else {
                reply.reject("command " + message.name + " not found");
            }
        });
    }

    bool visible(const std::string& label) { return shell_.window_state(label).value_or(platform::WindowState{}).visible; }

    // Counts the events `event` that the page in window `label` sends.
    std::shared_ptr<int> count(const std::string& label, const std::string& event) {
        auto seen = std::make_shared<int>(0);
        shell_.listen_window(label, event, [seen](const platform::PageEvent&) { ++*seen; });
        return seen;
    }

    std::vector<std::string> asked_by_;
};

TEST_F(GtkRevealTest, TheStartRevealSaysNothingOfASkippedSetupAndStaysDoneWhenMainsPageLoadsAgain) {
    app::install_page_handshakes(shell_);
    const auto splash_loaded = count("splashscreen", "splashscreen-loaded");
    const auto main_loaded = count("main", "main-page-loaded");
    app::create_start_windows(shell_);
    // No first-run setup can run; the loading window stays a while after its page has shown.
    runtime_.spawn_detached([app = shell_.app()] {
        app::run_app_initialization(app, {}, {.handshake_timeout = 600s, .minimum_display = 1500ms,
                                              .fallback_delay = 600s, .cleanup_delay = 600s});
    });

    ASSERT_TRUE(pump_until([&] { return *splash_loaded > 0; }));
    ASSERT_TRUE(settle(shell_, {"splashscreen"}));
    EXPECT_EQ(page_value(shell_, "splashscreen", "return document.getElementById('status').textContent;"),
              R"("Loading…")");

    // "splash-complete": main's page asks for the reveal, paints, and the loading window goes.
    ASSERT_TRUE(pump_until([&] { return visible("main") && !shell_.has_window("splashscreen"); }));
    EXPECT_EQ(asked_by_, std::vector<std::string>{"main"});

    // The user hides main; then its web process crashes and the shell loads the page again.
    shell_.hide("main");
    ASSERT_TRUE(pump_until([&] { return !visible("main"); }));
    const int loads = *main_loaded;
    for (const pid_t pid : gtktest::web_processes()) ::kill(pid, SIGKILL);
    ASSERT_TRUE(pump_until([&] { return *main_loaded > loads; }));
    ASSERT_TRUE(settle(shell_, {"main"}));
    pump_for(300ms);  // a reveal the page asked for would have arrived by now
    EXPECT_FALSE(visible("main"));
    EXPECT_EQ(asked_by_, std::vector<std::string>{"main"});
    runtime_.shutdown();
}

TEST_F(GtkRevealTest, AFurtherMainWindowShowsThroughItsOwnPageAndLeavesTheStartsWindowsAlone) {
    // The start is still under way: main hidden behind its loading window.
    app::install_page_handshakes(shell_);
    app::create_start_windows(shell_);
    ASSERT_TRUE(shell_.has_window("splashscreen"));

    const app::SplashTimings quick{.handshake_timeout = 600s, .minimum_display = 10ms};
    const auto label = app::open_new_instance(shell_.app(), quick);
    ASSERT_TRUE(label.has_value()) << label.error();
    const std::string splash = "splashscreen_" + label->substr(5);
    EXPECT_TRUE(visible(splash));

    ASSERT_TRUE(pump_until([&] { return visible(*label) && !shell_.has_window(splash); }));
    // When its page asked for the reveal too (it had loaded before "splash-complete"), the ask
    // was about its own window.
    ASSERT_TRUE(settle(shell_, {*label}));
    for (const std::string& asker : asked_by_) EXPECT_EQ(asker, *label);
    // Past the loading window's close limit, the start's windows are as they were.
    pump_for(app::kSplashCloseLimit + 500ms);
    EXPECT_TRUE(shell_.has_window("splashscreen"));
    EXPECT_FALSE(visible("main"));
    EXPECT_FALSE(app::main_window_shown());
    runtime_.shutdown();
}

}  // namespace
