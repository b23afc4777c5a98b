// The image server `sd-server`, run as a child from the folder `server-sd` of the install folders
// (server_process.h), its output in `image/sd-server.log` of the data folder.
//
// Commands (arguments; answer; errors):
//   start_sd_server (modelPath, modelKind, vaePath, clipLPath, clipGPath, t5xxlPath, llmPath,
//     uncondDiffusionPath?, host, port, steps, cfgScale, samplingMethod, negativePrompt, threads,
//     diffusionFa, offloadToCpu, backend?, extraArgs); {base_url, pid}. Errors: "sd server already
//     running", "no model selected", "model not found: <path>", "cannot resolve `server-sd` dir",
//     "server binary missing: <path>", "failed to spawn sd-server: <why>", "sd-server exited
//     during startup, even on CPU (check model / free RAM / free disk)". Any HTTP answer of the
//     capabilities route is ready; a server that exits before it falls back once to the CPU
//     ("sd_server_cpu_fallback" {base_url}); one never ready gets "sd_server_slow_start"
//     {base_url}; every success sends "sd_server_started" {base_url, pid}. Before the first spawn
//     this user's processes named exactly "sd-server" listening on the port are ended.
//   stop_sd_server (); null; event "sd_server_stopped" {}.
//   sd_server_status (); {running, base_url}. read_sd_server_log (); the last 8,000 bytes.
//   get_sd_backend_info (); {"backend":"cpu","available":["cpu"]}. get_system_ram_gb (); whole GiB.
//   sd_cuda_status (); all false. download_sd_cuda_backend (tag?); always fails.
//   remove_sd_cuda_backend (); null; "app data dir missing".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::local_servers {

struct SdStart {
    std::string model_path{};
    std::string model_kind{};
    std::string vae_path{};
    std::string clip_l_path{};
    std::string clip_g_path{};
    std::string t5xxl_path{};
    std::string llm_path{};
    std::string uncond_diffusion_path{};
    std::string host{};
    uint16_t port = 0;
    int32_t steps = 0;
    float cfg_scale = 0;
    std::string sampling_method{};
    std::string negative_prompt{};
    int32_t threads = -1;
    bool diffusion_fa = false;
    bool offload_to_cpu = false;
    std::optional<std::string> backend{};
    std::vector<std::string> extra_args{};
};

// The command line after the program ("--backend cpu" added last on the CPU).
std::vector<std::string> sd_server_arguments(const SdStart& start, bool cpu);
// 7.0 as "7", 4.5 as "4.5": the shortest text that reads back as the same float.
std::string shortest_float_text(float value);

core::Result<core::Json> start_sd_server_body(const SdStart& start, platform::AppHandle app);
core::Result<core::Json> start_sd_server(std::string modelPath, std::string modelKind, std::string vaePath,
                                         std::string clipLPath, std::string clipGPath, std::string t5xxlPath,
                                         std::string llmPath, std::optional<std::string> uncondDiffusionPath,
                                         std::string host, uint16_t port, int32_t steps, float cfgScale,
                                         std::string samplingMethod, std::string negativePrompt, int32_t threads,
                                         bool diffusionFa, bool offloadToCpu, std::optional<std::string> backend,
                                         std::vector<std::string> extraArgs, platform::AppHandle app);
void stop_sd_server_body();
void stop_sd_server(platform::AppHandle app);
core::Result<core::Json> sd_server_status();
core::Result<std::string> read_sd_server_log(platform::AppHandle app);
core::Json get_sd_backend_info();
// Whole gibibytes of `bytes`, rounded down.
std::uint64_t whole_gibibytes(std::uint64_t bytes);
// The machine's memory by sysinfo(2); replaceable for tests (nothing restores the real one).
void set_memory_source(std::function<std::optional<std::uint64_t>()> source);
std::uint64_t get_system_ram_gb();
core::Json sd_cuda_status();
core::Result<void> download_sd_cuda_backend(std::optional<std::string> tag);
core::Result<void> remove_sd_cuda_backend(platform::AppHandle app);

}  // namespace handlers::local_servers
