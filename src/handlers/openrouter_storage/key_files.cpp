// The cached OpenRouter key files: sealed keys in small JSON files under <data>/user/config.
#include "handlers/openrouter_storage/key_files.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/local_time.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "secure_store/provider_key_cipher.h"

namespace handlers::openrouter_storage {
namespace {

namespace fs = std::filesystem;

std::string utc_now_text() {
    return core::format_rfc3339_utc(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()), false);
}

core::Result<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail(std::string(std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return core::fail(std::string("read error"));
    return text.str();
}

// The user's cached key as `get_openrouter_api_key` answers it, logging as it goes.
core::Result<core::Json> read_cached_key(const fs::path& file) {
    core::Result<std::string> text = read_whole_file(file);
    if (!text) {
        core::print_error_line("❌ Failed to read cached API key: " + text.error());
        return core::fail("Failed to read cached API key: " + text.error());
    }
    core::Result<core::Json> value = core::parse_json(*text);
    if (!value) {
        core::print_error_line("❌ Failed to parse cached API key: " + value.error());
        return core::fail("Failed to parse cached API key: " + value.error());
    }
    core::Json cached = std::move(*value);
    if (cached.is_object() && cached.contains("api_key") && cached["api_key"].is_string()) {
        core::Result<std::string> clear = secure_store::open_secret_text(cached["api_key"].get<std::string>());
        if (!clear) {
            core::print_error_line("❌ Failed to read cached API key: " + clear.error());
            return core::fail("Failed to read cached API key: " + clear.error());
        }
        cached["api_key"] = std::string(*clear);
    }
    return cached;
}

// Removes one file; the system's reason on failure.
core::Result<void> remove_file(const fs::path& path) {
    std::error_code error;
    if (!fs::remove(path, error) && error) return core::fail(error.message());
    return {};
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

fs::path config_folder(const fs::path& data_dir) { return data_dir / "user" / "config"; }

std::string openrouter_key_file_name(std::string_view email) {
    std::string name = "openrouter_key_";
    for (const char c : email) {
        if (c == '@') {
            name += "_at_";
        } else if (c == '.') {
            name += '_';
        } else {
            name += c;
        }
    }
    return name + ".json";
}

core::Result<std::string> save_openrouter_api_key(const std::string& user_email, const std::string& api_key,
                                                  const std::string& user_type, std::int32_t monthly_limit,
                                                  std::int32_t daily_limit, std::optional<std::int32_t> monthly_usage,
                                                  const platform::DataFolder& data) {
    const fs::path folder = config_folder(data.path);
    const fs::path file = folder / openrouter_key_file_name(user_email);
    if (present(file)) {
        core::Result<core::Json> cached = read_cached_key(file);
        if (cached && cached->is_object()) {
            auto key = cached->find("api_key");
            if (key != cached->end() && key->is_string() && key->get<std::string>() == api_key) {
                core::print_line("🔄 OpenRouter API key for " + user_email +
                                 " already cached - skipping duplicate save");
                return std::string("Key already cached");
            }
        }
    }
    core::print_line("💾 Saving OpenRouter API key for " + user_email);

    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail("Failed to create config directory: " + error.message());

    core::Result<std::string> sealed = secure_store::seal_secret_text(api_key);
    if (!sealed) return core::fail("Failed to save OpenRouter API key: " + sealed.error());
    core::Json cached = core::Json::object();
    cached["user_email"] = user_email;
    cached["api_key"] = *sealed;
    cached["user_type"] = user_type;
    cached["monthly_limit"] = monthly_limit;
    cached["daily_limit"] = daily_limit;
    cached["monthly_usage"] = monthly_usage.value_or(0);
    cached["last_synced"] = utc_now_text();
    cached["created_at"] = utc_now_text();
    if (auto written = core::write_private_file(file, cached.dump(2)); !written) {
        return core::fail("Failed to save OpenRouter API key: " + written.error());
    }

    core::Result<std::string> legacy_sealed = secure_store::seal_secret_text(api_key);
    if (!legacy_sealed) return core::fail("Failed to save legacy API key: " + legacy_sealed.error());
    if (auto written = core::write_private_file(folder / kLegacyKeyFile, *legacy_sealed); !written) {
        return core::fail("Failed to save legacy API key: " + written.error());
    }
    core::print_line("✅ Saved OpenRouter API key for " + user_email);
    return std::string("OpenRouter API key saved successfully");
}

core::Result<core::Json> get_openrouter_api_key(const std::string& user_email, const platform::DataFolder& data) {
    core::print_line("🔍 Getting cached OpenRouter API key for " + user_email);
    const fs::path file = config_folder(data.path) / openrouter_key_file_name(user_email);
    if (!present(file)) {
        core::print_line("ℹ️ No cached OpenRouter API key found for " + user_email);
        return core::fail("No cached API key found");
    }
    core::Result<core::Json> cached = read_cached_key(file);
    if (!cached) return cached;
    core::print_line("✅ Found cached OpenRouter API key for " + user_email);
    return cached;
}

core::Result<std::string> clear_openrouter_api_key(const std::string& user_email, const platform::DataFolder& data) {
    core::print_line("🗑️ Clearing OpenRouter API key for " + user_email);
    const fs::path folder = config_folder(data.path);
    const fs::path file = folder / openrouter_key_file_name(user_email);
    const bool user_file = present(file);
    if (user_file) {
        if (auto removed = remove_file(file); !removed) {
            core::print_error_line("❌ Failed to remove key file: " + removed.error());
            return core::fail("Failed to remove key file: " + removed.error());
        }
        core::print_line("✅ Removed user-specific key file for " + user_email);
    }
    bool legacy_removed = false;
    const fs::path legacy = folder / kLegacyKeyFile;
    if (present(legacy)) {
        if (auto removed = remove_file(legacy); !removed) {
            core::print_error_line("⚠️ Failed to remove legacy file: " + removed.error());
        } else {
            legacy_removed = true;
            core::print_line("✅ Removed legacy API key file");
        }
    }
    if (legacy_removed || user_file) return std::string("OpenRouter API key cleared successfully");
    core::print_line("ℹ️ No OpenRouter API key found to clear for " + user_email);
    return std::string("No API key found to clear");
}

core::Result<std::string> clear_all_openrouter_cache(const platform::DataFolder& data) {
    core::print_line("🗑️ Clearing all cached OpenRouter API keys...");
    core::print_line("🗂️ App data directory: " + data.path.string());
    const fs::path folder = config_folder(data.path);
    if (!present(folder)) {
        core::print_line("ℹ️ Config directory doesn't exist, nothing to clear");
        return std::string("No cache directory found");
    }
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        core::print_error_line("❌ Failed to read config directory: " + error.message());
        return core::fail("Failed to read config directory: " + error.message());
    }
    std::uint64_t removed = 0;
    std::uint64_t errors = 0;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with("openrouter_key_") || !name.ends_with(".json")) continue;
        if (auto gone = remove_file(it->path()); gone) {
            ++removed;
            core::print_line("✅ Removed cached key file: " + name);
        } else {
            ++errors;
            core::print_error_line("❌ Failed to remove " + name + ": " + gone.error());
        }
    }
    for (const std::string_view name : {kLegacyKeyFile, kLegacySettingsFile}) {
        const fs::path legacy = folder / name;
        if (!present(legacy)) continue;
        if (auto gone = remove_file(legacy); gone) {
            ++removed;
            core::print_line("✅ Removed legacy file: " + std::string(name));
        } else {
            ++errors;
            core::print_error_line("⚠️ Failed to remove legacy file " + std::string(name) + ": " + gone.error());
        }
    }
    std::string answer;
    if (errors > 0) {
        answer = "Cache cleared with " + std::to_string(removed) + " files removed and " + std::to_string(errors) +
                 " errors";
    } else if (removed > 0) {
        answer = "Successfully cleared " + std::to_string(removed) + " cached OpenRouter files";
    } else {
        answer = "No cached OpenRouter files found to clear";
    }
    core::print_line("✅ Cache clearing completed: " + answer);
    return answer;
}

}  // namespace handlers::openrouter_storage
