// run_with_progress over a runner writing 100,000 progress lines to standard output and 100,000
// bar redraws to standard error, beside reading the same bytes from the two pipes unparsed
// (core::run_process). The runner replays two prepared files with cat, so both sides read
// exactly the same bytes from the same kind of child.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_main.h"
#include "core/process.h"
#include "handlers/cad_local/runner.h"

namespace {

namespace fs = std::filesystem;

// Writes both streams to files once and describes the child that replays them. The files must
// outlast every run of the runner, so they are removed only when the fixture is destroyed.
struct Fixture {
    fs::path folder = fs::temp_directory_path() / ("dz-cad-local-bench-" + std::to_string(::getpid()));
    core::ProcessSpec runner;

    Fixture() {
        fs::create_directories(folder);
        std::string out;
        std::string err;
        // The percentage runs from 0 to 100 and starts again: i = 100 gives 100, i = 101 gives 0,
        // and the last line, i = 99,999, gives 9.
        for (int i = 0; i < 100'000; ++i) {
            out += "PROGRESS " + std::to_string(i % 101) + " Building the shape (about a minute)\n";
            // Each redraw ends in a carriage return and the text holds no newline, so a reader
            // that splits on newlines alone would see one enormous line.
            err += "Diffusion Sampling:: " + std::to_string(i % 101) + "%|#####     | 2/5 [00:01<00:01, 1.5it/s]\r";
        }
        write(folder / "out.txt", out);
        write(folder / "err.txt", err);
        // After -c and the script, the shell numbers its arguments from $0, so $0 is out.txt and
        // $1 is err.txt. The first cat runs in the background so that both pipes fill at once, and
        // wait keeps the shell alive until it has finished.
        runner.argv = {"/bin/sh", "-c", "cat \"$0\" & cat \"$1\" >&2; wait", (folder / "out.txt").string(),
                       (folder / "err.txt").string()};
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    static void write(const fs::path& path, const std::string& bytes) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
};

Fixture& fixture() {
    static Fixture made;
    return made;
}

void BM_RunWithProgress100kLinesAndBars(benchmark::State& state) {
    const Fixture& files = fixture();
    // Atomic, so the callback may count from whichever thread calls it.
    std::atomic<std::uint64_t> events{0};
    for (auto _ : state) {
        const auto outcome = handlers::cad_local::run_with_progress(
            files.runner, 1, "Photo to 3D", [&](std::uint32_t, const std::string&) { ++events; });
        if (outcome.error) state.SkipWithError(outcome.error->c_str());
    }
    // The count runs over all iterations, so it is divided to give events per run: 300 events in 3
    // iterations show as 100.
    state.counters["events"] = static_cast<double>(events.load()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RunWithProgress100kLinesAndBars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSameBytesUnparsed(benchmark::State& state) {
    const Fixture& files = fixture();
    for (auto _ : state) {
        const auto ran = core::run_process(files.runner, std::chrono::minutes(2));
        if (!ran || ran->exit_code != 0) state.SkipWithError("runner failed");
        benchmark::DoNotOptimize(ran);
    }
}
BENCHMARK(BM_ReadSameBytesUnparsed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

DZ_BENCH_ANCHOR(BM_RunWithProgress100kLinesAndBars, BM_ReadSameBytesUnparsed);
