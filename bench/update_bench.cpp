// The update download of a 100 MB package through perform_update (the backup of a small data
// folder, the manifest, the streamed download, the minisign check of the package) beside `curl -o`
// of the same file from the same loopback host; and checking the package's signature beside
// `minisign -V`; and the staged swap of a 200 MB installed root (copy beside it, the root aside,
// the copy in, the old one deleted) beside `cp -a` of the same root.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench_app.h"
#include "bench_main.h"
#include "core/minisign.h"
#include "core/process.h"
#include "fakes/update_host.h"
#include "handlers/update/helper_scripts.h"
#include "handlers/update/install_roads.h"
#include "main/headless_app.h"

namespace {

namespace fs = std::filesystem;

const std::string kPackage = "DozezaViv_9.0.0.tar.gz";

// The files host, the package, its key and signature: made once for the binary.
struct Fixture {
    // The process id in the name keeps two runs at the same time out of each other's files.
    fs::path folder = fs::temp_directory_path() / ("dz-update-bench-" + std::to_string(::getpid()));
    testkit::FakeUpdateHost host;
    std::string signature;
    std::string public_key;

    // Each step feeds the next: the package must be written and closed before it can be signed,
    // and the manifest carries the finished signature. The key and signature are kept both as
    // strings, for the in-process check and the updater, and as files, for the minisign program.
    Fixture() {
        fs::create_directories(folder);
        std::string bytes(100u << 20, '\0');
        // Fills the package with a fixed, varied pattern, the same on every run: bits 24 to 31 of
        // the product become the byte, so i = 1 gives 158 and i = 2 gives 60.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
        {
            std::FILE* out = std::fopen((folder / kPackage).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        const testkit::MinisignKeys keys(folder / "keys");
        signature = keys.sign(folder / kPackage);
        public_key = keys.public_key();
        std::FILE* sig = std::fopen((folder / (kPackage + ".minisig")).c_str(), "wb");
        std::fwrite(signature.data(), 1, signature.size(), sig);
        std::fclose(sig);
        std::FILE* pub = std::fopen((folder / "update.pub").c_str(), "wb");
        std::fwrite(public_key.data(), 1, public_key.size(), pub);
        std::fclose(pub);
        host.put_file("/" + kPackage, bytes);
        // The join adds no slash while the file is registered under "/" + kPackage, so base_url()
        // has to end in one for the manifest's link to match.
        host.put_manifest("linux_latest.json", testkit::release_manifest("9.0.0", host.base_url() + kPackage, signature));
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Built on the first call, which each benchmark makes before its loop, so making and signing the
// package is never timed.
Fixture& fixture() {
    static Fixture made;
    return made;
}

// Runs one program to its end within two minutes; starting the process is part of the measured
// time. A nonzero exit reports the program's stderr, a failed run the error of run_process.
void run(benchmark::State& state, const std::vector<std::string>& argv) {
    core::ProcessSpec spec;
    spec.argv = argv;
    const core::Result<core::ProcessOutput> ran = core::run_process(spec, std::chrono::minutes(2));
    if (!ran || ran->exit_code != 0) state.SkipWithError(ran ? ran->err.c_str() : ran.error().c_str());
}

void BM_PerformUpdate100MB(benchmark::State& state) {
    Fixture& files = fixture();
    // Points the updater at the fixture's host and at the key that signed the package. The fixture
    // has to exist first because the callback reads both from it.
    app::HeadlessApp& application = bench::headless_app([&](app::HeadlessApp&) {
        setenv("DOZEZAVIV_UPDATE_BASE_URL", files.host.base_url().c_str(), 1);
        setenv("DOZEZAVIV_UPDATE_PUBLIC_KEY", files.public_key.c_str(), 1);
    });
    for (auto _ : state) {
        const core::Result<core::Json> reply = application.invoke("perform_update", core::Json::object());
        // A reply alone is no success: a progress other than 100 ends the benchmark with the
        // reply's own message, which must be a string.
        if (!reply || (*reply)["progress"] != 100) {
            state.SkipWithError(reply ? (*reply)["message"].get<std::string>().c_str() : reply.error().c_str());
            break;
        }
    }
}
// Wall time, because CPU time would leave out waiting and work done in child processes. The count
// is fixed at 5, so the library does not search for one with downloads of this size.
BENCHMARK(BM_PerformUpdate100MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CurlDashO100MB(benchmark::State& state) {
    Fixture& files = fixture();
    for (auto _ : state) {
        // Every round writes to the same name, so the folder holds one copy at most.
        run(state, {"curl", "-s", "-o", (files.folder / "curl-copy").string(), files.host.base_url() + kPackage});
    }
}
BENCHMARK(BM_CurlDashO100MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VerifySignature100MB(benchmark::State& state) {
    Fixture& files = fixture();
    for (auto _ : state) {
        // Key and signature come from memory, but the package is read from its path, as minisign
        // does below.
        const auto checked = core::verify_minisign_file(files.folder / kPackage, files.public_key, files.signature);
        if (!checked) state.SkipWithError(checked.error().c_str());
    }
}
BENCHMARK(BM_VerifySignature100MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MinisignV100MB(benchmark::State& state) {
    Fixture& files = fixture();
    for (auto _ : state) {
        run(state, {"minisign", "-V", "-q", "-p", (files.folder / "update.pub").string(), "-m",
                    (files.folder / kPackage).string(), "-x", (files.folder / (kPackage + ".minisig")).string()});
    }
}
BENCHMARK(BM_MinisignV100MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A new root of 200 MB (twenty 10 MB files) and the installed root it replaces: made once.
struct SwapFixture {
    fs::path folder = fs::temp_directory_path() / ("dz-swap-bench-" + std::to_string(::getpid()));
    fs::path source = folder / "new-root";
    // The root sits one level down, so what the swap places beside it stays inside `folder` and
    // goes away with it.
    fs::path root = folder / "installed" / "dozezaviv";

    SwapFixture() {
        // Both trees get an empty marker and an empty program, made executable because fopen sets
        // no execute bit. Only `source` gets the twenty parts below, so the first swap replaces a
        // nearly empty root and later ones replace a full copy from the round before.
        for (const fs::path& made : {source, root}) {
            fs::create_directories(made / "bin");
            fs::create_directories((made / handlers::update::kInstallMarker).parent_path());
            std::FILE* marker = std::fopen((made / handlers::update::kInstallMarker).c_str(), "wb");
            std::fclose(marker);
            std::FILE* program = std::fopen((made / "bin" / "DozezaViv").c_str(), "wb");
            std::fclose(program);
            fs::permissions(made / "bin" / "DozezaViv", fs::perms::owner_all);
        }
        std::string bytes(10u << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
        for (int n = 0; n < 20; ++n) {
            std::FILE* out = std::fopen((source / ("part-" + std::to_string(n))).c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    ~SwapFixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

SwapFixture& swap_fixture() {
    static SwapFixture made;
    return made;
}

void BM_StagedSwap200MB(benchmark::State& state) {
    SwapFixture& files = swap_fixture();
    // The copy kind leaves `source` in place, so one job serves all rounds.
    const handlers::update::SwapJob job{"", handlers::update::StageKind::copy, files.source, files.root, {}, false};
    for (auto _ : state) {
        // Writing the helper is timed along with running it. Without a helper there is no argv to
        // run, so the loop ends here.
        const auto helper = handlers::update::write_swap_helper(job, handlers::update::HelperWaits{});
        if (!helper) {
            state.SkipWithError(helper.error().c_str());
            break;
        }
        run(state, helper->argv);
    }
}
BENCHMARK(BM_StagedSwap200MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CpA200MB(benchmark::State& state) {
    SwapFixture& files = swap_fixture();
    const fs::path copy = files.folder / "cp-copy";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ignored;
        // With the target already there, cp would put the tree inside it as cp-copy/new-root
        // instead of making cp-copy afresh. The removal is kept out of the timing.
        fs::remove_all(copy, ignored);
        state.ResumeTiming();
        run(state, {"cp", "-a", "--", files.source.string(), copy.string()});
    }
}
BENCHMARK(BM_CpA200MB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

DZ_BENCH_ANCHOR(BM_PerformUpdate100MB, BM_CurlDashO100MB);
DZ_BENCH_ANCHOR(BM_VerifySignature100MB, BM_MinisignV100MB);
DZ_BENCH_ANCHOR(BM_StagedSwap200MB, BM_CpA200MB);
