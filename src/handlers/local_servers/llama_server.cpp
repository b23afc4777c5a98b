#include "handlers/local_servers/llama_server.h"

#include <charconv>
#include <fstream>
#include <thread>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/local_servers/model_folders.h"
#include "handlers/local_servers/server_configs.h"
#include "handlers/local_servers/server_process.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace handlers::local_servers {
namespace {

constexpr std::string_view kProgram = "llama-server";
constexpr std::size_t kLogTail = 1200;

// A TCP connection to host:port (the first address) within 300 ms.
bool port_answers(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return false;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    bool connected = false;
    if (fd >= 0) {
        int rc = connect(fd, found->ai_addr, found->ai_addrlen);
        if (rc == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiter{fd, POLLOUT, 0};
            if (poll(&waiter, 1, 300) == 1) {
                int error = 0;
                socklen_t size = sizeof(error);
                connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return connected;
}

bool probe_ready(const std::string& url) {
    net::Request request;
    request.url = url;
    request.timeouts.connect = std::chrono::milliseconds(500);
    request.timeouts.total = std::chrono::seconds(5);
    auto reply = net::send(request);
    return reply && reply->success();
}

}  // namespace

std::optional<std::pair<std::string, uint16_t>> split_base_url_host_port(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view port_text = rest.substr(colon + 1);
    if (port_text.starts_with('+')) port_text.remove_prefix(1);
    if (port_text.empty()) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    return std::pair{std::string(rest.substr(0, colon)), static_cast<uint16_t>(value)};
}

std::vector<std::string> llama_server_arguments(const std::string& model, const std::string& host, uint16_t port,
                                                uint32_t ctx_size, int32_t gpu_layers,
                                                const std::vector<std::string>& extra_args) {
    std::vector<std::string> args{"-m", model, "--host", host, "--port", std::to_string(port),
                                  "-c", std::to_string(ctx_size), "-ngl", std::to_string(gpu_layers)};
    const fs::path model_path(model);
    if (model_path.has_parent_path() && model_path.has_filename()) {
        if (auto projector = find_mmproj_for_model(model_path.parent_path(), model_path.filename().string())) {
            args.push_back("--mmproj");
            args.push_back(projector->string());
        }
    }
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
}

core::Result<core::Json> start_llama_server(std::string modelPath, std::string host, uint16_t port, uint32_t ctxSize,
                                            int32_t nGpuLayers, std::optional<std::string> /*backend*/,
                                            std::vector<std::string> extraArgs, platform::AppHandle app) {
    ServerSlot& slot = llama_server_state();
    if (!slot.reserve()) return std::unexpected("llama server already running");
    struct Release {
        ServerSlot& slot;
        bool armed = true;
        ~Release() {
            if (armed) slot.release();
        }
    } release{slot};

    if (core::trim_white_space(modelPath).empty()) return std::unexpected("no model selected");
    const auto data_dir_result = app.data_dir();
    const std::optional<fs::path> data_dir =
        data_dir_result ? std::optional<fs::path>(*data_dir_result) : std::nullopt;
    fs::path model(modelPath);
    std::error_code error;
    if (!fs::exists(model, error)) {
        if (!model.has_filename()) return std::unexpected("model not found: " + modelPath);
        if (!data_dir) return std::unexpected("Failed to get app data directory");
        auto folder = models_dir(*data_dir, ModelSide::Llm);
        if (!folder) return std::unexpected(folder.error());
        const fs::path in_folder = *folder / model.filename();
        if (!fs::exists(in_folder, error)) return std::unexpected("model not found: " + modelPath);
        model = in_folder;
    }
    auto folder = select_server_dir(server_dir_candidates(data_dir, "server"), "server", kProgram);
    if (!folder) return std::unexpected(folder.error());
    const fs::path program = *folder / kProgram;
    if (!fs::exists(program, error)) return std::unexpected("server binary missing: " + program.string());

    core::ProcessSpec spec;
    spec.argv.push_back(program.string());
    for (std::string& arg : llama_server_arguments(model.string(), host, port, ctxSize, nGpuLayers, extraArgs)) {
        spec.argv.push_back(std::move(arg));
    }
    spec.env_set = server_environment(*folder);
    std::optional<fs::path> log;
    if (data_dir) {
        log = *data_dir / "llama-server.log";
        std::ofstream truncate(*log, std::ios::binary | std::ios::trunc);
        if (!truncate) log.reset();
    }
    spec.stdout_file = log.value_or("/dev/null");
    spec.stderr_file = log.value_or("/dev/null");
    auto child = core::Child::spawn(spec);
    if (!child) return std::unexpected("failed to spawn llama-server: " + child.error());
    const pid_t pid = child->pid();
    const std::string base_url = "http://" + host + ":" + std::to_string(port) + "/v1";
    const std::string health_url = "http://" + host + ":" + std::to_string(port) + "/health";
    slot.store(std::move(*child), base_url);
    release.armed = false;

    const LocalServerSettings settings = LocalServerSettings::from_environment();
    bool ready = false;
    for (unsigned probe = 0; probe < settings.llama_probes; ++probe) {
        if (probe_ready(health_url)) {
            ready = true;
            break;
        }
        if (slot.take_if_exited()) {
            std::string kept;
            if (log) {
                if (auto text = core::read_text_file(*log)) kept = tail_at_char_boundary(core::trim_white_space(*text), kLogTail);
            }
            if (kept.empty()) return std::unexpected("llama-server exited during startup (check model/RAM)");
            return std::unexpected("llama-server exited during startup:\n\n" + kept);
        }
        std::this_thread::sleep_for(settings.probe_interval);
    }
    core::Json url_only = core::Json::object();
    url_only["base_url"] = base_url;
    if (!ready) app.shell().emit("llama_server_slow_start", url_only);
    core::Json started = url_only;
    started["pid"] = pid;
    app.shell().emit("llama_server_started", started);
    return started;
}

void stop_llama_server_body() { llama_server_state().stop(); }

void stop_llama_server(platform::AppHandle app) {
    ServerSlot& slot = llama_server_state();
    const std::optional<std::string> remembered = slot.base_url();
    const bool had_child = slot.stop();
    if (!had_child) {
        uint16_t port = 8080;
        if (remembered) {
            if (auto parts = split_base_url_host_port(*remembered)) port = parts->second;
        }
        stop_stray_servers(port, kProgram, std::nullopt);
    }
    app.shell().emit("llama_server_stopped", core::Json::object());
}

core::Result<core::Json> llama_server_status() {
    ServerSlot& slot = llama_server_state();
    core::Json status = core::Json::object();
    if (slot.holds_child()) {
        if (!slot.take_if_exited()) {
            status["running"] = true;
            const auto url = slot.base_url();
            status["base_url"] = url ? core::Json(*url) : core::Json();
            return status;
        }
        slot.set_base_url(std::nullopt);
    }
    const std::string url = slot.base_url().value_or("http://127.0.0.1:8080/v1");
    const auto parts = split_base_url_host_port(url);
    if (parts && port_answers(parts->first, parts->second)) {
        status["running"] = true;
        status["base_url"] = url;
    } else {
        status["running"] = false;
        status["base_url"] = nullptr;
    }
    return status;
}

core::Json get_llama_backend_info() { return cpu_backend_info(); }

core::Json llama_cuda_status() { return no_cuda_status(); }

core::Result<void> download_llama_cuda_backend(std::optional<std::string> /*tag*/) {
    return std::unexpected(kCudaOnlyOnWindows);
}

core::Result<void> remove_llama_cuda_backend(platform::AppHandle app) { return remove_cuda_folder(app, "server"); }

}  // namespace handlers::local_servers
