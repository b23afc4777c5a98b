// Opening files in their default application (see open_file.h).
#include "handlers/export/open_file.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "platform/detached_process.h"

namespace handlers::exporter {

namespace fs = std::filesystem;

namespace {

// Screens a target and then passes it to an opener process as a single argument. Empty texts and
// control characters are refused first. Links then go through the platform's target check, while
// anything else is treated as a path, made absolute and judged by its file type and mode. Only a
// failure to start the opener is reported after that.
constexpr const char* kNotAllowed = "Failed to open file: not allowed";

bool has_control_characters(std::string_view text) {
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes above 0x7f would be negative and
        // count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

bool is_link(std::string_view target) {
    return target.find("://") != std::string_view::npos || target.starts_with("mailto:") ||
           target.starts_with("tel:");
}

// A folder, or a regular file nobody may execute; a path that is not there passes too.
bool may_open(const fs::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link is judged by the file or folder it points to.
    if (::stat(path.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) return true;
    // One execute bit for owner, group or others is enough to refuse: mode 0644 passes, 0744 does
    // not.
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

}  // namespace

core::Result<void> open_with_opener(const std::string& target, const std::string& opener) {
    if (target.empty() || has_control_characters(target)) return core::fail(kNotAllowed);
    std::string argument;
    if (is_link(target)) {
        if (!platform::check_open_target(target)) return core::fail(kNotAllowed);
        argument = target;
    } else {
        std::error_code error;
        const fs::path absolute = fs::absolute(fs::path(target), error);
        if (error) return core::fail("Failed to open file: " + error.message());
        if (!may_open(absolute)) return core::fail(kNotAllowed);
        argument = absolute.string();
    }
    core::Result<pid_t> started = platform::start_detached(core::ProcessSpec{.argv = {opener, argument}});
    if (!started) return core::fail("Failed to open file: " + platform::start_failure_reason(started.error(), opener));
    return {};
}

core::Result<void> open_file(const std::string& path) { return open_with_opener(path, platform::kDefaultOpener); }

}  // namespace handlers::exporter
