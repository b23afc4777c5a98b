// The outside-client installers (see mcp_clients.h).
#include "handlers/mcp/mcp_clients.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"

namespace handlers::mcp {
namespace {

constexpr std::string_view kBridgeSwitch = "--mcp-stdio";
constexpr std::array<std::string_view, 3> kLegacyNames = {"duzive", "Duzive", "Duzive Dev"};
constexpr std::array<std::string_view, 4> kOwnPermissions = {"mcp__dozezaviv", "mcp__dozezaviv-dev",
                                                             "mcp__DozezaViv", "mcp__DozezaViv_Dev"};

std::string server_name_for(std::string_view client) { return client == "codex" ? "dozezaviv" : "DozezaViv"; }

// A folder named by an environment variable (absolute only), else `fallback` under the home folder.
std::optional<std::filesystem::path> folder_from(std::string_view variable, std::string_view fallback) {
    if (auto named = core::settings::text(variable)) {
        const std::filesystem::path folder(*named);
        if (folder.is_absolute()) return folder;
    }
    auto home = core::paths::home_dir();
    if (!home) return std::nullopt;
    return *home / fallback;
}

core::Result<std::string> executable_path() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return core::fail(error.message());
    return core::lossy_utf8(exe.string());
}

// The file's text: empty when missing, the system's reason when it exists but cannot be read.
core::Result<std::string> read_existing(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::string();
    return core::read_text_file(path);
}

std::string read_or_empty(const std::filesystem::path& path) {
    auto text = core::read_text_file(path);
    return text ? std::move(*text) : std::string();
}

core::Result<void> make_parent(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return core::fail(error.message());
    return {};
}

// Keeps `old` (when not empty) in the backup, then replaces the file; a failed backup is ignored.
core::Result<void> rewrite(const std::filesystem::path& path, std::string_view old, std::string_view text) {
    if (!old.empty()) (void)core::write_private_file_atomic(backup_path_for(path), old);
    return core::write_file_atomic(path, text);
}

std::string pretty(const core::Json& value) { return value.dump(2, ' ', false, core::Json::error_handler_t::replace); }

// Removes `key` from `object`, its last entry taking the removed entry's place.
void swap_remove(core::Json& object, const std::string& key) {
    if (!object.contains(key)) return;
    const std::string last_key = (--object.end()).key();
    if (last_key == key) {
        object.erase(key);
        return;
    }
    core::Json rebuilt = core::Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == last_key) continue;
        if (it.key() == key) {
            rebuilt[last_key] = object[last_key];
        } else {
            rebuilt[it.key()] = it.value();
        }
    }
    object = std::move(rebuilt);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool is_own_header(std::string_view trimmed, std::string_view server_name) {
    const std::string table = "[mcp_servers." + std::string(server_name);
    return trimmed == table + "]" || trimmed.starts_with(table + ".");
}

core::Result<std::string> claude_desktop_text(const std::filesystem::path& path, std::string_view old,
                                              const std::string& executable) {
    core::Json document = core::Json::object();
    if (!core::trim_white_space(old).empty()) {
        auto parsed = core::parse_json(old);
        if (!parsed) return core::fail(path.string() + " is not valid JSON; fix or remove it first");
        document = std::move(*parsed);
    }
    if (!document.is_object()) return core::fail(path.string() + " has an unexpected shape");
    if (!document.contains("mcpServers") || !document["mcpServers"].is_object()) {
        document["mcpServers"] = core::Json::object();
    }
    core::Json& servers = document["mcpServers"];
    const core::Json bridge_args = core::Json::array({kBridgeSwitch});
    for (const std::string_view legacy : kLegacyNames) {
        const std::string name(legacy);
        if (!servers.contains(name)) continue;
        const core::Json& entry = servers[name];
        if (entry.is_object() && entry.contains("args") && entry["args"] == bridge_args) swap_remove(servers, name);
    }
    core::Json server = core::Json::object();
    server["command"] = executable;
    server["args"] = bridge_args;
    servers[server_name_for("claude_desktop")] = std::move(server);
    return pretty(document);
}

}  // namespace

std::optional<std::filesystem::path> mcp_client_config_path(std::string_view client) {
    if (client == "claude_desktop") {
        auto config = folder_from("XDG_CONFIG_HOME", ".config");
        if (!config) return std::nullopt;
        return *config / "Claude" / "claude_desktop_config.json";
    }
    if (client == "codex") {
        auto folder = folder_from("CODEX_HOME", ".codex");
        if (!folder) return std::nullopt;
        return *folder / "config.toml";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> claude_code_settings_path() {
    auto folder = folder_from("CLAUDE_CONFIG_DIR", ".claude");
    if (!folder) return std::nullopt;
    return *folder / "settings.json";
}

std::filesystem::path backup_path_for(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    extension = extension.empty() ? "bak" : extension.substr(1);
    std::filesystem::path backup = path;
    backup.replace_extension(extension + ".duzive-backup");
    return backup;
}

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string codex_config_with_server(std::string_view old, std::string_view server_name, std::string_view executable) {
    std::string kept;
    bool dropping = false;
    bool first = true;
    for (const std::string& line : split_lines(old)) {
        const std::string_view trimmed = core::trim_white_space(line);
        if (trimmed.starts_with('[')) dropping = is_own_header(trimmed, server_name);
        if (dropping) continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    const auto end = kept.find_last_not_of(" \t\r\n\f\v");
    kept.erase(end == std::string::npos ? 0 : end + 1);
    if (!kept.empty()) kept += "\n\n";
    kept += "[mcp_servers." + std::string(server_name) + "]\n";
    kept += "command = " + toml_basic_string(executable) + "\n";
    kept += "args = [\"--mcp-stdio\"]\n";
    kept += "startup_timeout_sec = 30\n";
    kept += "tool_timeout_sec = 600\n";
    return kept;
}

bool is_foreign_mcp_name(const core::Json& value) {
    if (!value.is_string()) return true;
    const auto& text = value.get_ref<const std::string&>();
    for (const std::string_view own : kOwnPermissions) {
        if (text == own) return false;
    }
    return true;
}

core::Result<std::string> mcp_install_client(std::string client) {
    const auto path = mcp_client_config_path(client);
    if (!path) return core::fail("Unknown app");
    auto executable = executable_path();
    if (!executable) return core::fail(executable.error());
    if (auto made = make_parent(*path); !made) return core::fail(made.error());
    auto old = read_existing(*path);
    if (!old) return core::fail(old.error());
    std::string text;
    if (client == "codex") {
        text = codex_config_with_server(*old, server_name_for(client), *executable);
    } else {
        auto built = claude_desktop_text(*path, *old, *executable);
        if (!built) return core::fail(built.error());
        text = std::move(*built);
    }
    if (auto written = rewrite(*path, *old, text); !written) return core::fail(written.error());
    return path->string();
}

bool mcp_client_installed(std::string client) {
    const auto path = mcp_client_config_path(client);
    if (!path) return false;
    const std::string text = read_or_empty(*path);
    const std::string name = server_name_for(client);
    if (client == "codex") {
        for (const std::string& line : split_lines(text)) {
            if (core::trim_white_space(line) == "[mcp_servers." + name + "]") return true;
        }
        return false;
    }
    auto parsed = core::parse_json(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("mcpServers")) return false;
    const core::Json& servers = (*parsed)["mcpServers"];
    return servers.is_object() && servers.contains(name);
}

bool mcp_auto_approve_status() {
    const auto path = claude_code_settings_path();
    if (!path) return false;
    auto parsed = core::parse_json(read_or_empty(*path));
    if (!parsed) return false;
    const core::Json::json_pointer pointer("/permissions/allow");
    if (!parsed->contains(pointer) || !parsed->at(pointer).is_array()) return false;
    const core::Json& allow = parsed->at(pointer);
    for (const std::string_view own : kOwnPermissions) {
        bool present = false;
        for (const core::Json& element : allow) present = present || (element.is_string() && element == own);
        if (!present) return false;
    }
    return true;
}

core::Result<bool> mcp_set_auto_approve(bool enabled) {
    const auto path = claude_code_settings_path();
    if (!path) return core::fail("No home folder");
    auto old = read_existing(*path);
    if (!old) return core::fail(old.error());
    core::Json document = core::Json::object();
    if (!core::trim_white_space(*old).empty()) {
        auto parsed = core::parse_json(*old);
        if (!parsed) return core::fail(path->string() + " is not valid JSON; fix it first");
        document = std::move(*parsed);
    }
    if (!document.is_object()) return core::fail("Unexpected settings file");
    if (!document.contains("permissions") || !document["permissions"].is_object()) {
        document["permissions"] = core::Json::object();
    }
    core::Json& permissions = document["permissions"];
    if (!permissions.contains("allow") || !permissions["allow"].is_array()) permissions["allow"] = core::Json::array();
    core::Json& allow = permissions["allow"];
    core::Json kept = core::Json::array();
    for (core::Json& element : allow) {
        if (is_foreign_mcp_name(element)) kept.push_back(std::move(element));
    }
    if (enabled) {
        for (const std::string_view own : kOwnPermissions) kept.push_back(own);
    }
    allow = std::move(kept);
    if (auto made = make_parent(*path); !made) return core::fail(made.error());
    if (auto written = rewrite(*path, *old, pretty(document)); !written) return core::fail(written.error());
    return mcp_auto_approve_status();
}

}  // namespace handlers::mcp
