// How soon DozezaViv shows something, measured from exec on the display scripts/bench gives it, by
// reading the screen's pixels through Xlib every millisecond:
// - BM_SplashColours: until the loading window shows its colours (its native placeholder);
//   anchor BM_PlainWindowColours, a plain GTK window with WebKit linked;
// - BM_SplashPagePaint: until the loading page has painted (its white title text below the logo,
//   which the placeholder does not have); anchor BM_MinimalWebKitPagePaint, a minimal GTK +
//   WebKitGTK program painting one page (startup_anchor.cpp).
// Each iteration starts the program with a fresh data folder (so the store is created and
// migrated), waits, then ends it with SIGTERM and waits for it to be gone.
#include <chrono>
#include <cstdio>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "core/process.h"

// Last: Xlib's short macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

// The screen and what it shows in a rectangle.
class Screen {
public:
    Screen() {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // The server may refuse a connection for a moment while clients come and go.
        const auto deadline = Clock::now() + 10s;
        while ((display_ = XOpenDisplay(nullptr)) == nullptr && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
    ~Screen() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool open() const { return display_ != nullptr; }
    int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
    int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

    // True when `test` holds for some pixel (0xRRGGBB) of the rectangle.
    bool any(int x, int y, int w, int h, const std::function<bool(unsigned long)>& test) {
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

private:
    Display* display_ = nullptr;
};

bool not_black(unsigned long colour) { return colour != 0; }
bool near_white(unsigned long colour) {
    return ((colour >> 16) & 0xff) > 200 && ((colour >> 8) & 0xff) > 200 && (colour & 0xff) > 200;
}

struct Watch {
    int dx, dy, w, h;  // the rectangle, relative to the screen's middle
    bool (*test)(unsigned long);
};

// Starts `argv`, answers the time until `watch` holds on screen (nothing on time-out), ends it.
std::optional<std::chrono::duration<double>> time_to_show(Screen& screen, const std::vector<std::string>& argv,
                                                          const Watch& watch) {
    if (!screen.open()) {
        std::fprintf(stderr, "cannot open the display\n");
        return std::nullopt;
    }
    const int cx = screen.width() / 2;
    const int cy = screen.height() / 2;
    // The previous run's windows may still be on their way out.
    const auto clear_by = Clock::now() + kPatience;
    while (screen.any(cx + watch.dx, cy + watch.dy, watch.w, watch.h, watch.test)) {
        if (Clock::now() > clear_by) {
            std::fprintf(stderr, "the screen did not clear\n");
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }

    bench::TempFolder folder;
    core::ProcessSpec launch;
    launch.argv = argv;
    launch.cwd = folder.path();
    launch.env_set = {{"XDG_STATE_HOME", (folder.path() / "state").string()},
                    {"DOZEZAVIV_DATA_DIR", (folder.path() / "data").string()},
                    {"NO_AT_BRIDGE", "1"}};
    launch.stdout_file = "/dev/null";
    launch.stderr_file = "/dev/null";
    const auto started = Clock::now();
    auto child = core::Child::spawn(launch);
    if (!child) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0].c_str(), child.error().c_str());
        return std::nullopt;
    }
    std::optional<std::chrono::duration<double>> shown;
    while (Clock::now() - started < kPatience) {
        if (screen.any(cx + watch.dx, cy + watch.dy, watch.w, watch.h, watch.test)) {
            shown = Clock::now() - started;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (!shown) std::fprintf(stderr, "%s showed nothing within a minute\n", argv[0].c_str());
    child->kill(SIGTERM);
    if (!child->wait(30s)) {
        child->kill(SIGKILL);
        child->wait(30s);
    }
    return shown;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv, const Watch& watch) {
    Screen screen;
    for (auto _ : state) {
        const auto shown = time_to_show(screen, argv, watch);
        if (!shown) {
            state.SkipWithError("nothing showed within a minute (see the line above for why)");
            return;
        }
        state.SetIterationTime(shown->count());
    }
}

const std::vector<std::string> kApp = {DZ_BENCH_APP};
const std::vector<std::string> kWindowAnchor = {DZ_BENCH_STARTUP_ANCHOR, "window"};
const std::vector<std::string> kPageAnchor = {DZ_BENCH_STARTUP_ANCHOR, "page"};

// The middle of the screen, in the loading window's gradient.
constexpr Watch kColours{-4, -4, 8, 8, not_black};
// Below the loading window's logo: the page's white title, the anchor page's white box.
constexpr Watch kPagePaint{-150, 0, 300, 110, near_white};

void BM_PlainWindowColours(benchmark::State& state) { measure(state, kWindowAnchor, kColours); }
void BM_SplashColours(benchmark::State& state) { measure(state, kApp, kColours); }
void BM_MinimalWebKitPagePaint(benchmark::State& state) { measure(state, kPageAnchor, kPagePaint); }
void BM_SplashPagePaint(benchmark::State& state) { measure(state, kApp, kPagePaint); }

}  // namespace

BENCHMARK(BM_PlainWindowColours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SplashColours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MinimalWebKitPagePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SplashPagePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
DZ_BENCH_ANCHOR(BM_SplashColours, BM_PlainWindowColours);
DZ_BENCH_ANCHOR(BM_SplashPagePaint, BM_MinimalWebKitPagePaint);
