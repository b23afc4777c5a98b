// Starting the local language-model server through its command (the server program found in the
// data folder, spawned in a process group of its own, its health address polled until it answers,
// the started event) beside spawning the same fake server program directly and polling its health
// address the same way. Each round stops the server outside the timed part, so a fixed number of
// rounds keeps the run short.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_app.h"
#include "bench_main.h"
#include "core/process.h"
#include "main/headless_app.h"
#include "net/http_client.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPollInterval = std::chrono::milliseconds(5);

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// The binary's application with the fake server planted where the app looks for llama-server.
app::HeadlessApp& headless_app() {
    return bench::headless_app([](app::HeadlessApp& made) {
        const fs::path folder = made.data_dir() / "server";
        fs::create_directories(folder);
        std::error_code ignored;
        fs::create_symlink(DOZEZAVIV_BENCH_FAKE_LLAMA_SERVER, folder / "llama-server", ignored);
        std::ofstream(made.data_dir() / "model.gguf") << "model";
        setenv("DOZEZAVIV_LOCAL_SERVER_PROBE_INTERVAL_MS", "5", 1);
    });
}

void BM_StartLlamaServerToReady(benchmark::State& state) {
    app::HeadlessApp& application = headless_app();
    const std::string model = (application.data_dir() / "model.gguf").string();
    for (auto _ : state) {
        const int port = free_port();
        core::Result<core::Json> started =
            application.invoke("start_llama_server", {{"modelPath", model}, {"host", "127.0.0.1"}, {"port", port},
                                                      {"ctxSize", 4096}, {"nGpuLayers", -1},
                                                      {"extraArgs", core::Json::array()}});
        state.PauseTiming();
        if (!started) {
            state.SkipWithError(started.error().c_str());
            break;
        }
        (void)application.invoke("stop_llama_server", core::Json::object());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartLlamaServerToReady)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SpawnAndPollTheFakeDirectly(benchmark::State& state) {
    for (auto _ : state) {
        const int port = free_port();
        core::Result<core::Child> child = core::Child::spawn(core::ProcessSpec{
            .argv = {DOZEZAVIV_BENCH_FAKE_LLAMA_SERVER, "--host", "127.0.0.1", "--port", std::to_string(port)},
            .stderr_file = fs::path("/dev/null")});
        if (!child) {
            state.SkipWithError(child.error().c_str());
            break;
        }
        net::Request health{.url = "http://127.0.0.1:" + std::to_string(port) + "/health"};
        health.timeouts.connect = std::chrono::milliseconds(500);
        health.timeouts.total = std::chrono::seconds(5);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ready = false;
        while (!ready && !child->try_wait() && std::chrono::steady_clock::now() < give_up) {
            const auto answer = net::send(health);
            ready = answer && answer->status() == 200;
            if (!ready) std::this_thread::sleep_for(kPollInterval);
        }
        state.PauseTiming();
        child->kill(SIGKILL);
        (void)child->wait(std::chrono::seconds(5));
        if (!ready) {
            state.SkipWithError("the fake server never answered");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpawnAndPollTheFakeDirectly)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

DZ_BENCH_ANCHOR(BM_StartLlamaServerToReady, BM_SpawnAndPollTheFakeDirectly);
