// The video-tool runner: runs an outside video tool (ffmpeg) to its end and turns its failure into
// a short text. It has no command of its own; the recording exports call it with the executable
// they located, on the runtime's blocking work, since it waits for the tool.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace handlers::media {

// Runs `executable` (a path, or a bare name looked up on PATH) with `args` in `working_folder`,
// standard input and output connected to nothing and standard error captured, and waits for its
// end. Errors: "Video tools failed to start: <reason>"; "Video tools failed: <first line of its
// standard error>" (invalid UTF-8 replaced, "unknown error" when it wrote nothing) when it exits
// with a code other than 0 or is ended by a signal.
core::Result<void> run_video_tools(const std::string& executable, const std::filesystem::path& working_folder,
                                   const std::vector<std::string>& args);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace handlers::media
