/*
 * Runs the image server as one child process and answers commands about it. A start reserves the
 * shared slot, finds the program, ends leftovers on the port, spawns the server and then probes it
 * over HTTP until it answers, exits or uses up its probes; an early exit off the CPU leads to one
 * more round on it. The slot from sd_server_state() carries the child and its base URL between
 * start, stop and status, so these share no other state. The child writes to a log file in the
 * data folder, and the log command returns the end of that file.
 */
#include "handlers/local_servers/sd_server.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/sysinfo.h>

#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/local_servers/llama_server.h"
#include "handlers/local_servers/server_configs.h"
#include "handlers/local_servers/server_process.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace handlers::local_servers {
namespace {

constexpr std::string_view kProgram = "sd-server";
constexpr std::size_t kLogTail = 8000;

// Text of nothing but white space counts as unset. The test leaves the text as it is, so a filled
// value goes on with its outer spaces.
bool filled(const std::string& text) { return !core::trim_white_space(text).empty(); }

// The status code is not looked at: a 404 proves as well as a 200 that the server is listening.
// One probe may take up to 5 seconds, which comes on top of the pause between probes.
bool any_answer(const std::string& url) {
    net::Request request;
    request.url = url;
    request.timeouts.connect = std::chrono::milliseconds(500);
    request.timeouts.total = std::chrono::seconds(5);
    return net::send(request).has_value();
}

// Guards memory_source(). Being a local static, it is built at first use and does not depend on
// the order in which globals are set up.
std::mutex& memory_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference to shared state, so a caller must hold memory_mutex() for as long as it
// uses it.
std::function<std::optional<std::uint64_t>()>& memory_source() {
    static std::function<std::optional<std::uint64_t>()> source = []() -> std::optional<std::uint64_t> {
        struct sysinfo info {};
        if (sysinfo(&info) != 0) return std::nullopt;
        // totalram counts units of mem_unit bytes. The cast comes before the product so that it is
        // worked out in 64 bits.
        return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    };
    return source;
}

}  // namespace

// The value must stay a float up to to_chars: 4.1F gives "4.1", but widened to double first it
// would give "4.099999904632568". to_chars also ignores the locale, so the decimal sign stays a
// point.
std::string shortest_float_text(float value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc()) return std::to_string(value);
    return std::string(buffer, end);
}

// Flag and value are separate elements of the list, so a path with spaces needs no quoting.
std::vector<std::string> sd_server_arguments(const SdStart& start, bool cpu) {
    std::vector<std::string> args{"-l", start.host, "--listen-port", std::to_string(start.port),
                                  "-t", std::to_string(start.threads), "-v"};
    // Adds flag and value together or not at all, so that an unset option leaves no flag without
    // its value.
    const auto pair = [&](const char* flag, const std::string& value) {
        if (filled(value)) {
            args.push_back(flag);
            args.push_back(value);
        }
    };
    // Only the exact text "single" takes this branch; any other kind, the empty text included, is
    // treated as a model in separate parts. With "single" the encoder paths are dropped even when
    // they are filled.
    if (start.model_kind == "single") {
        args.push_back("-m");
        args.push_back(start.model_path);
        pair("--vae", start.vae_path);
    } else {
        args.push_back("--diffusion-model");
        args.push_back(start.model_path);
        pair("--vae", start.vae_path);
        pair("--clip_l", start.clip_l_path);
        pair("--clip_g", start.clip_g_path);
        pair("--t5xxl", start.t5xxl_path);
        pair("--llm", start.llm_path);
        pair("--uncond-diffusion-model", start.uncond_diffusion_path);
    }
    // Zero or less means unset here and for cfg_scale below: the flag is left out and the server
    // uses its own value.
    if (start.steps > 0) {
        args.push_back("--steps");
        args.push_back(std::to_string(start.steps));
    }
    if (start.cfg_scale > 0.0F) {
        args.push_back("--cfg-scale");
        args.push_back(shortest_float_text(start.cfg_scale));
    }
    pair("--sampling-method", start.sampling_method);
    pair("--negative-prompt", start.negative_prompt);
    if (start.diffusion_fa) args.push_back("--diffusion-fa");
    if (start.offload_to_cpu) args.push_back("--offload-to-cpu");
    // Extra arguments keep their order and follow the built ones. On the CPU an extra "--foo"
    // gives "... --foo --backend cpu".
    args.insert(args.end(), start.extra_args.begin(), start.extra_args.end());
    if (cpu) {
        args.push_back("--backend");
        args.push_back("cpu");
    }
    return args;
}

// Blocks the caller until the server answers, exits or runs out of probes. A reservation is held
// from the first line until the child is in the slot, and from then on the child itself keeps
// other starts out.
core::Result<core::Json> start_sd_server_body(const SdStart& start, platform::AppHandle app) {
    ServerSlot& slot = sd_server_state();
    // Reserved before the checks below, so that of two starts at the same time one fails here
    // instead of both spawning a server.
    if (!slot.reserve()) return std::unexpected("sd server already running");
    // Gives the reservation back on each early return. It must be disarmed once store() has run,
    // since store() ends the reservation itself and a later release could undo one that another
    // start has taken.
    struct Release {
        ServerSlot& slot;
        bool armed = true;
        ~Release() {
            if (armed) slot.release();
        }
    } release{slot};

    if (!filled(start.model_path)) return std::unexpected("no model selected");
    std::error_code error;
    if (!fs::exists(start.model_path, error)) return std::unexpected("model not found: " + start.model_path);
    // Any other text, such as the default "auto", starts without a backend flag and leaves the
    // fallback open.
    bool cpu = start.backend && *start.backend == "cpu";

    const auto data_dir_result = app.data_dir();
    // A failing data folder does not stop the start: it only removes one place to look for the
    // program and turns the log off.
    const std::optional<fs::path> data_dir =
        data_dir_result ? std::optional<fs::path>(*data_dir_result) : std::nullopt;
    // This returns the first candidate even when none of them holds the program, so the existence
    // test below is needed to report a missing binary.
    auto folder = select_server_dir(server_dir_candidates(data_dir, "server-sd"), "server-sd", kProgram);
    if (!folder) return std::unexpected(folder.error());
    const fs::path program = *folder / kProgram;
    if (!fs::exists(program, error)) return std::unexpected("server binary missing: " + program.string());

    const std::string base_url = "http://" + start.host + ":" + std::to_string(start.port) + "/v1";
    const std::string probe_url = "http://" + start.host + ":" + std::to_string(start.port) + "/sdcpp/v1/capabilities";
    std::optional<fs::path> log;
    if (data_dir) {
        fs::create_directories(*data_dir / "image", error);
        log = *data_dir / "image" / "sd-server.log";
    }
    // A leftover server would keep the port busy and could answer the probes in place of the new
    // child. The pause gives the killed processes time to let go of the port.
    if (stop_stray_servers(start.port, kProgram, std::nullopt) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const LocalServerSettings settings = LocalServerSettings::from_environment();
    core::Json url_only = core::Json::object();
    url_only["base_url"] = base_url;

    // Two rounds at most: `continue` is reached only while cpu is false, and it sets cpu to true
    // first.
    for (;;) {
        core::ProcessSpec spec;
        spec.argv.push_back(program.string());
        for (std::string& arg : sd_server_arguments(start, cpu)) spec.argv.push_back(std::move(arg));
        spec.env_set = server_environment(*folder);
        // Emptied before each spawn, so after a fallback the output of the first try is gone. If
        // the file cannot be opened, the server still starts, with its output discarded.
        if (log) {
            std::ofstream truncate(*log, std::ios::binary | std::ios::trunc);
            if (!truncate) log.reset();
        }
        spec.stdout_file = log.value_or("/dev/null");
        spec.stderr_file = log.value_or("/dev/null");
        auto child = core::Child::spawn(spec);
        if (!child) return std::unexpected("failed to spawn sd-server: " + child.error());
        // Read before the child is moved into the slot; the local object must not be used after
        // that.
        const pid_t pid = child->pid();
        slot.store(std::move(*child), base_url);
        release.armed = false;

        // With the default settings the pauses add up to 120 x 500 ms = 60 seconds, or 900 x 500
        // ms = 450 seconds on the CPU.
        const unsigned budget = cpu ? settings.sd_cpu_probes : settings.sd_probes;
        bool ready = false;
        bool exited = false;
        for (unsigned probe = 0; probe < budget; ++probe) {
            if (any_answer(probe_url)) {
                ready = true;
                break;
            }
            // An exited child is taken out of the slot here, so neither branch for an exit below
            // has a process left to end.
            if (slot.take_if_exited()) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(settings.probe_interval);
        }
        // stop() is called to clear the base URL, as the child is already gone. store() ended the
        // reservation, so it has to be taken anew; another start may have come first, and then
        // this one gives up.
        if (exited && !cpu) {
            slot.stop();
            app.shell().emit("sd_server_cpu_fallback", url_only);
            cpu = true;
            if (!slot.reserve()) return std::unexpected("sd server already running");
            release.armed = true;
            continue;
        }
        if (exited) {
            return std::unexpected("sd-server exited during startup, even on CPU (check model / free RAM / free disk)");
        }
        // Running out of probes is no failure: the slow start event goes out first, then the same
        // started event and answer as for a ready server.
        if (!ready) app.shell().emit("sd_server_slow_start", url_only);
        core::Json started = url_only;
        started["pid"] = pid;
        app.shell().emit("sd_server_started", started);
        return started;
    }
}

core::Result<core::Json> start_sd_server(std::string modelPath, std::string modelKind, std::string vaePath,
                                         std::string clipLPath, std::string clipGPath, std::string t5xxlPath,
                                         std::string llmPath, std::optional<std::string> uncondDiffusionPath,
                                         std::string host, uint16_t port, int32_t steps, float cfgScale,
                                         std::string samplingMethod, std::string negativePrompt, int32_t threads,
                                         bool diffusionFa, bool offloadToCpu, std::optional<std::string> backend,
                                         std::vector<std::string> extraArgs, platform::AppHandle app) {
    SdStart start;
    start.model_path = std::move(modelPath);
    start.model_kind = std::move(modelKind);
    start.vae_path = std::move(vaePath);
    start.clip_l_path = std::move(clipLPath);
    start.clip_g_path = std::move(clipGPath);
    start.t5xxl_path = std::move(t5xxlPath);
    start.llm_path = std::move(llmPath);
    // An absent path becomes empty text, which sd_server_arguments leaves out.
    start.uncond_diffusion_path = uncondDiffusionPath.value_or("");
    start.host = std::move(host);
    start.port = port;
    start.steps = steps;
    start.cfg_scale = cfgScale;
    start.sampling_method = std::move(samplingMethod);
    start.negative_prompt = std::move(negativePrompt);
    start.threads = threads;
    start.diffusion_fa = diffusionFa;
    start.offload_to_cpu = offloadToCpu;
    start.backend = std::move(backend);
    start.extra_args = std::move(extraArgs);
    return start_sd_server_body(start, app);
}

// Sends no event and needs no AppHandle, unlike the command below.
void stop_sd_server_body() { sd_server_state().stop(); }

// The event is sent even when no server was running.
void stop_sd_server(platform::AppHandle app) {
    stop_sd_server_body();
    app.shell().emit("sd_server_stopped", core::Json::object());
}

// Asking also cleans up: a server that ended by itself is taken out of the slot here and reported
// as not running.
core::Result<core::Json> sd_server_status() {
    ServerSlot& slot = sd_server_state();
    core::Json status = core::Json::object();
    if (slot.holds_child() && !slot.take_if_exited()) {
        status["running"] = true;
        const auto url = slot.base_url();
        // Null is possible for a moment, because store() sets the child before the URL.
        status["base_url"] = url ? core::Json(*url) : core::Json();
        return status;
    }
    // Checked again because a start may have stored a new child since the first test, and its URL
    // must be kept.
    if (!slot.holds_child()) slot.set_base_url(std::nullopt);
    status["running"] = false;
    status["base_url"] = nullptr;
    return status;
}

// A log that is absent or not valid UTF-8 gives empty text, not an error. Validity is tested on
// the whole file before the cut, which relies on whole characters.
core::Result<std::string> read_sd_server_log(platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("app data dir missing");
    auto text = core::read_whole_file(*data_dir / "image" / "sd-server.log");
    if (!text || !core::is_valid_utf8(*text)) return std::string();
    return tail_at_char_boundary(*text, kLogTail);
}

core::Json get_sd_backend_info() { return cpu_backend_info(); }

// Shifting by 30 divides by 1,073,741,824: 16,500,000,000 bytes give 15.
std::uint64_t whole_gibibytes(std::uint64_t bytes) { return bytes >> 30; }

// The source must hold a callable, or the next get_system_ram_gb() throws std::bad_function_call.
void set_memory_source(std::function<std::optional<std::uint64_t>()> source) {
    std::lock_guard lock(memory_mutex());
    memory_source() = std::move(source);
}

// The source runs while the lock is held, so it must not call this function or
// set_memory_source(). Zero means that the size could not be read.
std::uint64_t get_system_ram_gb() {
    std::lock_guard lock(memory_mutex());
    const auto bytes = memory_source()();
    return bytes ? whole_gibibytes(*bytes) : 0;
}

core::Json sd_cuda_status() { return no_cuda_status(); }

core::Result<void> download_sd_cuda_backend(std::optional<std::string> /*tag*/) {
    return std::unexpected(kCudaOnlyOnWindows);
}

core::Result<void> remove_sd_cuda_backend(platform::AppHandle app) { return remove_cuda_folder(app, "server-sd"); }

}  // namespace handlers::local_servers
