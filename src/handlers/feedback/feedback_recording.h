// Feedback recording: session folders of screenshots under feedback/<session id>, single
// screenshots under feedback/single, and the figures of a session. A session has no state in
// memory; it is only its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {

struct FeedbackContext {
    core::Result<std::filesystem::path> data_dir;  // the application data directory
    // The main window's outer rectangle in physical pixels; none when there is no main window.
    std::function<std::optional<WindowRect>()> main_window;
    ScreenCapture* capture = nullptr;
};

// True for one plain folder name: not empty, not "." or "..", without "/", "\" or NUL.
bool is_plain_session_id(std::string_view session_id);

// Creates the session folder and answers the id ("Invalid session id" for one that is not plain).
core::Result<std::string> start_feedback_recording_body(const FeedbackContext& context, const std::string& session_id);

// Only says so on standard output; the folder and its screenshots stay.
void stop_feedback_recording_body(const std::string& session_id);

// {"session_id", "screenshot_count" (entries ending in ".webp"), "directory"}; the folder is not
// created, and one that cannot be read counts 0.
core::Result<core::Json> get_feedback_session_info_body(const FeedbackContext& context, const std::string& session_id);

// Takes the main window's picture into a new "screenshot_<ms>.webp" of the session folder and
// answers its path. Two screenshots of the same millisecond get distinct names
// ("screenshot_<ms>_1.webp" for the second).
core::Result<std::string> capture_feedback_screenshot_body(const FeedbackContext& context,
                                                           const std::string& session_id);

// The same into feedback/single, after a pause of 100 ms.
core::Result<std::string> capture_single_screenshot_body(const FeedbackContext& context);

}  // namespace handlers::feedback
