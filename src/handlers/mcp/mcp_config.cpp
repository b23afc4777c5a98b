// The MCP configuration file and token (see mcp_config.h).
#include "handlers/mcp/mcp_config.h"

#include "core/atomic_file.h"
#include "core/crypto.h"
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/private_files.h"
#include "core/settings.h"
#include "core/whole_file.h"

namespace handlers::mcp {

McpSettings McpSettings::from_environment() {
    namespace settings = core::settings;
    McpSettings out;
    out.first_port = static_cast<std::uint16_t>(settings::whole_number("DOZEZAVIV_MCP_PORT", out.first_port, 1, 65535));
    out.port_span = static_cast<std::uint16_t>(settings::whole_number("DOZEZAVIV_MCP_PORT_SPAN", out.port_span, 0, 1000));
    out.handler_threads = settings::whole_number("DOZEZAVIV_MCP_HANDLER_THREADS", out.handler_threads, 1, 1024);
    out.body_limit = settings::whole_number("DOZEZAVIV_MCP_BODY_LIMIT_BYTES", out.body_limit, 1);
    out.max_connections = settings::whole_number("DOZEZAVIV_MCP_MAX_CONNECTIONS", out.max_connections, 1, 1000);
    out.list_timeout = settings::duration("DOZEZAVIV_MCP_LIST_TIMEOUT_MS", out.list_timeout);
    out.call_timeout = settings::duration("DOZEZAVIV_MCP_CALL_TIMEOUT_MS", out.call_timeout);
    out.bridge_timeout = settings::duration("DOZEZAVIV_MCP_BRIDGE_TIMEOUT_MS", out.bridge_timeout);
    out.website_url = settings::text("DOZEZAVIV_MCP_WEBSITE_URL", out.website_url);
    return out;
}

std::optional<std::filesystem::path> mcp_config_path() {
    auto data = core::paths::data_dir();
    if (!data) return std::nullopt;
    return *data / "mcp" / "config.json";
}

namespace {

std::optional<McpConfig> read_config(const std::filesystem::path& path) {
    auto text = core::read_text_file(path);
    if (!text) return std::nullopt;
    auto parsed = core::parse_json_strict(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const core::Json& object = *parsed;
    const auto enabled = object.find("enabled");
    const auto port = object.find("port");
    const auto token = object.find("token");
    if (enabled == object.end() || port == object.end() || token == object.end()) return std::nullopt;
    if (!enabled->is_boolean() || !port->is_number_unsigned() || !token->is_string()) return std::nullopt;
    if (port->get<std::uint64_t>() > 65535) return std::nullopt;
    McpConfig config;
    config.enabled = enabled->get<bool>();
    config.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
    config.token = token->get<std::string>();
    if (config.token.empty()) return std::nullopt;
    return config;
}

}  // namespace

McpConfig load_mcp_config() {
    if (auto path = mcp_config_path()) {
        if (auto config = read_config(*path)) return *config;
    }
    McpConfig defaults;
    defaults.port = McpSettings::from_environment().first_port;
    defaults.token = new_mcp_token();
    return defaults;
}

std::string mcp_config_text(const McpConfig& config) {
    core::Json object = core::Json::object();
    object["enabled"] = config.enabled;
    object["port"] = config.port;
    object["token"] = config.token;
    return object.dump(2, ' ', false, core::Json::error_handler_t::replace);
}

core::Result<void> save_mcp_config(const McpConfig& config) {
    const auto path = mcp_config_path();
    if (!path) return core::fail("No app data folder");
    if (auto made = core::create_private_directories(path->parent_path()); !made) return core::fail(made.error());
    return core::write_private_file_atomic(*path, mcp_config_text(config));
}

std::string new_mcp_token() {
    static constexpr char kHex[] = "0123456789abcdef";
    const core::Bytes bytes = core::random_bytes(24);
    std::string token;
    token.reserve(48);
    for (const auto byte : bytes) {
        token += kHex[static_cast<std::uint8_t>(byte) >> 4];
        token += kHex[static_cast<std::uint8_t>(byte) & 0xF];
    }
    return token;
}

}  // namespace handlers::mcp
