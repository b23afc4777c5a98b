// Transparent video export: the page's HTML animation rendered to a video with an alpha channel by
// the outside renderer package, run through Node.js's package runner `npx`.
//
// alpha_export_video (html, outPath, fps optional): writes the page as index.html into a fresh
//   private folder "alpha-render-<ms since 1970>-XXXXXX" of the temp folder and runs
//   `npx --yes <package>@<pinned version> render <folder> -o <outPath> --fps <fps> --quiet` there
//   (fps 1-60 as given, else 30; PATH = the renderer search path, CI=1, stdin at end, output
//   collected) in a process group of its own, which quitting the app stops. The folder is removed
//   afterwards (links in it are removed, never followed). Answers outPath once a file is there
//   that was not there before, or differs from the one that was (size, modification time or inode).
//   The file at outPath is never deleted. Errors: "The composition is empty.",
//   "Node.js was not found on this computer. Install Node 18 or newer (nodejs.org), then try again.",
//   "Could not create the render folder: <cause>", "Could not write the composition: <cause>",
//   "Could not start the renderer: <cause>", "Render failed: <first line of its standard error that
//   is not blank nor an npm warning, at most 300 characters>" (or "the renderer exited with an
//   error"), "The renderer finished without writing a video file.".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::video_export {

struct VideoExportSettings {
    std::string package = "hyperframes";  // the renderer package
    // DOZEZAVIV_HYPERFRAMES_VERSION: the renderer version run; never "whatever is newest".
    std::string version = "0.1.0";
    // HYPERFRAMES_NPX: the npx to use when it names an executable file.
    std::optional<std::string> npx_override;
    std::optional<std::string> path;  // PATH
    std::optional<std::string> home;  // HOME
    // Where package managers put npx, searched last.
    std::vector<std::string> fixed_folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

    static VideoExportSettings from_environment();
};

// The folders searched for npx, joined with ":": PATH, then each HOME/.nvm/versions/node/<entry>/bin
// from the greatest path to the smallest, then the fixed folders.
std::string renderer_search_path(const VideoExportSettings& settings);

// The npx to run: the override when it is an executable file, else the first executable
// "<part>/npx" of the search path's non-empty parts; none when there is none.
std::optional<std::string> find_npx(const VideoExportSettings& settings);

// The error line of a renderer's standard error (see alpha_export_video).
std::string renderer_error_line(std::string_view standard_error);

// The frame rate rendered at: fps from 1 to 60, else 30.
std::uint32_t render_fps(std::optional<std::uint32_t> fps);

core::Result<std::string> alpha_export_video(platform::AppHandle app, const std::string& html,
                                             const std::string& out_path, std::optional<std::uint32_t> fps);

// Stops every running renderer's process group and refuses later renders (quitting).
void stop_video_renders(platform::AppHandle app);

}  // namespace handlers::video_export
