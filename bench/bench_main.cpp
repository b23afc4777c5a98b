// The main of every benchmark binary (see bench_main.h): Google Benchmark's console output, then
// one line per figure with its ratio to its anchor.
#include "bench_main.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

namespace bench {
namespace {

// Only names are kept; they are looked up when the ratios are printed, so a pair can be registered
// before either side has run.
struct Anchoring {
    std::string figure;
    std::string anchor;
};

// A static inside a function, because DZ_BENCH_ANCHOR calls in while other files' statics are
// being initialised, when a list at namespace scope might not exist yet.
std::vector<Anchoring>& anchorings() {
    static std::vector<Anchoring> list;
    return list;
}

// Figures that are not times: their values and unit.
struct Values {
    std::vector<double> values;
    std::string unit;
};

std::map<std::string, Values>& recorded_values() {
    static std::map<std::string, Values> values;
    return values;
}

std::vector<std::function<void()>>& teardowns() {
    static std::vector<std::function<void()>> list;
    return list;
}

// Prints what the console reporter prints and keeps each benchmark's wall time per iteration, in
// seconds (the median when --benchmark_repetitions asks for several runs: of an even number, the
// mean of the two middle ones).
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    // Colours only for a terminal, so that a saved log stays plain text.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates such as the mean; taking those
            // in would distort the median computed here.
            if (run.run_type != Run::RT_Iteration) continue;
            // The bare function name, without suffixes such as "/real_time", so it matches the
            // name DZ_BENCH_ANCHOR turns into a string.
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) {
                skipped_[name] = run.error_message;
                continue;
            }
            // The adjusted time is per iteration in the benchmark's own unit; the multiplier is
            // units per second, so 12 ms becomes 12 / 1000 = 0.012 s and benchmarks in different
            // units can be compared.
            seconds_[name].push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() {
        if (anchorings().empty()) return;
        std::printf("\nRatios to anchors (wall time per iteration, measured in this run):\n");
        for (const Anchoring& pair : anchorings()) {
            const std::optional<double> figure = median(pair.figure);
            const std::optional<double> anchor = median(pair.anchor);
            // A zero anchor is turned away along with a missing one, so the division below is
            // always defined.
            if (!figure || !anchor || *anchor <= 0) {
                std::printf("ratio %-40s  n/a  (%s)\n", pair.figure.c_str(), why_missing(pair).c_str());
                continue;
            }
            std::printf("ratio %-40s %8.2f x %-36s (%s / %s)\n", pair.figure.c_str(), *figure / *anchor,
                        pair.anchor.c_str(), shown(pair.figure, *figure).c_str(), shown(pair.anchor, *anchor).c_str());
        }
        std::fflush(stdout);
    }

private:
    std::optional<double> median(const std::string& name) {
        std::vector<double>* values = nullptr;
        if (auto found = seconds_.find(name); found != seconds_.end()) values = &found->second;
        // Measured times win; a recorded value is used only when no benchmark of that name was
        // timed.
        if (auto found = recorded_values().find(name); values == nullptr && found != recorded_values().end()) {
            values = &found->second.values;
        }
        if (values == nullptr || values->empty()) return std::nullopt;
        std::ranges::sort(*values);
        const size_t middle = values->size() / 2;
        // Of 1, 2, 3 and 4 the middle index is 2, so the answer is (2 + 3) / 2 = 2.5.
        if (values->size() % 2 == 0) return ((*values)[middle - 1] + (*values)[middle]) / 2;
        return (*values)[middle];
    }

    std::string why_missing(const Anchoring& pair) const {
        // The figure is asked first, so its message is the one shown when both were skipped.
        for (const std::string* name : {&pair.figure, &pair.anchor}) {
            if (auto it = skipped_.find(*name); it != skipped_.end()) return *name + " skipped: " + it->second;
        }
        return "not run";
    }

    std::string shown(const std::string& name, double value) const {
        if (seconds_.contains(name)) return shown(value);
        const auto found = recorded_values().find(name);
        return fmt::format("{:.4g} {}", value, found != recorded_values().end() ? found->second.unit : "");
    }

    static std::string shown(double seconds) {
        // The largest unit that gives at least 1 is chosen: 0.0025 s is shown as "2.5 ms".
        if (seconds >= 1) return fmt::format("{:.3g} s", seconds);
        if (seconds >= 1e-3) return fmt::format("{:.3g} ms", seconds * 1e3);
        if (seconds >= 1e-6) return fmt::format("{:.3g} us", seconds * 1e6);
        return fmt::format("{:.3g} ns", seconds * 1e9);
    }

    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, std::string> skipped_;
};

}  // namespace

bool compare_to_anchor(std::string_view figure, std::string_view anchor) {
    anchorings().push_back({std::string(figure), std::string(anchor)});
    return true;
}

void record_value(std::string_view name, double value, std::string_view unit) {
    Values& values = recorded_values()[std::string(name)];
    values.values.push_back(value);
    // One unit per name: the latest call's unit is shown for all its values.
    values.unit = unit;
}

void at_finish(std::function<void()> teardown) { teardowns().push_back(std::move(teardown)); }

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dozezaviv-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, which
    // afterwards holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temp folder in " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form does not throw for a file that cannot be removed, as a destructor must
    // not; the error is ignored.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& teardowns = bench::teardowns();
    // Runs backwards, so what was set up later, and may lean on earlier things, goes first. A
    // teardown must not call at_finish, since growing the list would invalidate these iterators.
    for (auto it = teardowns.rbegin(); it != teardowns.rend(); ++it) (*it)();
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
