// System notifications and the application's short sounds: the commands send_notification,
// play_notification_sound and show_notification, and the two sound routines other features use
// (play_alert_sound for reminders, play_resource_sound for notices from the backend poll).
//
// Sounds: the application's own files lie in its resource folder ("public/calling.mp3",
// "sounds/notification.mp3", "sounds/calling.mp3"); where one is missing, the matching sound of the
// freedesktop theme plays instead. Every sound is a `paplay` child that nobody waits for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::notifications {

// The theme's stand-ins: for the alert sound, and for each file of the "sounds" folder.
inline constexpr std::string_view kAlertThemeSound = "complete";
inline constexpr std::string_view kNotificationSound = "notification.mp3";
inline constexpr std::string_view kCallingSound = "calling.mp3";

// send_notification: posts a system notification (the bundle identifier, `title`, `body`), then,
// when `sound` is true, plays "notification.mp3" without waiting for it. Errors: the notification
// interface's text; no sound plays then.
core::Result<void> send_notification(platform::AppHandle app, std::string title, std::string body,
                                     std::optional<bool> sound);

// play_notification_sound: plays the alert sound whatever `sound_file` says (the key is still
// required). Errors: "Failed to get resource directory".
core::Result<void> play_notification_sound(platform::AppHandle app, std::string sound_file);

// show_notification: writes "Notification: <title> - <body>" to standard output; shows nothing.
void show_notification(std::string title, std::string body);

// The alert sound: "public/calling.mp3" of the resource folder, else the theme's alert sound. Starts
// the player and returns at once; a player that cannot start is ignored. `sound_file` is not
// consulted. Errors: "Failed to get resource directory".
core::Result<void> play_alert_sound(platform::AppHandle app, std::string_view sound_file);

// Plays `name` ("notification.mp3", "calling.mp3") of the resource folder's "sounds" folder (of
// "resources/sounds" under the working folder when the resource folder is unknown), else its theme
// counterpart; does nothing when there is neither. Never fails and never waits.
void play_resource_sound(platform::AppHandle app, std::string_view name);

}  // namespace handlers::notifications
