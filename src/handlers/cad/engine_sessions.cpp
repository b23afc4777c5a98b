#include "handlers/cad/engine_sessions.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/json.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "core/runtime.h"

namespace handlers::cad {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineName = "duzive-3d-engine";
constexpr std::string_view kNotInstalled =
    "The 3D engine is not installed in this build (run: node scripts/build-cad-engine.mjs)";
constexpr std::string_view kNoLongerOpen = "This 3D document is no longer open";
constexpr std::string_view kStopped = "The 3D engine stopped; reopen the document";

// An owned pidfd: signals reach the process it was opened for, or nobody.
class Pidfd {
public:
    explicit Pidfd(int fd) : fd_(fd) {}
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;
    ~Pidfd() {
        if (fd_ >= 0) ::close(fd_);
    }
    void kill() const {
        if (fd_ >= 0) ::syscall(SYS_pidfd_send_signal, fd_, SIGKILL, nullptr, 0);
    }
    // Waits up to `timeout` for the process to end.
    void wait_for_end(std::chrono::milliseconds timeout) const {
        if (fd_ < 0) return;
        pollfd entry{fd_, POLLIN, 0};
        while (::poll(&entry, 1, static_cast<int>(timeout.count())) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_ = -1;
};

struct EngineHandle {
    std::shared_ptr<Pidfd> pidfd;
    fs::path scratch_dir;
};

class Session final : public EngineSession {
public:
    Session(fs::path scratch, core::Child child) : scratch_(std::move(scratch)), child_(std::move(child)) {}

    const fs::path& scratch_dir() const override { return scratch_; }
    core::Child& child() { return child_; }

    core::Result<core::Json> request(const std::string& method, const core::Json& params) {
        const std::uint64_t id = ++next_id_;
        core::Json message = core::Json::object();
        message["jsonrpc"] = "2.0";
        message["id"] = id;
        message["method"] = method;
        message["params"] = params;
        if (auto written = write_line(message); !written) return std::unexpected(written.error());
        for (;;) {
            auto line = child_.read_line(std::chrono::hours(24 * 365));
            if (!line) {
                if (line.error().starts_with("No output from")) continue;  // no time limit on a reply
                return std::unexpected("3D engine read failed: " + reason_of(line.error()));
            }
            if (!*line) {
                // An engine that closed its output is normally ending: give it a moment to, so
                // the next call finds it ended.
                child_.wait(std::chrono::milliseconds(500));
                return std::unexpected(std::string("The 3D engine stopped unexpectedly"));
            }
            const std::string& text = **line;
            if (core::lossy_utf8(text) != text) {
                return std::unexpected(std::string("3D engine read failed: stream did not contain valid UTF-8"));
            }
            const auto first = text.find_first_not_of(" \t\r\n\f\v");
            if (first == std::string::npos) continue;
            const auto reply = core::parse_json(text);
            if (!reply || !reply->is_object()) continue;
            const auto found = reply->find("id");
            if (found == reply->end() || !found->is_number_unsigned() || found->get<std::uint64_t>() != id) continue;
            if (const auto error = reply->find("error"); error != reply->end()) {
                if (error->is_object()) {
                    const auto message_text = error->find("message");
                    if (message_text != error->end() && message_text->is_string()) {
                        return std::unexpected(message_text->get<std::string>());
                    }
                }
                return std::unexpected(std::string("3D engine error"));
            }
            const auto result = reply->find("result");
            return result == reply->end() ? core::Json(nullptr) : *result;
        }
    }

    core::Result<void> write_line(const core::Json& message) {
        const auto written = child_.write_stdin(message.dump() + "\n");
        if (!written) return std::unexpected("3D engine write failed: " + reason_of(written.error()));
        return {};
    }

    core::Result<CadCallResult> call_tool(const std::string& tool, const core::Json& arguments) override {
        core::Json params = core::Json::object();
        params["name"] = tool;
        params["arguments"] = arguments;
        auto reply = request("tools/call", params);
        if (!reply) return std::unexpected(reply.error());
        return parse_tool_result(*reply);
    }

private:
    // The system's reason from a core::Child error ("Failed to … <argv0>: <reason>").
    static std::string reason_of(const std::string& error) {
        const auto colon = error.find(": ");
        return colon == std::string::npos ? error : error.substr(colon + 2);
    }

    fs::path scratch_;
    core::Child child_;
    std::uint64_t next_id_ = 0;
};

struct Tables {
    std::mutex sessions_lock;
    std::map<std::string, std::unique_ptr<Session>> sessions;
    std::mutex handles_lock;
    std::map<std::string, EngineHandle> handles;
};

Tables& tables() {
    static Tables* const instance = new Tables();  // lives to the end of the process, engines with it
    return *instance;
}

std::optional<EngineHandle> take_handle(const std::string& id) {
    Tables& all = tables();
    const std::lock_guard lock(all.handles_lock);
    const auto found = all.handles.find(id);
    if (found == all.handles.end()) return std::nullopt;
    EngineHandle handle = std::move(found->second);
    all.handles.erase(found);
    return handle;
}

std::optional<fs::path> exact_file(const fs::path& folder, std::string_view name) {
    std::error_code error;
    const fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, error)) return candidate;
    return std::nullopt;
}

#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
std::optional<fs::path> first_prefixed_entry(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        const std::string name = core::lossy_utf8(it->path().filename().string());
        if (name.starts_with(kEngineName) && !name.ends_with(".d")) return it->path();
    }
    return std::nullopt;
}
#endif

void remove_folder(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
}

}  // namespace

CadSettings CadSettings::from_environment() {
    CadSettings settings;
    settings.engine_dir = core::settings::text("DOZEZAVIV_CAD_ENGINE_DIR", "");
    settings.model_ca_file = core::settings::text("DOZEZAVIV_CAD_MODEL_CA_FILE", "");
    return settings;
}

core::Json to_json_value(const CadCallResult& result) {
    core::Json images = core::Json::array();
    for (const CadImage& image : result.images) images.push_back({{"mime", image.mime}, {"data", image.data}});
    core::Json out = core::Json::object();
    out["ok"] = result.ok;
    out["text"] = result.text;
    out["images"] = std::move(images);
    out["structured"] = result.structured;
    return out;
}

core::Result<fs::path> find_cad_engine() {
    const CadSettings settings = CadSettings::from_environment();
    if (!settings.engine_dir.empty()) {
        if (auto found = exact_file(settings.engine_dir, kEngineName)) return *found;
    }
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) {
        if (auto found = exact_file(exe.parent_path(), kEngineName)) return *found;
        if (auto found = exact_file(exe.parent_path(), std::string(kEngineName) + ".exe")) return *found;
    }
#ifdef DOZEZAVIV_DEV_SIDECAR_DIR
    // Developer builds only: any entry whose name begins with the engine's, in "binaries" under the
    // working folder and in the build tree's sidecars. A file planted there runs.
    const fs::path working = fs::current_path(error);
    if (!error) {
        if (auto found = first_prefixed_entry(working / "binaries")) return *found;
    }
    if (auto found = first_prefixed_entry(fs::path(DOZEZAVIV_DEV_SIDECAR_DIR))) return *found;
#endif
    return std::unexpected(std::string(kNotInstalled));
}

CadCallResult parse_tool_result(const core::Json& result) {
    CadCallResult out;
    if (!result.is_object()) return out;
    if (const auto flag = result.find("isError"); flag != result.end() && flag->is_boolean()) out.ok = !flag->get<bool>();
    std::vector<std::string> texts;
    if (const auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const core::Json& item : *content) {
            if (!item.is_object()) continue;
            const auto type = item.find("type");
            if (type == item.end() || !type->is_string()) continue;
            if (*type == "text") {
                const auto text = item.find("text");
                if (text != item.end() && text->is_string()) texts.push_back(text->get<std::string>());
            } else if (*type == "image") {
                const auto mime = item.find("mimeType");
                const auto data = item.find("data");
                out.images.push_back({mime != item.end() && mime->is_string() ? mime->get<std::string>() : "image/png",
                                      data != item.end() && data->is_string() ? data->get<std::string>() : ""});
            }
        }
    }
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (index > 0) out.text += "\n";
        out.text += texts[index];
    }
    if (const auto structured = result.find("structuredContent"); structured != result.end()) {
        out.structured = *structured;
    }
    return out;
}

core::Result<core::Json> with_open_session(const std::string& session_id,
                                           const std::function<core::Result<core::Json>(EngineSession&)>& work) {
    Tables& all = tables();
    const std::lock_guard lock(all.sessions_lock);
    const auto found = all.sessions.find(session_id);
    if (found == all.sessions.end()) return std::unexpected(std::string(kNoLongerOpen));
    if (found->second->child().try_wait()) {
        all.sessions.erase(found);
        take_handle(session_id);
        return std::unexpected(std::string(kStopped));
    }
    return work(*found->second);
}

bool cad_available() { return find_cad_engine().has_value(); }

core::Result<core::Json> cad_open(std::optional<std::string> designPath, platform::AppHandle app) {
    auto engine = find_cad_engine();
    if (!engine) return std::unexpected(engine.error());
    const std::string id = core::uuid_v4();
    const auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("app data directory unavailable"));
    const fs::path scratch = *data / "cad" / "sessions" / id;
    std::error_code error;
    fs::create_directories(scratch, error);
    if (error) return std::unexpected("Create 3D scratch dir failed: " + error.message());

    core::ProcessSpec spec;
    spec.argv = {engine->string(), "mcp", "--allow-path", scratch.string()};
    if (designPath) {
        const fs::path design(*designPath);
        if (design.has_parent_path()) {
            spec.argv.push_back("--allow-path");
            spec.argv.push_back(design.parent_path().string());
        }
        spec.argv.push_back("--in");
        spec.argv.push_back(*designPath);
    }
    spec.stderr_file = "/dev/null";
    auto child = core::Child::spawn(spec);
    if (!child) {
        const auto colon = child.error().find(": ");
        return std::unexpected("Could not start the 3D engine: " +
                               (colon == std::string::npos ? child.error() : child.error().substr(colon + 2)));
    }
    // Taken before anything can reap the engine, so it names this process for good.
    auto pidfd = std::make_shared<Pidfd>(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
    auto session = std::make_unique<Session>(scratch, std::move(*child));

    core::Json initialize = core::Json::object();
    initialize["protocolVersion"] = "2025-06-18";
    initialize["capabilities"] = core::Json::object();
    initialize["clientInfo"] = {{"name", "DozezaViv"}, {"version", DOZEZAVIV_VERSION}};
    if (auto reply = session->request("initialize", initialize); !reply) return std::unexpected(reply.error());
    core::Json initialized = core::Json::object();
    initialized["jsonrpc"] = "2.0";
    initialized["method"] = "notifications/initialized";
    initialized["params"] = core::Json::object();
    if (auto written = session->write_line(initialized); !written) return std::unexpected(written.error());

    Tables& all = tables();
    {
        const std::lock_guard lock(all.sessions_lock);
        all.sessions[id] = std::move(session);
    }
    {
        const std::lock_guard lock(all.handles_lock);
        all.handles[id] = EngineHandle{std::move(pidfd), scratch};
    }
    core::Json out = core::Json::object();
    out["session_id"] = id;
    out["scratch_dir"] = core::lossy_utf8(scratch.string());
    return out;
}

core::Result<core::Json> cad_call(std::string sessionId, std::string tool, std::optional<core::Json> args) {
    const core::Json arguments = args ? *args : core::Json(nullptr);
    return with_open_session(sessionId, [&](EngineSession& session) -> core::Result<core::Json> {
        auto result = session.call_tool(tool, arguments);
        if (!result) return std::unexpected(result.error());
        return to_json_value(*result);
    });
}

void cad_close(std::string sessionId, platform::AppHandle app) {
    std::optional<EngineHandle> handle = take_handle(sessionId);
    if (handle) handle->pidfd->kill();
    // The rest waits for the engine's end and for the session lock, which a call on any engine
    // may hold for as long as its engine takes; never on the dispatching thread.
    app.runtime().spawn_detached([sessionId, handle = std::move(handle)] {
        if (handle) {
            handle->pidfd->wait_for_end(std::chrono::seconds(10));
            remove_folder(handle->scratch_dir);
        }
        std::unique_ptr<Session> session;
        {
            Tables& all = tables();
            const std::lock_guard lock(all.sessions_lock);
            const auto found = all.sessions.find(sessionId);
            if (found != all.sessions.end()) {
                session = std::move(found->second);
                all.sessions.erase(found);
            }
            take_handle(sessionId);
        }
        if (!session) return;
        session->child().kill(SIGKILL);
        session->child().wait(std::chrono::seconds(10));
        remove_folder(session->scratch_dir());
    });
}

core::Result<void> cad_kill(std::string sessionId) {
    const std::optional<EngineHandle> handle = take_handle(sessionId);
    if (!handle) return std::unexpected(std::string("No engine process for this document"));
    handle->pidfd->kill();
    // SIGKILL ends a process within moments; waiting for it lets the next call find it ended.
    handle->pidfd->wait_for_end(std::chrono::seconds(2));
    return {};
}

}  // namespace handlers::cad
