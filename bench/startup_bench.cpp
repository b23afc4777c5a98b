// How soon DozezaViv shows something, and how much memory it holds once started, measured from
// exec on the display scripts/bench gives it, by reading the screen's pixels through Xlib every
// millisecond:
// - BM_SplashColours: until the loading window shows its colours (its native placeholder);
//   anchor BM_PlainWindowColours, a plain GTK window with WebKit linked;
// - BM_SplashPagePaint: until the loading page has painted (its white title text below the logo,
//   which the placeholder does not have); anchors BM_MinimalWebKitPagePaint, a minimal GTK +
//   WebKitGTK program painting one page (startup_anchor.cpp), and
//   BM_MinimalWebKitPagePaintAppPolicy, the same program with the app's rendering policy. Each
//   anchor page is watched for its own colour, which neither its empty window nor an unpainted
//   web view shows.
// - MainWindowTreePss: the proportional set size of the app and every process below it (the web
//   engine's), 5 s after the main window has shown; anchors the two page programs' trees 5 s after
//   their page painted.
//
// The programs are started in turn, round after round (the starting program moving on by one
// each round), so that a change of the machine's load falls on all of them alike; each figure is
// the median of its rounds. Each launch gets a fresh data folder (so the store is created and
// migrated), and is ended with SIGTERM once measured. DZ_BENCH_STARTUP_ROUNDS (default 10) and
// DZ_BENCH_MEMORY_ROUNDS (default 3) set the number of rounds; DZ_BENCH_APP times another build
// of the app (an older one, say) in place of this build's.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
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
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;
constexpr auto kSettle = 5s;  // from the window showing to the memory reading

int env_count(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

int timing_rounds() { return env_count("DZ_BENCH_STARTUP_ROUNDS", 10); }
int memory_rounds() { return env_count("DZ_BENCH_MEMORY_ROUNDS", 3); }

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
    bool any(int x, int y, int w, int h, bool (*test)(unsigned long)) {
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
// The anchor page's own blue (#2f5bea): GTK's empty window is grey and an unpainted web view white
// or black, so only the painted page shows it.
bool anchor_page_blue(unsigned long colour) {
    const auto near = [](unsigned long value, unsigned long want) { return value + 6 >= want && value <= want + 6; };
    return near((colour >> 16) & 0xff, 0x2f) && near((colour >> 8) & 0xff, 0x5b) && near(colour & 0xff, 0xea);
}

struct Watch {
    const char* figure;  // the benchmark this watch's times go to
    int dx, dy, w, h;    // the rectangle, relative to the screen's middle
    bool (*test)(unsigned long);
};

struct Program {
    std::vector<std::string> argv;
    std::vector<Watch> watches;
    const char* memory_figure = nullptr;  // the value its process tree's PSS goes to
    const char* shown_line = nullptr;     // for the app: the line it prints once its main window shows
};

// --- The process tree's memory ----------------------------------------------------------------

// Parent of every process, from /proc/<pid>/stat (the field after the command's closing bracket).
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent) out[static_cast<pid_t>(std::atoi(name.c_str()))] = parent;
    }
    return out;
}

// Sum of the Pss lines of /proc/<pid>/smaps_rollup over `root` and its descendants, in MB.
std::optional<double> tree_pss_mb(pid_t root) {
    const std::map<pid_t, pid_t> parent_of = parents();
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parent_of) {
            if (tree.contains(parent) && tree.insert(pid).second) grew = true;
        }
    }
    double kilobytes = 0;
    bool read_any = false;
    for (const pid_t pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("Pss:")) continue;
            kilobytes += std::atof(line.c_str() + 4);
            read_any = true;
            break;
        }
    }
    if (!read_any) return std::nullopt;
    return kilobytes / 1024.0;
}

// --- One launch -------------------------------------------------------------------------------

struct LaunchResult {
    std::vector<std::optional<double>> seconds;  // per watch
    std::optional<double> pss_mb;
};

bool wait_for_line(core::Child& child, const std::string& text, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!line || !*line) return false;
        if ((*line)->find(text) != std::string::npos) return true;
    }
    return false;
}

// Starts the program, times each of its watches and, when asked, reads its tree's memory, then
// ends it. An empty result slot means that it did not show within the patience.
LaunchResult launch(Screen& screen, const Program& program, bool read_memory) {
    LaunchResult result;
    result.seconds.resize(program.watches.size());
    const int cx = screen.width() / 2;
    const int cy = screen.height() / 2;
    const auto holds = [&](const Watch& watch) { return screen.any(cx + watch.dx, cy + watch.dy, watch.w, watch.h, watch.test); };
    // The previous run's windows may still be on their way out.
    const auto clear_by = Clock::now() + kPatience;
    while (std::ranges::any_of(program.watches, holds)) {
        if (Clock::now() > clear_by) {
            std::fprintf(stderr, "the screen did not clear\n");
            return result;
        }
        std::this_thread::sleep_for(5ms);
    }

    bench::TempFolder folder;
    core::ProcessSpec process;
    process.argv = program.argv;
    process.cwd = folder.path();
    process.env_set = {{"XDG_STATE_HOME", (folder.path() / "state").string()},
                        {"DOZEZAVIV_DATA_DIR", (folder.path() / "data").string()},
                        {"NO_AT_BRIDGE", "1"}};
    // The app's output is read only for the memory reading (it says when its main window shows).
    if (!(read_memory && program.shown_line != nullptr)) process.stdout_file = "/dev/null";
    process.stderr_file = "/dev/null";
    const auto started = Clock::now();
    auto child = core::Child::spawn(process);
    if (!child) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.argv[0].c_str(), child.error().c_str());
        return result;
    }
    size_t pending = program.watches.size();
    while (pending > 0 && Clock::now() - started < kPatience) {
        for (size_t i = 0; i < program.watches.size(); ++i) {
            if (result.seconds[i] || !holds(program.watches[i])) continue;
            result.seconds[i] = Seconds(Clock::now() - started).count();
            --pending;
        }
        std::this_thread::sleep_for(1ms);
    }
    if (pending > 0) std::fprintf(stderr, "%s showed nothing within a minute\n", program.argv[0].c_str());
    if (read_memory && pending == 0) {
        const bool shown = program.shown_line == nullptr || wait_for_line(*child, program.shown_line, Clock::now() + kPatience);
        if (shown) {
            std::this_thread::sleep_for(kSettle);
            result.pss_mb = tree_pss_mb(child->pid());
        } else {
            std::fprintf(stderr, "%s did not say \"%s\" within a minute\n", program.argv[0].c_str(), program.shown_line);
        }
    }
    child->kill(SIGTERM);
    if (!child->wait(30s)) {
        child->kill(SIGKILL);
        child->wait(30s);
    }
    return result;
}

// --- The rounds -------------------------------------------------------------------------------

std::string app_path() {
    const char* other = std::getenv("DZ_BENCH_APP");
    return other != nullptr && *other != '\0' ? other : DZ_BENCH_APP;
}

// The middle of the screen, in the loading window's gradient.
constexpr Watch kAppColours{"BM_SplashColours", -4, -4, 8, 8, not_black};
constexpr Watch kAnchorColours{"BM_PlainWindowColours", -4, -4, 8, 8, not_black};
// Below the loading window's logo: the page's white title.
constexpr Watch kAppPage{"BM_SplashPagePaint", -150, 0, 300, 110, near_white};
// Around the anchor page's white box: its blue.
constexpr Watch kAnchorPage{"BM_MinimalWebKitPagePaint", -150, -60, 300, 120, anchor_page_blue};
constexpr Watch kAnchorPageAppPolicy{"BM_MinimalWebKitPagePaintAppPolicy", -150, -60, 300, 120, anchor_page_blue};

std::vector<Program> programs() {
    return {
        {{DZ_BENCH_STARTUP_ANCHOR, "window"}, {kAnchorColours}},
        {{app_path()}, {kAppColours, kAppPage}, "MainWindowTreePss", "Main window shown successfully with adaptive size"},
        {{DZ_BENCH_STARTUP_ANCHOR, "page"}, {kAnchorPage}, "MinimalWebKitPageTreePss"},
        {{DZ_BENCH_STARTUP_ANCHOR, "page-app-policy"}, {kAnchorPageAppPolicy}, "MinimalWebKitPageAppPolicyTreePss"},
    };
}

// Every program once per round, starting one later each round; the times per figure, in launch
// order (a launch that showed nothing leaves its figure's list shorter).
struct Samples {
    std::map<std::string, std::vector<double>> seconds;
    std::map<std::string, size_t> next;  // the sample each figure reports next
    std::string failure;
};

Samples& timing_samples() {
    static Samples samples = [] {
        Samples out;
        Screen screen;
        if (!screen.open()) {
            out.failure = "cannot open the display";
            return out;
        }
        const std::vector<Program> all = programs();
        for (int round = 0; round < timing_rounds(); ++round) {
            for (size_t k = 0; k < all.size(); ++k) {
                const Program& program = all[(k + static_cast<size_t>(round)) % all.size()];
                const LaunchResult result = launch(screen, program, false);
                for (size_t i = 0; i < program.watches.size(); ++i) {
                    if (result.seconds[i]) out.seconds[program.watches[i].figure].push_back(*result.seconds[i]);
                }
            }
        }
        return out;
    }();
    return samples;
}

// One repetition reports one round's time of `figure`.
void replay(benchmark::State& state, const char* figure) {
    Samples& samples = timing_samples();
    const std::vector<double>& times = samples.seconds[figure];
    const size_t index = samples.next[figure]++;
    for (auto _ : state) {
        if (!samples.failure.empty()) {
            state.SkipWithError(samples.failure.c_str());
            return;
        }
        if (index >= times.size()) {
            state.SkipWithError("a launch showed nothing within a minute (see the lines above for why)");
            return;
        }
        state.SetIterationTime(times[index]);
    }
}

void BM_PlainWindowColours(benchmark::State& state) { replay(state, kAnchorColours.figure); }
void BM_SplashColours(benchmark::State& state) { replay(state, kAppColours.figure); }
void BM_MinimalWebKitPagePaint(benchmark::State& state) { replay(state, kAnchorPage.figure); }
void BM_MinimalWebKitPagePaintAppPolicy(benchmark::State& state) { replay(state, kAnchorPageAppPolicy.figure); }
void BM_SplashPagePaint(benchmark::State& state) { replay(state, kAppPage.figure); }

// The memory rounds: the app and the two page programs in turn; its time is the rounds' time. The
// medians in MB are its counters, and the values go to the ratios.
void BM_ProcessTreeMemory(benchmark::State& state) {
    for (auto _ : state) {
        Screen screen;
        if (!screen.open()) {
            state.SkipWithError("cannot open the display");
            return;
        }
        std::vector<Program> all = programs();
        std::erase_if(all, [](const Program& program) { return program.memory_figure == nullptr; });
        std::map<std::string, std::vector<double>> megabytes;
        const auto started = Clock::now();
        for (int round = 0; round < memory_rounds(); ++round) {
            for (size_t k = 0; k < all.size(); ++k) {
                const Program& program = all[(k + static_cast<size_t>(round)) % all.size()];
                const LaunchResult result = launch(screen, program, true);
                if (!result.pss_mb) continue;
                megabytes[program.memory_figure].push_back(*result.pss_mb);
                bench::record_value(program.memory_figure, *result.pss_mb, "MB");
            }
        }
        state.SetIterationTime(Seconds(Clock::now() - started).count());
        for (auto& [figure, values] : megabytes) {
            std::ranges::sort(values);
            const size_t middle = values.size() / 2;
            state.counters[figure] = values.size() % 2 == 0 ? (values[middle - 1] + values[middle]) / 2 : values[middle];
        }
    }
}

}  // namespace

BENCHMARK(BM_PlainWindowColours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(timing_rounds());
BENCHMARK(BM_SplashColours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(timing_rounds());
BENCHMARK(BM_MinimalWebKitPagePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(timing_rounds());
BENCHMARK(BM_MinimalWebKitPagePaintAppPolicy)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(timing_rounds());
BENCHMARK(BM_SplashPagePaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(timing_rounds());
BENCHMARK(BM_ProcessTreeMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
DZ_BENCH_ANCHOR(BM_SplashColours, BM_PlainWindowColours);
DZ_BENCH_ANCHOR(BM_SplashPagePaint, BM_MinimalWebKitPagePaint);
DZ_BENCH_ANCHOR(BM_SplashPagePaint, BM_MinimalWebKitPagePaintAppPolicy);
DZ_BENCH_ANCHOR(MainWindowTreePss, MinimalWebKitPageTreePss);
DZ_BENCH_ANCHOR(MainWindowTreePss, MinimalWebKitPageAppPolicyTreePss);
