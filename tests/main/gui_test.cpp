// DozezaViv on a real (virtual) display: the splash shows, then the main window, and both are drawn;
// the start-up log holds every stage in order; SIGTERM ends the app with exit code 0.
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.h"
#include "kit/child.h"
#include "kit/temp_dir.h"
#include "kit/xvfb.h"

namespace {

using namespace std::chrono_literals;

// Reads the app's standard output until a line contains `text`; false at the end or the deadline.
bool wait_for_line(core::Child& app, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line || !*line) return false;
        if (line->value().find(text) != std::string::npos) return true;
    }
    return false;
}

// Saves the whole screen as a PNG and answers how many colours it has (1 for a blank screen).
int screenshot_once(const std::string& display, const std::filesystem::path& png) {
    const auto shot = testkit::run_with_deadline({"import", "-display", display, "-window", "root", png.string()}, {}, 30s);
    if (!shot || shot->exit_code != 0) return 0;
    const auto count = testkit::run_with_deadline({"convert", png.string(), "-format", "%k", "info:"}, {}, 30s);
    if (!count || count->exit_code != 0) return 0;
    return std::atoi(count->out.c_str());
}

// Whether two pictures differ in any pixel (their files differ anyway: they carry their dates).
bool pictures_differ(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto compared = testkit::run_with_deadline({"compare", "-metric", "AE", a.string(), b.string(), "null:"}, {}, 30s);
    return compared && compared->exit_code == 1;
}

// The window may take a few frames to paint: screenshots until one is not blank (and, when
// `unlike` is given, differs from that picture), or 30 s pass; answers the last one's colours.
int screenshot_colours(const std::string& display, const std::filesystem::path& png,
                       const std::optional<std::filesystem::path>& unlike = std::nullopt) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto painted = [&](int colours) { return colours > 16 && (!unlike || pictures_differ(*unlike, png)); };
    int colours = screenshot_once(display, png);
    while (!painted(colours) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);  // the pause between two screenshots
        colours = screenshot_once(display, png);
    }
    return colours;
}

std::vector<std::string> logged_texts(const std::filesystem::path& log) {
    std::vector<std::string> texts;
    const auto content = testkit::read_file(log);
    const std::regex line(R"(\[[^\]]+\] ([^\n]*)\n)");
    for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it) texts.push_back((*it)[1]);
    return texts;
}

TEST(Gui, ShowsTheSplashThenTheMainWindowAndQuitsOnSigterm) {
    testkit::TempDir temp;
    testkit::Xvfb xvfb("1600x1000x24");
    testkit::SessionBus bus;

    core::ProcessSpec launch;
    launch.argv = {(testkit::bin_dir().parent_path() / "src" / "main" / "DozezaViv").string()};
    launch.cwd = temp.path();
    launch.env_set = {{"XDG_STATE_HOME", (temp / "state").string()}, {"DOZEZAVIV_DATA_DIR", (temp / "data").string()}};
    auto app = core::Child::spawn(launch);
    ASSERT_TRUE(app.has_value()) << app.error();

    ASSERT_TRUE(wait_for_line(*app, "Splash screen fully rendered", 60s)) << app->take_stderr();
    const int splash_colours = screenshot_colours(xvfb.display(), temp / "splash.png");
    EXPECT_GT(splash_colours, 16) << "the splash screen looks blank";

    ASSERT_TRUE(wait_for_line(*app, "Main window shown successfully with adaptive size", 60s)) << app->take_stderr();
    const int main_colours = screenshot_colours(xvfb.display(), temp / "main.png", temp / "splash.png");
    EXPECT_GT(main_colours, 16) << "the main window looks blank";
    EXPECT_TRUE(pictures_differ(temp / "splash.png", temp / "main.png")) << "the main window looks like the splash";

    ::kill(app->pid(), SIGTERM);  // the app alone: a WebKit helper it is starting is its own to end
    EXPECT_EQ(app->wait(30s), std::optional<int>(0));

    const auto lines = logged_texts(temp / "state" / "app.duzive.Product" / "logs" / "startup.log");
    const std::vector<std::string> in_order = {
        "==================== STARTUP ====================",
        "stage: panic_hook installed", "stage: .env loaded", "stage: runtime handed to shell",
        "stage: resolving app_data_dir", "stage: connecting sqlite", "stage: sqlite connected",
        "stage: running pending migrations", "stage: migrations done", "stage: creating pool", "stage: pool ready",
        "stage: constructing RoomState", "stage: building shell", "stage: setup() entered",
        "setup: loading screen_time", "setup: screen_time loaded", "setup: loading saved tasks", "setup: tasks loaded",
        "setup: managing states", "setup: states managed", "setup: db::init starting", "setup: db::init done",
        "setup: get_window splashscreen", "setup: got splashscreen", "setup: get_window main", "setup: got main window",
        "setup: about to call splashscreen.show()", "setup: splashscreen.show() OK", "setup: returning Ok(())",
    };
    auto at = lines.begin();
    for (const auto& expected : in_order) {
        at = std::find(at, lines.end(), expected);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << expected;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "==================== SHUTDOWN ===================="), 0);
}

}  // namespace
