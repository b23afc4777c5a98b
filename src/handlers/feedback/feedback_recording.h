// Feedback recording: session folders of screenshots under feedback/<session id>, single
// screenshots under feedback/single, and the figures of a session. A session has no state in
// memory; it is only its folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/result.h"
#include "handlers/feedback/screen_capture.h"

namespace handlers::feedback {

// One screenshot at a time. A request that comes while a screenshot is being taken is refused at
// once instead of waiting behind it: the page asks again every few seconds anyway, and captures
// stacked behind a slow one would each hold a picture of the window in memory.
class ScreenshotGate {
public:
    // Holds the gate while it lives.
    class Pass {
    public:
        explicit Pass(std::atomic<bool>& busy) : busy_(&busy) {}
        Pass(Pass&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (busy_ != nullptr) busy_->store(false, std::memory_order_release);
        }

    private:
        std::atomic<bool>* busy_;
    };

    // A pass, or none while another screenshot holds one.
    std::optional<Pass> try_enter() {
        if (busy_.exchange(true, std::memory_order_acquire)) return std::nullopt;
        return std::optional<Pass>(std::in_place, busy_);
    }

private:
    std::atomic<bool> busy_{false};
};

struct FeedbackContext {
    core::Result<std::filesystem::path> data_dir;  // the application data directory
    // The main window's outer rectangle in physical pixels; none when there is no main window.
    std::function<std::optional<WindowRect>()> main_window;
    ScreenCapture* capture = nullptr;
    // The application's gate, so its screenshots never overlap; none lets every call capture.
    ScreenshotGate* gate = nullptr;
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
// ("screenshot_<ms>_1.webp" for the second). While another screenshot of the context's gate is
// being taken it answers "Failed to capture screen: another screenshot is being taken" at once.
core::Result<std::string> capture_feedback_screenshot_body(const FeedbackContext& context,
                                                           const std::string& session_id);

// The same into feedback/single, after a pause of 100 ms (the gate is held through the pause).
core::Result<std::string> capture_single_screenshot_body(const FeedbackContext& context);

}  // namespace handlers::feedback
