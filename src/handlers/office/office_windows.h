// Office editor windows: the word-processing, spreadsheet and presentation editors of the embedded
// web interface, each in a window of its own beside the main window. A window is found again by
// its label, so asking twice for the same editor brings the open one forward instead of making a
// second; nothing else about the windows is kept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::office {

struct OfficeEditor {
    std::string_view kind;   // "docx"
    std::string_view route;  // folder of the editor page in the embedded interface
    std::string_view default_title;
};

// The editors, in the order office_available_kinds answers them.
std::span<const OfficeEditor> office_editors();

// Window sizes, logical pixels.
inline constexpr double kOfficeWidth = 1280;
inline constexpr double kOfficeHeight = 860;
inline constexpr double kOfficeMinWidth = 900;
inline constexpr double kOfficeMinHeight = 600;

// The editor page's application-relative URL: "<route>/index.html?new=1" when `path` is absent or
// empty, else "<route>/index.html?path=<path percent-encoded byte by byte>".
std::string office_page_url(const OfficeEditor& editor, const std::optional<std::string>& path);

// office_available_kinds: ["docx", "xlsx", "pptx"].
std::vector<std::string> office_available_kinds();

// office_open_window: shows the editor of `kind` in the window `label` (default "office-<kind>")
// and answers the label. An open window with that label is shown and focused as it is (its
// document and title stay); otherwise a window is made with the page of office_page_url, the
// title (default: the editor's) and the office sizes. Lookup and creation happen in one step on
// the UI thread, so two calls at once make one window. Errors: "office editor '<kind>' is not
// available in this build yet", "failed to open <kind> editor window: <window system's text>".
core::Result<std::string> office_open_window(platform::AppHandle app, const std::string& kind,
                                             const std::optional<std::string>& path,
                                             const std::optional<std::string>& label,
                                             const std::optional<std::string>& title);

}  // namespace handlers::office
