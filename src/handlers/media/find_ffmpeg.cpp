/*
 * Probes fixed places on disk in turn and returns the first path that can be stat'ed, without
 * running it. find_ffmpeg only gathers the inputs, the executable's folder and PATH, and
 * find_ffmpeg_from does the search with them. Carried copies are tried first and marked bundled,
 * so they win over one on the system.
 */
#include "handlers/media/find_ffmpeg.h"

#include <system_error>
#include <vector>

#include "core/settings.h"

namespace handlers::media {

namespace fs = std::filesystem;

namespace {

bool exists_by_stat(const fs::path& path) {
    // The error code alone decides: a missing path or a dangling link sets it.
    std::error_code error;
    (void)fs::status(path, error);
    return !error;
}

}  // namespace

std::optional<FfmpegLocation> find_ffmpeg_from(const std::optional<fs::path>& exe_folder,
                                               std::string_view path_variable) {
    if (exe_folder) {
        if (const fs::path beside = *exe_folder / "ffmpeg"; exists_by_stat(beside)) return FfmpegLocation{beside, true};
        const std::string carried = "ffmpeg-" + std::string(kFfmpegTargetName);
        for (const fs::path& base : {*exe_folder, *exe_folder / "..", *exe_folder / ".." / ".."}) {
            if (const fs::path candidate = base / "binaries" / carried; exists_by_stat(candidate)) {
                return FfmpegLocation{candidate, true};
            }
        }
    }
    std::vector<fs::path> candidates;
    if (!path_variable.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = path_variable.find(':', start);
            // For the last entry end is npos, and substr clips the oversized count to what
            // remains. "/a:/b" gives /a/ffmpeg, then /b/ffmpeg.
            candidates.push_back(fs::path(std::string(path_variable.substr(start, end - start))) / "ffmpeg");
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    for (const char* system : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}) {
        candidates.emplace_back(system);
    }
    for (const fs::path& candidate : candidates) {
        if (exists_by_stat(candidate)) return FfmpegLocation{candidate, false};
    }
    return std::nullopt;
}

std::optional<FfmpegLocation> find_ffmpeg() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    std::optional<fs::path> folder;
    // If the link cannot be read, folder stays empty and only PATH and the system folders are
    // searched.
    if (!error && exe.has_parent_path()) folder = exe.parent_path();
    return find_ffmpeg_from(folder, core::settings::text("PATH").value_or(""));
}

}  // namespace handlers::media
