// The MCP endpoint's configuration: <data folder>/mcp/config.json says whether the endpoint is to
// run, the first port it tries and the bearer token requests must present. The stdio bridge reads
// the same file in a process without a shell, so the path comes from core::paths::data_dir().
//
// The file is indented JSON with exactly the keys "enabled", "port", "token" in that order, no
// trailing newline, mode 0600 from its first byte. A file that is missing, unreadable or invalid
// (a missing key, a key given twice, a wrong type, a port outside 0..65535, text after the object,
// an empty token) counts as absent: disabled, the default port and a fresh token, never written back.
//
// Settings (read at each use, McpSettings): DOZEZAVIV_MCP_PORT (39217, the default first port),
// DOZEZAVIV_MCP_PORT_SPAN (20: ports tried above the first), DOZEZAVIV_MCP_HANDLER_THREADS (64),
// DOZEZAVIV_MCP_BODY_LIMIT_BYTES (64 MiB), DOZEZAVIV_MCP_MAX_CONNECTIONS (128, in all and from
// one address: every client is on loopback), DOZEZAVIV_MCP_LIST_TIMEOUT_MS (30000: the window's
// answer to tools/list), DOZEZAVIV_MCP_CALL_TIMEOUT_MS (600000: tools/call),
// DOZEZAVIV_MCP_BRIDGE_TIMEOUT_MS (610000: the bridge's wait for one answer) and
// DOZEZAVIV_MCP_WEBSITE_URL (https://duzive.app, the site named in the handshake).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace handlers::mcp {

struct McpSettings {
    std::uint16_t first_port = 39217;
    std::uint16_t port_span = 20;
    std::size_t handler_threads = 64;
    std::uint64_t body_limit = std::uint64_t{64} * 1024 * 1024;
    std::size_t max_connections = 128;
    std::chrono::milliseconds list_timeout{30'000};
    std::chrono::milliseconds call_timeout{600'000};
    std::chrono::milliseconds bridge_timeout{610'000};
    std::string website_url = "https://duzive.app";

    static McpSettings from_environment();
};

struct McpConfig {
    bool enabled = false;
    std::uint16_t port = 39217;
    std::string token;
};

// <data folder>/mcp/config.json, or nothing when no data folder is known.
std::optional<std::filesystem::path> mcp_config_path();
// Never fails; see above for what counts as absent.
McpConfig load_mcp_config();
// Fails with "No app data folder", or the system's text when the folder or file cannot be written.
core::Result<void> save_mcp_config(const McpConfig& config);
// 24 random bytes as 48 lower-case hex digits.
std::string new_mcp_token();
// The file's text for `config`.
std::string mcp_config_text(const McpConfig& config);

}  // namespace handlers::mcp
