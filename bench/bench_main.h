// What every benchmark binary shares: its main (bench_main.cpp), which runs the binary's
// benchmarks with Google Benchmark and then prints each figure's wall time as a ratio to its
// anchor, a benchmark of the same binary measured in the same run; a way to name those anchors; a
// hook for tearing down what benchmarks set up lazily; figures that are not times; and a temp
// folder.
//
//   BENCHMARK(BM_Dispatch);
//   BENCHMARK(BM_ParseAndDumpJson);
//   DZ_BENCH_ANCHOR(BM_Dispatch, BM_ParseAndDumpJson);   // "BM_Dispatch = 3.1 x BM_ParseAndDumpJson"
//
// Benchmarks are not tests: nothing here fails on a figure.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace bench {

// Shows `figure`'s time as a ratio to `anchor`'s (both benchmark function names of this binary).
// Answers true, so that it can initialise a static at namespace scope.
bool compare_to_anchor(std::string_view figure, std::string_view anchor);

// A figure that is not a time (a memory size, say), one value per call, in `unit`. A name given
// here can be a figure or an anchor of DZ_BENCH_ANCHOR like a benchmark's; its median is used.
void record_value(std::string_view name, double value, std::string_view unit);

// Runs `teardown` after the last benchmark, before main returns (last registered, first run).
void at_finish(std::function<void()> teardown);

// A fresh folder under the system's temp folder, removed with everything in it when it goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace bench

#define DZ_BENCH_CONCAT_INNER(a, b) a##b
#define DZ_BENCH_CONCAT(a, b) DZ_BENCH_CONCAT_INNER(a, b)
#define DZ_BENCH_ANCHOR(figure, anchor)                                                     \
    [[maybe_unused]] static const bool DZ_BENCH_CONCAT(dz_bench_anchor_, __LINE__) = \
        ::bench::compare_to_anchor(#figure, #anchor)
