// Small media services of the shell: the camera and microphone permission commands (what the shell
// grants the asking window; the system's own access stays with the user and the system settings)
// and the listing of the audio clips kept in the application data directory.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::media {

// request_media_permissions: prints the line that tells the user where access is granted; true.
bool request_media_permissions();

// check_media_permissions: {"camera": <granted>, "microphone": <granted>}, both true when the shell
// grants the camera and microphone to the page of `window` (the one that asks), both false when it
// refuses them. The system is not asked.
core::Json check_media_permissions(platform::Window window);

// list_audio_files: the full paths of the regular files (links followed) with the extension
// "opus" (lower case) in "user/resources/audio" of the application data directory, in listing
// order; the folder is created when missing. `directory` is required but not used. Errors:
// "Failed to get app data directory"; the operating system's text when the folder cannot be
// created or read.
core::Result<std::vector<std::string>> list_audio_files(std::string directory, const platform::DataFolder& data);

}  // namespace handlers::media
