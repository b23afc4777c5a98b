// The 3D view's recording made shareable: the browser's WebM or MP4 turned by ffmpeg into an
// H.264 MP4 (captions burnt in from an ASS script), and optionally an animated GIF beside it. The
// work happens in a private folder made with mkdtemp ("duzive-recording-XXXXXX" in the system's
// temporary folder), removed before the command answers. Without ffmpeg the recording is saved as
// it came, under its container's extension.
//
// Command:
//   cad_render_recording (path, ext, base64, captionsAss?, gif); {video, gif, captioned}. Errors:
//     "Bad data: …", "Create folder failed: …", "Save failed: …", "Temp folder failed: …", "Temp
//     write failed: …", the video runner's text ("Video tools failed to start: …", "Video tools
//     failed: …").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace handlers::cad {

// The command's body with the ffmpeg to use given (none: the recording is saved as it came).
core::Result<core::Json> render_recording(const std::optional<std::filesystem::path>& ffmpeg, const std::string& path,
                                          const std::string& ext, const std::string& base64,
                                          const std::optional<std::string>& captionsAss, bool gif);

core::Result<core::Json> cad_render_recording(std::string path, std::string ext, std::string base64,
                                              std::optional<std::string> captionsAss, bool gif);

}  // namespace handlers::cad
