// The two local servers, started as the app starts them, with the fake servers in their place.
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.h"
#include "core/text.h"
#include "handlers/local_servers/llama_server.h"
#include "handlers/local_servers/sd_server.h"
#include "handlers/local_servers/server_process.h"
#include "kit/fake_program.h"
#include "platform/listening_processes.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "local_server_support.h"
#include "main/product_hooks.h"

namespace fs = std::filesystem;
namespace ls = handlers::local_servers;
using namespace local_servers_test;
using namespace std::chrono_literals;

namespace {

// Starts both servers through the app's commands, with fakes planted where the app looks for them,
// and checks answers, events, processes and the argument lists the fakes record. Environment
// variables steer both sides: some tell a fake how to behave, others shorten the app's probing, so
// they must be set before a start. The stop functions take no app, so a running server is state
// outside the fixture, and a child left over from one test would make the next start fail as
// already running. Members depend on each other in order: the record and model paths come from the
// app's temporary folder.
class LocalServers : public ::testing::Test {
protected:
    void SetUp() override {
        plant_fake("llama", app_.data_dir() / "server", "llama-server");
        plant_fake("sd", app_.data_dir() / "server-sd", "sd-server");
        std::ofstream(model_) << "model";
    }
    // Runs after a failed ASSERT too, so a test that breaks off early leaves no server behind. The
    // app and its temporary folder still exist at this point.
    void TearDown() override {
        ls::stop_llama_server_body();
        ls::stop_sd_server_body();
    }

    // `--flag` stands for a user's extra argument, so its place in the recorded line can be
    // checked.
    core::Result<core::Json> start_llama(int port) {
        return app_.invoke("start_llama_server", {{"modelPath", model_.string()}, {"host", "127.0.0.1"},
                                                  {"port", port}, {"ctxSize", 4096}, {"nGpuLayers", -1},
                                                  {"extraArgs", core::Json::array({"--flag"})}});
    }
    // Sends a complete set of arguments, then lets `extra` replace entries by key: `{"steps", 0}`
    // overrides the 20 while the rest stays.
    core::Result<core::Json> start_sd(int port, core::Json extra = core::Json::object()) {
        core::Json args{{"modelPath", model_.string()}, {"modelKind", "single"}, {"vaePath", ""}, {"clipLPath", ""},
                        {"clipGPath", ""}, {"t5xxlPath", ""}, {"llmPath", ""}, {"host", "127.0.0.1"},
                        {"port", port}, {"steps", 20}, {"cfgScale", 7.0}, {"samplingMethod", ""},
                        {"negativePrompt", ""}, {"threads", -1}, {"diffusionFa", false}, {"offloadToCpu", false},
                        {"extraArgs", core::Json::array()}};
        for (auto& [key, value] : extra.items()) args[key] = value;
        return app_.invoke("start_sd_server", args);
    }
    // Waits 0 ms, so an event must already be out when the start or stop has returned, and a check
    // that one is missing costs no time.
    bool emitted(const std::string& name) { return app_.shell().wait_for_emitted(name, 0ms).has_value(); }

    testkit::TestApp app_;
    fs::path record_ = app_.temp().path() / "runs.jsonl";
    fs::path model_ = app_.temp().path() / "m.gguf";
    // Must come after `record_`, since members are initialised in the order of their declaration.
    testkit::ScopedEnv record_env_{"FAKE_SERVER_RECORD", record_.string()};
    testkit::ScopedEnv interval_{"DOZEZAVIV_LOCAL_SERVER_PROBE_INTERVAL_MS", "20"};
};

TEST_F(LocalServers, StartsQueriesAndStopsTheLanguageModelServerWithItsProjector) {
    // No argument mentions the projector. The app finds it beside the model by name, `m.gguf` to
    // `m.mmproj.gguf`, and adds `--mmproj` itself.
    std::ofstream(app_.temp().path() / "m.mmproj.gguf") << "projector";
    const int port = free_port();
    auto started = start_llama(port);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["base_url"], "http://127.0.0.1:" + std::to_string(port) + "/v1");
    const int pid = (*started)["pid"].get<int>();
    EXPECT_TRUE(emitted("llama_server_started"));
    EXPECT_FALSE(emitted("llama_server_slow_start"));
    const auto runs = recorded_runs(record_);
    ASSERT_EQ(runs.size(), 1U);
    // The user's extra arguments come last, after everything the app adds.
    const std::vector<std::string> expected{"-m", model_.string(), "--host", "127.0.0.1", "--port",
                                            std::to_string(port), "-c", "4096", "-ngl", "-1", "--mmproj",
                                            (app_.temp().path() / "m.mmproj.gguf").string(), "--flag"};
    EXPECT_EQ(runs[0], expected);
    EXPECT_EQ(*app_.invoke("llama_server_status"),
              (core::Json{{"running", true}, {"base_url", (*started)["base_url"]}}));
    EXPECT_EQ(start_llama(port).error(), "llama server already running");

    ASSERT_TRUE(app_.invoke("stop_llama_server"));
    EXPECT_TRUE(emitted("llama_server_stopped"));
    // Nothing waits here, so the stop command may answer only once the process is gone.
    EXPECT_FALSE(testkit::process_exists(pid));
}

TEST_F(LocalServers, AServerExitingAtOnceReportsTheEndOfItsLog) {
    testkit::ScopedEnv mode("FAKE_SERVER_MODE", "exit");
    testkit::ScopedEnv bytes("FAKE_SERVER_LOG_BYTES", "5000");
    auto started = start_llama(free_port());
    ASSERT_FALSE(started);
    const std::string log = *core::read_text_file(app_.data_dir() / "llama-server.log");
    // The cut below needs at least 1200 bytes after trimming, because `substr` throws when its
    // start lies beyond the end.
    ASSERT_EQ(log.size(), 5000U);
    const std::string trimmed = std::string(core::trim_white_space(log));
    // The error carries the last 1200 bytes of the trimmed log. If trimming removed nothing from
    // the 5000, the quoted part would start at byte 3800.
    EXPECT_EQ(started.error(), "llama-server exited during startup:\n\n" + trimmed.substr(trimmed.size() - 1200));

    // `mode` is still in force, so this server exits as well. With an empty log the message gives
    // a hint instead. That the start is tried at all shows the failed one left nothing marked as
    // running.
    testkit::ScopedEnv empty("FAKE_SERVER_LOG_BYTES", "0");
    EXPECT_EQ(start_llama(free_port()).error(), "llama-server exited during startup (check model/RAM)");
}

TEST_F(LocalServers, TwoStartsAtOnceMakeOneChild) {
    // Keeps the winning start waiting for its server long enough for the other one to arrive
    // meanwhile.
    testkit::ScopedEnv ready("FAKE_SERVER_READY_MS", "300");
    const int port = free_port();
    auto first = std::async(std::launch::async, [&] { return start_llama(port); });
    auto second = std::async(std::launch::async, [&] { return start_llama(port); });
    auto a = first.get();
    auto b = second.get();
    // Either thread may win, so the test asks only that exactly one does, then takes the error
    // from the other.
    EXPECT_NE(a.has_value(), b.has_value());
    EXPECT_EQ((a ? b : a).error(), "llama server already running");
    // The loser must be turned away before it spawns anything: two recorded runs would mean a
    // second child had existed.
    EXPECT_EQ(recorded_runs(record_).size(), 1U);
}

TEST_F(LocalServers, NoChildRunsOnAfterQuit) {
    auto llama = start_llama(free_port());
    auto sd = start_sd(free_port());
    ASSERT_TRUE(llama && sd);
    // Uses the hooks the product itself is given rather than the stop commands, so a hook wired to
    // the wrong server would show up here.
    const app::OwnerHooks hooks = app::product_owner_hooks();
    hooks.stop_llama_server();
    hooks.stop_sd_server();
    EXPECT_FALSE(testkit::process_exists((*llama)["pid"].get<int>()));
    EXPECT_FALSE(testkit::process_exists((*sd)["pid"].get<int>()));
}

TEST_F(LocalServers, TheImageServerStartsWithItsCommandLineAndAnswersWhenAnyReplyComes) {
    const int port = free_port();
    // Shows what is left out: `steps` 0 gives no `--steps`, empty paths give no options, and
    // `clipLPath` is dropped although it is set, because the kind `single` doesn't pass it on.
    auto started = start_sd(port, {{"vaePath", "/v.safetensors"}, {"clipLPath", "/c.safetensors"},
                                   {"cfgScale", 4.5}, {"steps", 0}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["base_url"], "http://127.0.0.1:" + std::to_string(port) + "/v1");
    const std::vector<std::string> expected{"-l", "127.0.0.1", "--listen-port", std::to_string(port), "-t", "-1",
                                            "-v", "-m", model_.string(), "--vae", "/v.safetensors",
                                            "--cfg-scale", "4.5"};
    EXPECT_EQ(recorded_runs(record_).at(0), expected);
    EXPECT_TRUE(emitted("sd_server_started"));
    EXPECT_EQ((*app_.invoke("sd_server_status"))["running"], true);
    EXPECT_EQ(start_sd(port).error(), "sd server already running");
}

TEST_F(LocalServers, AnImageServerExitingFallsBackToTheCpuOnce) {
    // This fake exits unless its command line asks for the CPU, so the first run dies and the
    // second stays up.
    testkit::ScopedEnv mode("FAKE_SERVER_MODE", "exit-unless-cpu");
    auto started = start_sd(free_port());
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(emitted("sd_server_cpu_fallback"));
    const auto runs = recorded_runs(record_);
    // Exactly two runs: one as asked for, one on the CPU.
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_NE(runs[0].back(), "cpu");
    EXPECT_EQ(std::vector<std::string>(runs[1].end() - 2, runs[1].end()), (std::vector<std::string>{"--backend", "cpu"}));

    // The server of the first half is still running and would make the next start fail as already
    // running.
    ls::stop_sd_server_body();
    // Now the CPU run exits too, and the error has to say that both attempts failed.
    testkit::ScopedEnv always("FAKE_SERVER_MODE", "exit");
    EXPECT_EQ(start_sd(free_port()).error(),
              "sd-server exited during startup, even on CPU (check model / free RAM / free disk)");
}

TEST_F(LocalServers, ServersNeverReadyAreReportedSlowAndKeepRunning) {
    testkit::ScopedEnv mode("FAKE_SERVER_MODE", "never");
    // Three probes at the fixture's interval of 20 ms pause for about 60 ms in all, so the slow
    // path is reached quickly.
    testkit::ScopedEnv llama_probes("DOZEZAVIV_LLAMA_SERVER_PROBES", "3");
    testkit::ScopedEnv sd_probes("DOZEZAVIV_SD_SERVER_PROBES", "3");
    // A server that isn't ready in time still counts as started; the event is the only sign of the
    // delay.
    ASSERT_TRUE(start_llama(free_port()));
    EXPECT_TRUE(emitted("llama_server_slow_start"));
    auto sd = start_sd(free_port());
    ASSERT_TRUE(sd);
    EXPECT_TRUE(emitted("sd_server_slow_start"));
    // The CPU fallback answers an exit, not slowness. A second run here would replace a server
    // that may only be loading its model.
    EXPECT_FALSE(emitted("sd_server_cpu_fallback"));
    EXPECT_TRUE(testkit::process_exists((*sd)["pid"].get<int>()));
}

TEST_F(LocalServers, AFloodingServerRunsOn) {
    testkit::ScopedEnv mode("FAKE_SERVER_MODE", "flood");
    auto started = start_sd(free_port());
    ASSERT_TRUE(started);
    // 8,388,608 bytes are 8 MiB. The child can only write that much if its output keeps being
    // taken up; a full pipe would block it. `file_size` throws for a missing file, so the log must
    // exist once the start has answered.
    ASSERT_TRUE(testkit::poll_until([&] { return fs::file_size(app_.data_dir() / "image" / "sd-server.log") >= 8'388'608; }));
    EXPECT_EQ((*app_.invoke("sd_server_status"))["running"], true);
}

TEST_F(LocalServers, OnlyAStrayProgramOfTheServersNameIsEnded) {
    const fs::path folder = app_.temp().path() / "stray";
    const int port = free_port();
    const int other_port = free_port();
    // Both children are the same fake and differ only in port and link name, so the name alone
    // must decide which one is ended.
    auto stray = core::Child::spawn({.argv = {plant_fake("sd", folder, "sd-server").string(), "--listen-port",
                                              std::to_string(port)}});
    auto other = core::Child::spawn({.argv = {plant_fake("sd", folder, "other-server").string(), "--listen-port",
                                              std::to_string(other_port)}});
    ASSERT_TRUE(stray && other);
    // The search goes by listening port, so both must be listening first. Otherwise the 0 below
    // could just mean that nothing was found.
    ASSERT_TRUE(testkit::poll_until([&] {
        return !platform::find_listening_processes(port).empty() &&
               !platform::find_listening_processes(other_port).empty();
    }));
    EXPECT_EQ(ls::stop_stray_servers(other_port, "sd-server", std::nullopt), 0U);
    EXPECT_EQ(ls::stop_stray_servers(port, "sd-server", std::nullopt), 1U);
    EXPECT_TRUE(stray->wait(10s).has_value());
    // An empty result means the child hasn't exited, so the program of another name was left
    // alone.
    EXPECT_FALSE(other->try_wait().has_value());
}

TEST_F(LocalServers, TheImageServerLogIsReadFromItsEndAtACharacterBoundary) {
    fs::create_directories(app_.data_dir() / "image");
    // A line has 8 bytes, as `é` takes two in UTF-8, so 2500 lines make exactly 20,000. The final
    // line break is then replaced by `x`.
    std::string log;
    while (log.size() < 20'000) log += "é-line\n";
    log.resize(20'000);
    std::ofstream(app_.data_dir() / "image" / "sd-server.log") << log.substr(0, 19'999) << "x";
    auto answer = app_.invoke("read_sd_server_log");
    ASSERT_TRUE(answer);
    const std::string text = answer->get<std::string>();
    // At most the last 8000 bytes are returned. A cut inside the two-byte `é` drops its second
    // byte as well, which leaves 7999.
    EXPECT_LE(text.size(), 8000U);
    EXPECT_GE(text.size(), 7999U);
    EXPECT_TRUE(std::string_view(log.substr(0, 19'999) + "x").ends_with(text));
    // UTF-8 continuation bytes have the form 10xxxxxx. For `é`, C3 A9, the mask gives C0 for the
    // first byte, which passes, and 80 for the second, which would fail.
    EXPECT_NE(static_cast<unsigned char>(text[0]) & 0xC0, 0x80);
}

TEST(LocalServerConstants, MemoryIsWholeGibibytesAndBackendsAreTheCpu) {
    // 16 × 1,073,741,824 bytes is exactly 16; one byte less rounds down to 15.
    EXPECT_EQ(ls::whole_gibibytes(17'179'869'184ULL), 16U);
    EXPECT_EQ(ls::whole_gibibytes(17'179'869'183ULL), 15U);
    testkit::TestApp app;
    ls::set_memory_source([] { return std::optional<std::uint64_t>(17'179'869'184ULL); });
    EXPECT_EQ(*app.invoke("get_system_ram_gb"), 16);
    // An unknown amount of memory is answered as 0, not as an error.
    ls::set_memory_source([] { return std::optional<std::uint64_t>(); });
    EXPECT_EQ(*app.invoke("get_system_ram_gb"), 0);
    for (const char* name : {"get_llama_backend_info", "get_sd_backend_info"}) {
        // Comparing the dumped text checks key order too: `backend` must come before `available`,
        // which a JSON type that sorts its keys wouldn't give.
        EXPECT_EQ(app.invoke(name)->dump(), R"({"backend":"cpu","available":["cpu"]})");
    }
    for (const char* name : {"download_llama_cuda_backend", "download_sd_cuda_backend"}) {
        EXPECT_EQ(app.invoke(name).error(), "The CUDA backend is only available on Windows.");
    }
}

// Checks the argument builder without starting a process. `flux` begins as a copy of `single`, so
// both carry the same VAE and clip paths and the differences in the output come from the kind and
// the fields changed below.
TEST(LocalServerCommandLines, FollowTheModelKind) {
    ls::SdStart single{.model_path = "/m.gguf", .model_kind = "single", .vae_path = "/v", .clip_l_path = "/c",
                       .host = "h", .port = 1, .steps = 0, .cfg_scale = 7.0F, .threads = -1};
    ls::SdStart flux = single;
    flux.model_kind = "flux";
    flux.t5xxl_path = "/t";
    flux.steps = 4;
    // Zero means not set: `--cfg-scale` is left out, just as `--steps` is for `single`.
    flux.cfg_scale = 0.0F;
    flux.diffusion_fa = true;
    flux.extra_args = {"--x"};
    const std::vector<std::string> common{"-l", "h", "--listen-port", "1", "-t", "-1", "-v"};
    struct Case {
        ls::SdStart start;
        bool cpu;
        std::vector<std::string> tail;
    } cases[] = {
        {single, false, {"-m", "/m.gguf", "--vae", "/v", "--cfg-scale", "7"}},
        {flux, true, {"--diffusion-model", "/m.gguf", "--vae", "/v", "--clip_l", "/c", "--t5xxl", "/t", "--steps",
                      "4", "--diffusion-fa", "--x", "--backend", "cpu"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = common;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(ls::sd_server_arguments(c.start, c.cpu), expected);
    }
    EXPECT_EQ(ls::shortest_float_text(4.5F), "4.5");
    // A plus sign before the port is accepted and the path after it is dropped.
    EXPECT_EQ(ls::split_base_url_host_port("http://127.0.0.1:+8080/v1"), (std::pair<std::string, uint16_t>{"127.0.0.1", 8080}));
    // 65536 is one more than a 16-bit port can hold and must be refused, not wrapped round to 0.
    EXPECT_FALSE(ls::split_base_url_host_port("http://h:65536/v1"));
    // Without a scheme there is no result, even though host and port could be told apart.
    EXPECT_FALSE(ls::split_base_url_host_port("h:80"));
}

}  // namespace
