// The feedback commands as the command table binds them. The screen capture is the registered
// FeedbackCapture state when there is one (tests register fakes), else X11.
#pragma once

#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "handlers/feedback/screen_capture.h"

namespace platform {
class AppHandle;
}

namespace handlers::feedback {

// The managed state that replaces the X11 capture.
struct FeedbackCapture {
    std::shared_ptr<ScreenCapture> capture;
};

core::Result<std::string> start_feedback_recording(platform::AppHandle app, std::string session_id);
core::Result<std::string> capture_feedback_screenshot(platform::AppHandle app, std::string session_id);
core::Result<std::string> capture_single_screenshot(platform::AppHandle app);
core::Result<std::string> submit_feedback(platform::AppHandle app, std::string feedback_data);
void stop_feedback_recording(std::string session_id);
core::Result<core::Json> get_feedback_session_info(platform::AppHandle app, std::string session_id);

}  // namespace handlers::feedback
