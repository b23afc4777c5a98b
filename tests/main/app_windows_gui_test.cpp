// DozezaViv's windows on a real (virtual) display and session bus, watched from outside through
// Xlib: two first launches at once on a fresh data folder leave one app and one clean hand-over
// (or, without a session bus, one clean exit); a main window closed by the user comes back when
// the app is launched again; from the loading window's first paint to the main window, the screen
// never shows black; the loading page paints while the store is still opening.
#include <algorithm>
#include <csignal>
#include <regex>

#include <gtest/gtest.h>

#include "core/process.h"
#include "db/sqlite.h"
#include "kit/child.h"
#include "kit/temp_dir.h"
#include "kit/xvfb.h"

// Last: Xlib defines short macros (None, Status, Bool) that other headers must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

bool wait_for_line(core::Child& app, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line || !*line) return false;
        if (line->value().find(text) != std::string::npos) return true;
    }
    return false;
}

// A connection to the test's X server, and the top-level windows on it by title.
class XClient {
public:
    explicit XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        // Windows come and go while we look at them: a request about one that is gone fails, and
        // Xlib's default handler would end the test for it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool open() const { return display_ != nullptr; }

    // The first window under the root named `title`, or 0.
    Window find(const std::string& title) { return find_under(DefaultRootWindow(display_), title); }

    // The colour at (x, y) of the screen as 0xRRGGBB (a 24-bit true-colour server).
    unsigned long pixel(int x, int y) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return value;
    }

    // True when `test` holds for some pixel (0xRRGGBB) of the rectangle.
    bool any_pixel(int x, int y, int w, int h, bool (*test)(unsigned long)) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        bool found = false;
        for (int j = 0; j < h && !found; ++j) {
            for (int i = 0; i < w && !found; ++i) found = test(XGetPixel(image, i, j) & 0xffffff);
        }
        XDestroyImage(image);
        return found;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
        return attributes.map_state == IsViewable;
    }

    // What a window manager's close button sends.
    void request_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    Window find_under(Window parent, const std::string& title) {
        Window root = 0;
        Window parent_of = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, parent, &root, &parent_of, &children, &count) == 0) return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
                if (title == name) found = children[i];
                XFree(name);
            }
            if (found == 0) found = find_under(children[i], title);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    Display* display_;
};

std::string fmt_colour(unsigned long colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06lx", colour & 0xffffff);
    return text;
}

bool near_white(unsigned long colour) {
    return ((colour >> 16) & 0xff) > 200 && ((colour >> 8) & 0xff) > 200 && (colour & 0xff) > 200;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class InstanceGuiTest : public ::testing::Test {
protected:
    // The app with its data and state folders under `base` (the test's temp folder by default).
    core::ProcessSpec launch(const std::filesystem::path& base) const {
        core::ProcessSpec run;
        run.argv = {(testkit::bin_dir().parent_path() / "src" / "main" / "DozezaViv").string()};
        run.cwd = base;
        run.env_set = {{"XDG_STATE_HOME", (base / "state").string()},
                        {"DOZEZAVIV_DATA_DIR", (base / "data").string()},
                        {"DOZEZAVIV_CRASH_WAIT_MS", "0"},
                        {"NO_AT_BRIDGE", "1"}};
        return run;
    }
    core::ProcessSpec launch() const { return launch(temp_.path()); }
    static std::filesystem::path logs(const std::filesystem::path& base) {
        return base / "state" / "app.duzive.Product" / "logs";
    }
    std::filesystem::path logs() const { return logs(temp_.path()); }

    testkit::TempDir temp_;
    testkit::Xvfb xvfb_{"1600x1000x24"};
    testkit::SessionBus bus_;
};

TEST_F(InstanceGuiTest, TwoFirstLaunchesAtOnceLeaveOneAppAndACleanHandOver) {
    auto first = core::Child::spawn(launch());
    auto second = core::Child::spawn(launch());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();

    // One of them finds the other and ends; the other runs on.
    std::optional<int> ended;
    core::Child* running = nullptr;
    ASSERT_TRUE(poll_until([&] {
        if ((ended = first->try_wait())) running = &*second;
        else if ((ended = second->try_wait())) running = &*first;
        return ended.has_value();
    }, 60s));
    EXPECT_EQ(ended, std::optional<int>(0));
    ASSERT_TRUE(wait_for_line(*running, "Splash screen shown successfully", 60s)) << running->take_stderr();

    const std::string log = testkit::read_file(logs() / "startup.log");
    EXPECT_NE(log.find("stage: handed 0 document(s) to the running instance; exiting"), std::string::npos) << log;
    EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(logs() / "latest-crash.log"));

    ::kill(running->pid(), SIGTERM);  // the app alone: a WebKit helper it is starting is its own to end
    EXPECT_EQ(running->wait(30s), std::optional<int>(0));
}

// Without a session bus nothing on it can find the running instance: the data folder decides.
// Round after round on a fresh data folder, two first launches released together behind a latch
// (a shell that waits for one line, then becomes the app) leave one app running and one clean exit
// that never opened the store.
TEST_F(InstanceGuiTest, TwoFirstLaunchesWithoutASessionBusLeaveOneAppAndACleanExit) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path base = temp_ / ("round-" + std::to_string(round));
        std::filesystem::create_directories(base);
        core::ProcessSpec held = launch(base);
        held.argv.insert(held.argv.begin(), {"/bin/sh", "-c", "read -r go && exec \"$0\" \"$@\""});
        held.env_set.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (base / "no-bus").string());
        std::vector<core::Child> apps;
        for (int i = 0; i < 2; ++i) {
            auto app = core::Child::spawn(held);
            ASSERT_TRUE(app.has_value()) << app.error();
            apps.push_back(std::move(*app));
        }
        for (core::Child& app : apps) ASSERT_TRUE(app.write_stdin("go\n"));

        std::optional<int> ended;
        core::Child* running = nullptr;
        core::Child* exited = nullptr;
        ASSERT_TRUE(poll_until([&] {
            for (size_t i = 0; i < apps.size() && !ended; ++i) {
                if ((ended = apps[i].try_wait())) {
                    exited = &apps[i];
                    running = &apps[1 - i];
                }
            }
            return ended.has_value();
        }, 60s)) << "neither launch ended";
        EXPECT_EQ(ended, std::optional<int>(0)) << exited->take_stderr();
        EXPECT_TRUE(wait_for_line(*exited, "Another instance is running on this data folder", 10s));
        ASSERT_TRUE(wait_for_line(*running, "Splash screen shown successfully", 60s)) << running->take_stderr();
        EXPECT_EQ(running->try_wait(), std::nullopt);

        const std::string log = testkit::read_file(logs(base) / "startup.log");
        EXPECT_NE(log.find("stage: another instance holds the data folder; 0 document(s) not handed over; exiting"),
                  std::string::npos) << log;
        // Only the app that runs opened the store.
        EXPECT_EQ(log.find("stage: connecting sqlite"), log.rfind("stage: connecting sqlite")) << log;
        EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
        EXPECT_FALSE(std::filesystem::exists(logs(base) / "latest-crash.log"));

        // To the app alone, as a session ends it: WebKit's helpers it may be starting right now
        // are its own to end (a helper killed while it starts takes the app down with it).
        ::kill(running->pid(), SIGTERM);
        EXPECT_EQ(running->wait(30s), std::optional<int>(0)) << running->take_stderr();
    }
}

TEST_F(InstanceGuiTest, AClosedMainWindowComesBackOnTheNextLaunch) {
    auto app = core::Child::spawn(launch());
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_TRUE(wait_for_line(*app, "Main window shown successfully with adaptive size", 60s)) << app->take_stderr();

    XClient x(xvfb_.display());
    ASSERT_TRUE(x.open());
    Window main = 0;
    ASSERT_TRUE(poll_until([&] { return (main = x.find("Duzive")) != 0 && x.viewable(main); }, 30s));

    x.request_close(main);
    ASSERT_TRUE(wait_for_line(*app, "Main window hidden, app continues running", 30s)) << app->take_stderr();
    ASSERT_TRUE(poll_until([&] { return !x.viewable(main); }, 30s));

    // Launched again (the launcher, a second start from a terminal): the running app shows main.
    auto again = core::run_process(launch(), 60s);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->exit_code, 0) << again->err;
    EXPECT_TRUE(poll_until([&] { return x.viewable(main); }, 30s)) << "the main window stayed hidden";
    EXPECT_EQ(app->try_wait(), std::nullopt) << "the first instance ended";

    ::kill(app->pid(), SIGTERM);  // the app alone: a WebKit helper it is starting is its own to end
    EXPECT_EQ(app->wait(30s), std::optional<int>(0));
}

// The screen's middle, sampled as fast as the X server answers from the launch on: it is black
// until the loading window paints, then shows the loading page's colours, then the main page's,
// and never black again in between (no black loading window, no gap at the reveal).
TEST_F(InstanceGuiTest, NoBlackFrameFromTheLoadingWindowsFirstPaintToTheMainWindow) {
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.open());
    auto app = core::Child::spawn(launch());
    ASSERT_TRUE(app.has_value()) << app.error();

    std::vector<unsigned long> colours;  // each change of the sampled colour, in order
    std::vector<unsigned long> beside;   // the same left of the loading window, where only main shows
    std::string seen;                    // the same with the time since the launch, for messages
    const auto launched = std::chrono::steady_clock::now();
    bool revealed = false;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    std::optional<std::chrono::steady_clock::time_point> settle;
    while (std::chrono::steady_clock::now() < deadline) {
        const unsigned long colour = x.pixel(800, 500);
        if (const unsigned long left = x.pixel(100, 500); beside.empty() || beside.back() != left) beside.push_back(left);
        if (colours.empty() || colours.back() != colour) {
            colours.push_back(colour);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
            seen += fmt_colour(colour) + "@" + std::to_string(ms.count()) + "ms ";
        }
        if (!revealed) {
            auto line = app->read_line(1ms);
            if (line && *line && line->value().find("Main window shown successfully with adaptive size") != std::string::npos) {
                revealed = true;
            }
        }
        // After the reveal: until the loading window is gone and a little longer.
        if (revealed && !settle) {
            const Window splash = x.find("Loading Duzive");
            if (splash == 0 || !x.viewable(splash)) settle = std::chrono::steady_clock::now() + 1s;
        }
        if (settle && std::chrono::steady_clock::now() > *settle) break;
    }
    ASSERT_TRUE(revealed) << app->take_stderr();
    ASSERT_TRUE(settle.has_value()) << "the loading window never closed";

    const auto first_paint = std::ranges::find_if(colours, [](unsigned long c) { return c != 0; });
    ASSERT_NE(first_paint, colours.end()) << seen;
    // The loading page's blue-violet gradient at its first paint, ...
    const unsigned red = (*first_paint >> 16) & 0xff;
    const unsigned blue = *first_paint & 0xff;
    EXPECT_GT(blue, 200u) << seen;
    EXPECT_LT(red, 160u) << seen;
    // ... never black after it, ...
    EXPECT_EQ(std::find(first_paint, colours.end(), 0ul), colours.end()) << seen;
    // ... and the main page's card at the end.
    EXPECT_EQ(colours.back(), 0xffffffu) << seen;
    // Beside the loading window: nothing, then the main page's background from its first frame.
    EXPECT_EQ(beside, (std::vector<unsigned long>{0x000000, 0xeef1f8}));

    ::kill(app->pid(), SIGTERM);  // the app alone: a WebKit helper it is starting is its own to end
    EXPECT_EQ(app->wait(30s), std::optional<int>(0));
}

// The loading page starts beside the store's migrations, not after them: while another connection
// holds the store, the page's white title (which the native placeholder does not have) paints below
// the logo and start-up still waits for the store. Once the store is free start-up goes on, and the
// main window's page, due since the loading page reported, loads and reveals main itself.
TEST_F(InstanceGuiTest, TheLoadingPagePaintsWhileTheStoreIsStillOpening) {
    std::filesystem::create_directories(temp_ / "data" / "db");
    auto holder = db::Connection::open(temp_ / "data" / "db" / "database.sqlite");
    ASSERT_TRUE(holder.has_value()) << holder.error();
    ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE; CREATE TABLE held (x INTEGER);").has_value());

    auto app = core::Child::spawn(launch());
    ASSERT_TRUE(app.has_value()) << app.error();
    XClient x(xvfb_.display());
    ASSERT_TRUE(x.open());
    // The loading window is 900 x 700 in the middle of 1600 x 1000; its title sits below the middle.
    const bool painted = poll_until([&] { return x.any_pixel(650, 500, 300, 110, near_white); }, 25s);
    const std::string log_then = testkit::read_file(logs() / "startup.log");
    ASSERT_TRUE(holder->execute_batch("ROLLBACK;").has_value());
    EXPECT_TRUE(painted) << "the loading page did not paint while the store was held";
    EXPECT_EQ(log_then.find("stage: migrations done"), std::string::npos) << log_then;

    std::vector<std::string> printed;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        auto line = app->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!line || !*line) break;
        printed.push_back(**line);
        shown = printed.back().find("Main window shown successfully with adaptive size") != std::string::npos;
    }
    ASSERT_TRUE(shown) << app->take_stderr();
    EXPECT_EQ(std::ranges::count_if(printed, [](const std::string& l) { return l.find("FALLBACK") != std::string::npos; }), 0)
        << "main was revealed by the fallback, not by its page";
    EXPECT_EQ(std::ranges::count_if(printed, [](const std::string& l) { return l.find("Timeout waiting for splash") != std::string::npos; }), 0);

    app->kill(SIGTERM);
    EXPECT_EQ(app->wait(30s), std::optional<int>(0));
}

}  // namespace
