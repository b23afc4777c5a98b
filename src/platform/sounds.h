// Short sounds, our stand-in for macOS `afplay` and the audio output: a sound file is handed to
// PulseAudio's `paplay` (which PipeWire serves too), started and left to play on its own. Sounds
// of the system come from the freedesktop sound theme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform {

// The program that plays a sound file.
inline constexpr const char* kSoundPlayer = "paplay";

// Starts `player` on `file` (its only argument) and returns at once; the player is reaped when it
// ends. Errors: the operating system's reason when the player cannot be started.
core::Result<void> play_sound_file(const std::filesystem::path& file, const std::string& player = kSoundPlayer);

// The file of sound `name` ("complete", "message-new-instant") of the freedesktop theme's stereo
// set: "sounds/freedesktop/stereo/<name>.oga" under the first folder of XDG_DATA_DIRS (else
// /usr/local/share and /usr/share) that has it. Nothing when no folder has it.
std::optional<std::filesystem::path> find_theme_sound(std::string_view name);

}  // namespace platform
