// Where the ffmpeg executable is: beside our executable first (an installation that carries its
// own), then a development "binaries" folder, then the search path and the system folders. The
// proctored recordings and the 3D video export share this one lookup.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace handlers::media {

// The target name a carried ffmpeg is suffixed with in a "binaries" folder.
inline constexpr std::string_view kFfmpegTargetName = "x86_64-unknown-linux-gnu";

struct FfmpegLocation {
    std::filesystem::path path;
    bool bundled = false;  // beside the executable or in a development "binaries" folder
};

// The lookup, in this order:
// 1. "ffmpeg" in the folder of the running executable (bundled);
// 2. "binaries/ffmpeg-x86_64-unknown-linux-gnu" under that folder, its parent and its grandparent
//    (bundled);
// 3. each PATH entry (split on ":") joined with "ffmpeg", then /opt/homebrew/bin, /usr/local/bin
//    and /usr/bin (not bundled).
// A candidate counts when a stat of it succeeds. Steps 1 and 2 are skipped when the executable's
// folder is unknown. None when nothing is found.
std::optional<FfmpegLocation> find_ffmpeg();

// The same lookup from a given executable folder (none: steps 1 and 2 skipped) and PATH value.
std::optional<FfmpegLocation> find_ffmpeg_from(const std::optional<std::filesystem::path>& exe_folder,
                                               std::string_view path_variable);

}  // namespace handlers::media
