// Media permissions and the audio listing (see media.h).
#include "handlers/media/media.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/text.h"

namespace handlers::media {

bool request_media_permissions() {
    core::print_line(
        "Media Permissions Required: Please enable camera and microphone access in your system settings to use "
        "call features.");
    return true;
}

core::Json check_media_permissions(platform::Window window) {
    // The shell gives one answer for capture as a whole, so the two keys cannot differ.
    const bool granted = window.shell().grants_media_capture(window.label());
    core::Json record = core::Json::object();
    record["camera"] = granted;
    record["microphone"] = granted;
    return record;
}

core::Result<std::vector<std::string>> list_audio_files(std::string /*directory*/, const platform::DataFolder& data) {
    const std::filesystem::path folder = data.path / "user" / "resources" / "audio";

    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return core::fail(ec.message());
    }
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());

    std::vector<std::string> paths;
    // A failed increment turns the iterator into the end one, so a listing that breaks off midway
    // still returns the paths gathered so far.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // The entry has its own error code, so one bad entry does not disturb the state of the
        // walk in ec.
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;  // follows links; unreadable ones are skipped
        // The comparison is exact: "a.OPUS" is left out, and so is a file named just ".opus",
        // which has no extension by the library's rules.
        if (it->path().extension() != ".opus") continue;
        std::string path = it->path().string();
        if (!core::is_valid_utf8(path)) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace handlers::media
