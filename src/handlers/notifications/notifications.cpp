// System notifications and sounds (see notifications.h).
#include "handlers/notifications/notifications.h"

#include <filesystem>
#include <system_error>

#include "core/logging.h"
#include "core/paths.h"
#include "platform/notifications.h"
#include "platform/sounds.h"

namespace handlers::notifications {
namespace {

// Where the theme's alert sound normally lies, played even when the lookup finds nothing (the
// player then fails quietly, as a missing sound should).
constexpr const char* kAlertThemeFallback = "/usr/share/sounds/freedesktop/stereo/complete.oga";

// The development tree's copy of the "sounds" folder, used when no resource folder is known.
constexpr const char* kDevelopmentSounds = "resources/sounds";

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The theme sound that stands in for a file of the "sounds" folder.
std::optional<std::string_view> theme_counterpart(std::string_view name) {
    if (name == kNotificationSound) return "message-new-instant";
    if (name == kCallingSound) return "phone-incoming-call";
    return std::nullopt;
}

}  // namespace

core::Result<void> send_notification(platform::AppHandle app, std::string title, std::string body,
                                     std::optional<bool> sound) {
    core::Result<void> posted =
        platform::post_notification({core::paths::kBundleId, std::move(title), std::move(body)});
    if (!posted) return posted;
    if (sound.value_or(false)) play_resource_sound(app, kNotificationSound);
    return {};
}

core::Result<void> play_notification_sound(platform::AppHandle app, std::string sound_file) {
    return play_alert_sound(app, sound_file);
}

void show_notification(std::string title, std::string body) {
    core::print_line("Notification: " + title + " - " + body);
}

core::Result<void> play_alert_sound(platform::AppHandle app, std::string_view /*sound_file*/) {
    const core::Result<std::filesystem::path> resources = app.shell().resource_dir();
    if (!resources) return core::fail("Failed to get resource directory");
    std::filesystem::path sound = *resources / "public" / kCallingSound;
    if (!file_exists(sound)) sound = platform::find_theme_sound(kAlertThemeSound).value_or(kAlertThemeFallback);
    (void)platform::play_sound_file(sound);  // a player that cannot start only means no sound
    return {};
}

void play_resource_sound(platform::AppHandle app, std::string_view name) {
    // Callers pass a bare file name; anything that could leave the folder plays nothing.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return;
    const core::Result<std::filesystem::path> resources = app.shell().resource_dir();
    const std::filesystem::path folder =
        resources ? *resources / "sounds" : std::filesystem::path(kDevelopmentSounds);
    std::optional<std::filesystem::path> sound = folder / name;
    if (!file_exists(*sound)) {
        const std::optional<std::string_view> theme = theme_counterpart(name);
        sound = theme ? platform::find_theme_sound(*theme) : std::nullopt;
    }
    if (sound) (void)platform::play_sound_file(*sound);
}

}  // namespace handlers::notifications
