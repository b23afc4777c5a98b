// The MCP commands (see mcp_commands.h).
#include "handlers/mcp/mcp_commands.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/logging.h"
#include "core/unicode_case.h"
#include "handlers/mcp/mcp_config.h"
#include "handlers/mcp/mcp_endpoint.h"
#include "platform/state_registry.h"

namespace handlers::mcp {
namespace {

std::string executable_text() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return core::lossy_utf8(exe.string());
}

}  // namespace

core::Json build_mcp_status(McpState& state) {
    const McpConfig config = load_mcp_config();
    bool running = false;
    std::uint16_t port = config.port;
    {
        std::lock_guard lock(state.server_mutex);
        if (state.server) {
            running = true;
            port = state.server->port;
        }
    }
    const std::optional<std::string> error = state.get_last_error();
    core::Json status = core::Json::object();
    status["enabled"] = config.enabled;
    status["running"] = running;
    status["port"] = port;
    status["url"] = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    status["token"] = config.token;
    status["command"] = executable_text();
    status["error"] = error ? core::Json(*error) : core::Json(nullptr);
#ifdef DOZEZAVIV_DEVELOPER_BUILD
    status["dev"] = true;
#else
    status["dev"] = false;
#endif
    return status;
}

core::Json mcp_status(std::shared_ptr<McpState> state) { return build_mcp_status(*state); }

core::Result<core::Json> mcp_set_enabled(platform::AppHandle app, std::shared_ptr<McpState> state, bool enabled) {
    McpConfig config = load_mcp_config();
    config.enabled = enabled;
    if (auto saved = save_mcp_config(config); !saved) return core::fail(saved.error());
    if (enabled) {
        if (auto started = start_mcp_server(app, *state); !started) {
            state->set_last_error(started.error());
            return core::fail(started.error());
        }
    } else {
        stop_mcp_server(*state);
    }
    return build_mcp_status(*state);
}

core::Result<core::Json> mcp_regenerate_token(platform::AppHandle app, std::shared_ptr<McpState> state) {
    McpConfig config = load_mcp_config();
    config.token = new_mcp_token();
    if (auto saved = save_mcp_config(config); !saved) return core::fail(saved.error());
    bool running = false;
    {
        std::lock_guard lock(state->server_mutex);
        running = static_cast<bool>(state->server);
    }
    if (running) {
        stop_mcp_server(*state);
        if (auto started = start_mcp_server(app, *state); !started) return core::fail(started.error());
    }
    return build_mcp_status(*state);
}

void mcp_reply(std::shared_ptr<McpState> state, std::string id, core::Json payload) {
    state->pending->answer(id, std::move(payload));
}

bool mcp_enabled() { return load_mcp_config().enabled; }

void start_mcp_server_at_startup(platform::AppHandle app) {
    const auto state = app.state<McpState>();
    if (!state) return;
    if (auto started = start_mcp_server(app, *state); !started) {
        core::log::error("dozezaviv::mcp", "MCP endpoint did not start: " + started.error());
        state->set_last_error(started.error());
    }
}

}  // namespace handlers::mcp
