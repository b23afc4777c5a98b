// Registering this application as an MCP server in outside AI clients, and the automatic approval
// of its tools in Claude Code. Each rewrite keeps everything else in the client's file, leaves the
// previous contents in a 0600 backup beside it ("<name>.<ext>.duzive-backup") and replaces the file
// atomically, keeping its mode. A file that exists but cannot be read fails the rewrite with the
// system's reason and is left as it is.
//
// Clients and files:
//   "claude_desktop": $XDG_CONFIG_HOME (else ~/.config) /Claude/claude_desktop_config.json, JSON,
//                     server "DozezaViv" {"command": <executable>, "args": ["--mcp-stdio"]};
//                     legacy entries "duzive", "Duzive", "Duzive Dev" whose args are exactly
//                     ["--mcp-stdio"] are removed.
//   "codex":          $CODEX_HOME (else ~/.codex) /config.toml, TOML edited as text, table
//                     [mcp_servers.dozezaviv] with command, args, startup_timeout_sec = 30 and
//                     tool_timeout_sec = 600; earlier tables of this server (sub-tables too) are dropped.
//   Claude Code:      $CLAUDE_CONFIG_DIR (else ~/.claude) /settings.json, the array /permissions/allow.
//
// mcp_install_client {client} (sync): the changed file's path. Errors: "Unknown app"; the system's
//   text; "<path> is not valid JSON; fix or remove it first"; "<path> has an unexpected shape".
// mcp_client_installed {client} (sync): whether this server is registered; never fails.
// mcp_auto_approve_status (sync): whether all four own permission names are allowed; never fails.
// mcp_set_auto_approve {enabled} (sync): adds or removes the own names and answers the status
//   read back. Errors: "No home folder"; "<path> is not valid JSON; fix it first";
//   "Unexpected settings file"; the system's text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace handlers::mcp {

std::optional<std::filesystem::path> mcp_client_config_path(std::string_view client);
std::optional<std::filesystem::path> claude_code_settings_path();
// The path with ".duzive-backup" added to its extension ("bak" for a name without one).
std::filesystem::path backup_path_for(const std::filesystem::path& path);

// A TOML basic string: quoted, with backslash, double quote and control characters escaped.
std::string toml_basic_string(std::string_view text);
// The Codex file's new text: `old` without this server's tables, then the server block.
std::string codex_config_with_server(std::string_view old, std::string_view server_name, std::string_view executable);
// True unless `value` is text equal to one of the four own permission names.
bool is_foreign_mcp_name(const core::Json& value);

core::Result<std::string> mcp_install_client(std::string client);
bool mcp_client_installed(std::string client);
bool mcp_auto_approve_status();
core::Result<bool> mcp_set_auto_approve(bool enabled);

}  // namespace handlers::mcp
