// The desktop's launcher (see launcher.h). Desktop files are read and started by GIO's
// GDesktopAppInfo, which knows the Exec field codes, TryExec, Hidden and D-Bus activation; GIO
// starts the program through an intermediate child, so nothing is left to reap here.
#include "platform/launcher.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include <gio/gdesktopappinfo.h>

#include "core/text.h"
#include "platform/detached_process.h"

namespace platform {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool has_control_characters(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// "http://host…" and "https://host…": the authority must not be empty.
bool is_web_address(std::string_view target) {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (!starts_with_ignoring_case(target, scheme)) continue;
        const std::string_view rest = target.substr(scheme.size());
        return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
    }
    return false;
}

bool is_link_with_scheme(std::string_view target, std::string_view scheme) {
    return starts_with_ignoring_case(target, scheme) && target.size() > scheme.size();
}

// An existing regular file (after following links) with no execute bit for anyone.
bool is_document(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

core::Result<void> check_open_target(std::string_view target) {
    const auto refused = [] { return core::fail("not allowed"); };
    if (target.empty() || target.front() == '-') return refused();
    if (has_control_characters(target) || !core::is_valid_utf8(target)) return refused();
    if (is_web_address(target)) return {};
    if (is_link_with_scheme(target, "mailto:") || is_link_with_scheme(target, "tel:")) return {};
    if (is_document(std::string(target))) return {};
    return refused();
}

core::Result<void> open_with_default_handler(const std::string& target, const std::string& opener) {
    if (core::Result<void> allowed = check_open_target(target); !allowed) return allowed;
    core::Result<pid_t> started = start_detached(core::ProcessSpec{.argv = {opener, target}});
    if (!started) return core::fail(start_failure_reason(started.error(), opener));
    return {};
}

XdgDataDirs XdgDataDirs::from_environment() {
    return XdgDataDirs{env_value("XDG_DATA_DIRS"), env_value("XDG_DATA_HOME"), env_value("HOME")};
}

std::vector<std::filesystem::path> desktop_file_candidates(std::string_view desktop_id, const XdgDataDirs& dirs) {
    std::vector<std::filesystem::path> candidates;
    const auto add = [&](std::string_view folder) {
        const std::filesystem::path base(folder);
        if (base.is_absolute()) candidates.push_back(base / "applications" / desktop_id);
    };
    const std::string system_dirs =
        dirs.data_dirs && !dirs.data_dirs->empty() ? *dirs.data_dirs : "/usr/local/share/:/usr/share/";
    size_t start = 0;
    while (start <= system_dirs.size()) {
        const size_t end = std::min(system_dirs.find(':', start), system_dirs.size());
        if (end > start) add(std::string_view(system_dirs).substr(start, end - start));
        start = end + 1;
    }
    if (dirs.data_home && !dirs.data_home->empty()) {
        add(*dirs.data_home);
    } else if (dirs.home && !dirs.home->empty()) {
        add(*dirs.home + "/.local/share");
    }
    return candidates;
}

bool launch_desktop_file(const std::filesystem::path& file) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return false;
    // Hidden=true means the entry was deleted (a user's way of masking a system-wide one).
    if (g_desktop_app_info_get_is_hidden(info)) {
        g_object_unref(info);
        return false;
    }
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    return launched;
}

bool launch_desktop_app(std::string_view desktop_id, const XdgDataDirs& dirs) {
    for (const std::filesystem::path& candidate : desktop_file_candidates(desktop_id, dirs)) {
        std::error_code ec;
        if (!std::filesystem::exists(candidate, ec)) continue;
        if (launch_desktop_file(candidate)) return true;
    }
    return false;
}

std::string start_failure_reason(const std::string& error, const std::string& program) {
    const std::string prefix = "Failed to start " + program + ": ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
    return error;
}

}  // namespace platform
