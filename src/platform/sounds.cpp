// Short sounds through paplay and the freedesktop sound theme (see sounds.h).
#include "platform/sounds.h"

#include <cstdlib>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/launcher.h"

namespace platform {

core::Result<void> play_sound_file(const std::filesystem::path& file, const std::string& player) {
    core::Result<pid_t> started = start_detached(core::ProcessSpec{.argv = {player, file.string()}});
    if (!started) return core::fail(start_failure_reason(started.error(), player));
    return {};
}

std::optional<std::filesystem::path> find_theme_sound(std::string_view name) {
    const char* from_env = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = from_env != nullptr && *from_env != '\0' ? from_env : "/usr/local/share:/usr/share";
    const std::string file = std::string(name) + ".oga";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path base(dirs.substr(start, end - start));
        start = end + 1;
        if (!base.is_absolute()) continue;
        const std::filesystem::path candidate = base / "sounds" / "freedesktop" / "stereo" / file;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace platform
