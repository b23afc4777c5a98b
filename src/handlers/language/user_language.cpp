// The stored interface language (see user_language.h).
#include "handlers/language/user_language.h"

#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/whole_file.h"

namespace handlers::language {

namespace fs = std::filesystem;

namespace {

fs::path language_file(const fs::path& data_dir) { return data_dir / "user" / "config" / "language.txt"; }

}  // namespace

core::Result<std::string> read_language(const fs::path& data_dir) {
    const fs::path path = language_file(data_dir);
    std::error_code error;
    if (!fs::exists(path, error)) return std::string("en");
    core::Result<std::string> text = core::read_text_file(path);
    if (!text) return core::fail(fmt::format("Failed to read language preference: {}", text.error()));
    return text;
}

core::Result<void> write_language(const fs::path& data_dir, const std::string& language) {
    const fs::path path = language_file(data_dir);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return core::fail(fmt::format("Failed to create config directory: {}", error.message()));
    const core::Result<void> written = core::write_file_atomic(path, language);
    if (!written) return core::fail(fmt::format("Failed to save language preference: {}", written.error()));
    return {};
}

core::Result<std::string> get_user_language(const platform::DataFolder& data) { return read_language(data.path); }

core::Result<void> set_user_language(const std::string& language, const platform::DataFolder& data) {
    return write_language(data.path, language);
}

}  // namespace handlers::language
