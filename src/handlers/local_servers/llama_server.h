// The language-model server `llama-server`, run as a child from the folder `server` of the install
// folders (server_process.h), with its output in `llama-server.log` of the data folder.
//
// Commands (arguments; answer; errors):
//   start_llama_server (modelPath, host, port, ctxSize, nGpuLayers, backend?, extraArgs);
//     {base_url, pid}; "llama server already running", "no model selected", "model not found:
//     <path>", "cannot resolve `server` dir", "server binary missing: <path>", "failed to spawn
//     llama-server: <why>", "llama-server exited during startup:\n\n<log end>" or
//     "llama-server exited during startup (check model/RAM)". Events "llama_server_slow_start"
//     {base_url} and "llama_server_started" {base_url, pid}.
//   stop_llama_server (); null; event "llama_server_stopped" {}. With no child of ours, a stray
//     llama-server of this user listening on the remembered port (8080) is ended.
//   llama_server_status (); {running, base_url}.
//   get_llama_backend_info (); {"backend":"cpu","available":["cpu"]}.
//   llama_cuda_status (); all false. download_llama_cuda_backend (tag?); always fails.
//   remove_llama_cuda_backend (); null; "app data dir missing".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::local_servers {

inline constexpr const char* kCudaOnlyOnWindows = "The CUDA backend is only available on Windows.";

// host and port of "scheme://host:port/…", or nothing.
std::optional<std::pair<std::string, uint16_t>> split_base_url_host_port(std::string_view url);

// The command line after the program: -m, --host, --port, -c, -ngl, --mmproj when a projector is
// found beside the model, then the extra arguments.
std::vector<std::string> llama_server_arguments(const std::string& model, const std::string& host, uint16_t port,
                                                uint32_t ctx_size, int32_t gpu_layers,
                                                const std::vector<std::string>& extra_args);

core::Result<core::Json> start_llama_server(std::string modelPath, std::string host, uint16_t port, uint32_t ctxSize,
                                            int32_t nGpuLayers, std::optional<std::string> backend,
                                            std::vector<std::string> extraArgs, platform::AppHandle app);
// Stops our child (at quit too); never fails.
void stop_llama_server_body();
void stop_llama_server(platform::AppHandle app);
core::Result<core::Json> llama_server_status();
core::Json get_llama_backend_info();
core::Json llama_cuda_status();
core::Result<void> download_llama_cuda_backend(std::optional<std::string> tag);
core::Result<void> remove_llama_cuda_backend(platform::AppHandle app);

}  // namespace handlers::local_servers
