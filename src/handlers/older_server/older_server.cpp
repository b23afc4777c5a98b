// The older local language-model server (see older_server.h).
#include "handlers/older_server/older_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_record.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/kill_server/kill_server.h"
#include "handlers/model_hub/payload.h"
#include "net/http_client.h"
#include "platform/detached_process.h"

namespace fs = std::filesystem;

namespace handlers::older_server {

constexpr auto json_fields(core::RecordTag<ChatOptions>) {
    return core::json_table("ChatOptions", core::json_field("max_tokens", &ChatOptions::max_tokens),
                            core::json_field("presence_penalty", &ChatOptions::presence_penalty),
                            core::json_field("top_p", &ChatOptions::top_p),
                            core::json_field("temperature", &ChatOptions::temperature));
}

namespace {

// This build runs on the CPU only: the CPU program, always with "--cpu".
constexpr bool kHasCuda = false;
constexpr std::string_view kCudaPage = "https://developer.nvidia.com/cuda-downloads";

// The server this process started last. Its output is read by a thread of its own once the start
// is over, so a talkative server never blocks on a full pipe; a child replaced here keeps running
// and that thread reaps it when it ends.
std::mutex g_slot_mutex;
std::shared_ptr<core::Child> g_slot;
std::atomic<bool> g_started{false};

void keep_draining(std::shared_ptr<core::Child> child) {
    std::thread([child = std::move(child)]() {
        for (;;) {
            auto line = child->read_line(std::chrono::seconds(1));
            child->take_stderr();
            if (line && !*line) break;
        }
        while (!child->wait(std::chrono::hours(1))) {
        }
    }).detach();
}

void store_child(std::shared_ptr<core::Child> child) {
    std::lock_guard lock(g_slot_mutex);
    g_slot = std::move(child);
}

bool port_free(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

fs::path executable_folder() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path(error) : exe.parent_path();
}

std::string base_url(const OlderServerSettings& settings) { return "http://127.0.0.1:" + std::to_string(settings.port); }

// The first model id the running server names, if any. The connection is not kept: the server
// may be stopped next, and an open connection would hold its port.
std::optional<std::string> served_model(const OlderServerSettings& settings) {
    auto reply = net::send(net::Request{.url = base_url(settings) + "/v1/models", .headers = {{"Connection", "close"}}});
    if (!reply || !reply->success()) return std::nullopt;
    auto json = core::parse_json(reply->body);
    if (!json || !json->is_object() || !json->contains("data")) return std::nullopt;
    const core::Json& data = (*json)["data"];
    if (!data.is_array() || data.empty() || !data[0].is_object() || !data[0].contains("id") || !data[0]["id"].is_string()) {
        return std::nullopt;
    }
    return data[0]["id"].get<std::string>();
}

std::vector<std::string> server_arguments(const fs::path& program, const OlderServerSettings& settings,
                                          const std::string& mode, const std::string& model,
                                          const std::string& architecture, bool cpu) {
    std::vector<std::string> argv{program.string()};
    if (cpu) argv.emplace_back("--cpu");
    argv.insert(argv.end(), {"--port", std::to_string(settings.port), mode, "-m", model, "-a", architecture});
    return argv;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from) {
    std::string out = "[";
    for (std::size_t i = from; i < parts.size(); ++i) out += (i > from ? ", \"" : "\"") + parts[i] + "\"";
    return out + "]";
}

std::string exit_text(int status) {
    return status >= 0 ? "exit status: " + std::to_string(status) : "signal: " + std::to_string(-status);
}

// Waits for the ready line on standard output; an error line on standard error, an exit or the
// time limit fail the start.
core::Result<void> wait_until_ready(core::Child& child, const OlderServerSettings& settings) {
    const std::string ready = "Serving on http://0.0.0.0:" + std::to_string(settings.port);
    const auto deadline = std::chrono::steady_clock::now() + settings.ready_timeout;
    std::string err_tail;
    bool out_open = true;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out_open) {
            auto line = child.read_line(std::chrono::milliseconds(100));
            if (line && *line) {
                std::cout << "Server stdout: " << **line << "\n";
                if ((*line)->find(ready) != std::string::npos) return {};
            } else if (line && !*line) {
                out_open = false;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        err_tail += child.take_stderr();
        for (std::size_t end = err_tail.find('\n'); end != std::string::npos; end = err_tail.find('\n')) {
            const std::string line = err_tail.substr(0, end);
            err_tail.erase(0, end + 1);
            std::cout << "Server stderr: " << line << "\n";
            if (line.find("error") != std::string::npos || line.find("Error") != std::string::npos) {
                return std::unexpected("Server error: " + line);
            }
        }
        if (!out_open) {
            if (auto status = child.try_wait()) return std::unexpected("Server terminated with status: " + exit_text(*status));
        }
    }
    return std::unexpected("Server failed to start within timeout period");
}

// Starts the server for generation without waiting for it. Answers the status text.
core::Result<std::string> start_for_generation(const std::string& prompt, const std::string& local_path,
                                               const std::optional<std::vector<std::string>>& pdf_paths,
                                               const platform::AppHandle& app, const std::string& id) {
    const OlderServerSettings settings = OlderServerSettings::from_environment();
    std::cout << "prompt: " << prompt << "\n";
    std::cout << "pdf_paths: " << (pdf_paths ? joined(*pdf_paths, 0) : std::string("None")) << "\n";
    std::cout << "has_cuda: " << (kHasCuda ? "true" : "false") << "\n";
    std::cout << "local_path: " << local_path << "\n";
    std::cout << "parent_dir: " << fs::path(local_path).parent_path().string() << "\n";
    const fs::path program = settings.folder / kProgram;
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
        return std::unexpected("Failed to create `" + std::string(kProgram) + "` binary command: No such file or directory");
    }
    std::cout << "Starting server with binary: " << kProgram << "\n";
    auto started = platform::start_detached({.argv = server_arguments(program, settings, "plain", local_path, "llama", !kHasCuda)});
    if (started) {
        std::cout << "Child process started with " << kProgram << ": " << *started << "\n";
        return std::string("Server started successfully");
    }
    if (core::ascii_lower(started.error()).find("cuda") == std::string::npos) {
        return std::unexpected("Failed to spawn process: " + started.error());
    }
    model_hub::emit_payload(app, "cuda_missing",
                            {"CUDA runtime files missing. Please install CUDA Toolkit 12.x for GPU support. Using CPU for now.",
                             "WARNING", "CUDA_MISSING", std::string(kCudaPage)});
    (void)id;
    auto cpu = platform::start_detached({.argv = server_arguments(program, settings, "plain", local_path, "llama", true)});
    if (!cpu) return std::unexpected("Failed to start CPU fallback: " + cpu.error());
    std::cout << "Successfully started with CPU fallback\n";
    return std::string("Server started successfully with CPU");
}

// A 32-bit number as the JSON number of its shortest text, as the page's reader expects.
core::Json float_json(float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return core::Json(std::stod(std::string(text, end)));
}

}  // namespace

OlderServerSettings OlderServerSettings::from_environment() {
    OlderServerSettings settings;
    settings.port = static_cast<uint16_t>(core::settings::whole_number("DOZEZAVIV_OLDER_SERVER_PORT", settings.port, 1, 65535));
    const auto folder = core::settings::text("DOZEZAVIV_OLDER_SERVER_DIR");
    settings.folder = folder && !folder->empty() ? fs::path(*folder) : executable_folder();
    settings.ready_timeout = core::settings::duration("DOZEZAVIV_OLDER_SERVER_READY_TIMEOUT_MS", settings.ready_timeout,
                                                      std::chrono::milliseconds(1), std::chrono::milliseconds(3'600'000));
    settings.free_wait = core::settings::duration("DOZEZAVIV_OLDER_SERVER_FREE_WAIT_MS", settings.free_wait,
                                                  std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    return settings;
}

std::string normalize_model_id(std::string_view id) {
    std::string out(id);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return core::ascii_lower(out);
}

std::pair<std::string, std::string> architecture_and_mode(std::string_view model_path) {
    const std::string path = core::ascii_lower(model_path);
    const auto has = [&](std::string_view part) { return path.find(part) != std::string::npos; };
    std::string architecture = "llama";
    if (has("qwen2-vl")) {
        architecture = "qwen2vl";
    } else if (has("llava-next")) {
        architecture = "llava_next";
    } else if (has("qwen2-1.5b") || has("qwen2_1.5b") || has("qwen2")) {
        architecture = "qwen2";
    } else if (has("llava")) {
        architecture = "llava";
    } else if (has("vllama")) {
        architecture = "vllama";
    } else if (has("idefics3")) {
        architecture = "idefics3";
    } else if (has("idefics2")) {
        architecture = "idefics2";
    } else if (has("minicpm")) {
        architecture = "minicpmo";
    } else if (has("phi3-v")) {
        architecture = "phi3v";
    }
    const bool vision = has("qwen2-vl") || has("llava") || has("vllama") || has("idefics") || has("minicpm-v");
    return {architecture, vision ? "vision-plain" : "plain"};
}

core::Result<std::string> start_llama3_2_1B(std::string modelPath, platform::AppHandle app) {
    const OlderServerSettings settings = OlderServerSettings::from_environment();
    if (!port_free(settings.port)) {
        const auto served = served_model(settings);
        if (served && normalize_model_id(*served).find(normalize_model_id(modelPath)) != std::string::npos) {
            std::cout << "Server already running with correct model\n";
            return std::string("Server already running with correct model");
        }
        std::cout << "Killing existing server...\n";
        g_started = false;
        auto stopped = kill_server::stop_server_on_port(
            {.port = settings.port, .program = kProgram, .deadline = settings.free_wait});
        if (!stopped) return std::unexpected(stopped.error());
    }

    std::string model = modelPath;
    if (!modelPath.starts_with("C:") && !modelPath.starts_with("c:")) {
        auto data_dir = app.data_dir();
        if (!data_dir) return std::unexpected("Failed to get app data directory");
        const fs::path joined_path = *data_dir / "user" / "resources" / "model" / modelPath;
        std::error_code ec;
        if (!fs::exists(joined_path, ec)) return std::unexpected("Model not found at " + joined_path.string());
        model = joined_path.string();
    }
    std::cout << "Starting model from path: " << model << "\n";
    std::cout << "CUDA available: " << (kHasCuda ? "true" : "false") << "\n";
    const auto [architecture, mode] = architecture_and_mode(model);
    std::cout << "Using architecture: " << architecture << ", mode: " << mode << "\n";
    const fs::path program = settings.folder / kProgram;
    const std::vector<std::string> argv = server_arguments(program, settings, mode, model, architecture, !kHasCuda);
    std::cout << "Starting server with binary: " << kProgram << " and args: " << joined(argv, 1) << "\n";
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
        return std::unexpected("Failed to create server command: " + program.string() + " not found");
    }
    auto spawned = core::Child::spawn({.argv = argv});
    if (!spawned) return std::unexpected("Failed to spawn server: " + spawned.error());
    auto child = std::make_shared<core::Child>(std::move(*spawned));
    store_child(child);
    auto ready = wait_until_ready(*child, settings);
    keep_draining(child);
    if (!ready) return std::unexpected(ready.error());
    g_started = true;
    return std::string("Server started successfully");
}

core::Result<std::string> generate_text_local(std::string prompt, std::string localPath, bool isGpu, std::string id,
                                              std::string /*stopParam*/, int32_t /*maxTokens*/,
                                              std::optional<std::vector<std::string>> pdfPaths,
                                              platform::AppHandle app) {
    std::cout << "generate_text_local\n";
    constexpr std::string_view kEvent = "generate_text_local";
    const auto send = [&](const std::string& message, const char* status) {
        model_hub::emit_payload(app, id, {message, status, std::string(kEvent)});
    };
    send("Starting text generation", "STARTING");
    auto result = start_for_generation(prompt, localPath, pdfPaths, app, id);
    if (!result && isGpu) {
        std::cout << "GPU generation failed, falling back to CPU\n";
        send("GPU generation failed, falling back to CPU", "FALLBACK_CPU");
        result = start_for_generation(prompt, localPath, pdfPaths, app, id);
    }
    if (!result) {
        send(result.error(), "ERROR");
        return result;
    }
    send(*result, "GENERATING_TEXT");
    send(*result, "FINISHED_TEXT");
    return result;
}

core::Result<ChatOptions> ChatOptions::from_json(const core::Json& json) { return core::read_record<ChatOptions>(json); }

core::Result<core::Json> completion_body(const std::optional<std::string>& system_prompt,
                                         const std::optional<std::string>& image_url, const std::string& prompt,
                                         const std::string& model_name, const std::optional<ChatOptions>& options) {
    const int32_t max_tokens = options ? options->max_tokens.value_or(200) : 100;
    std::cout << "Using max_tokens: " << max_tokens << "\n";
    core::Json messages = core::Json::array();
    messages.push_back({{"role", "system"}, {"content", system_prompt.value_or("You are a helpful assistant.")}});
    const bool vision = model_name.find("VL") != std::string::npos || model_name.find("Vision") != std::string::npos;
    if (vision && image_url) {
        auto bytes = core::read_whole_file(*image_url);
        if (!bytes) return std::unexpected("Failed to read image: " + bytes.error());
        core::Json content = core::Json::array();
        content.push_back({{"type", "image"}, {"image", "data:image/jpeg;base64," + core::base64_encode(*bytes)}});
        content.push_back({{"type", "text"}, {"text", prompt}});
        messages.push_back({{"role", "user"}, {"content", content}});
    } else {
        messages.push_back({{"role", "user"}, {"content", prompt}});
    }
    core::Json body = core::Json::object();
    body["messages"] = messages;
    body["max_tokens"] = max_tokens;
    body["temperature"] = float_json(options ? options->temperature.value_or(0.05F) : 0.05F);
    body["top_p"] = float_json(options ? options->top_p.value_or(0.05F) : 0.05F);
    body["presence_penalty"] = float_json(options ? options->presence_penalty.value_or(0.5F) : 0.5F);
    return body;
}

core::Result<std::string> llama_completion(std::optional<std::string> systemPrompt, std::optional<std::string> imageUrl,
                                           std::string prompt, std::string /*id*/, std::string modelName,
                                           std::optional<ChatOptions> options) {
    auto body = completion_body(systemPrompt, imageUrl, prompt, modelName, options);
    if (!body) return std::unexpected(body.error());
    const OlderServerSettings settings = OlderServerSettings::from_environment();
    auto check = net::send(net::Request{.url = base_url(settings) + "/v1/models"});
    if (!check || !check->success()) {
        return std::unexpected("Server is not running or not responding. Please select a model first.");
    }
    std::cout << "Server is running, proceeding with completion request\n";
    net::Request post;
    post.method = net::Method::post;
    post.url = base_url(settings) + "/v1/chat/completions";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = body->dump();
    auto reply = net::send(post);
    if (!reply) return std::unexpected("Request failed: " + reply.error().cause);
    if (!reply->success()) {
        return std::unexpected("Server returned error status: " + std::to_string(reply->status()) +
                               (reply->head.reason.empty() ? "" : " " + reply->head.reason));
    }
    auto json = core::parse_json(reply->body);
    if (!json) return std::unexpected("Failed to parse response: " + json.error());
    if (json->is_object() && json->contains("choices") && (*json)["choices"].is_array() && !(*json)["choices"].empty()) {
        const core::Json& first = (*json)["choices"][0];
        if (first.is_object() && first.contains("message") && first["message"].is_object() &&
            first["message"].contains("content") && first["message"]["content"].is_string()) {
            return first["message"]["content"].get<std::string>();
        }
    }
    return std::unexpected("No content in response");
}

}  // namespace handlers::older_server
