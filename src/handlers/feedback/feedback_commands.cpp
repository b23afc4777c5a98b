// The feedback commands: the context from the application (data folder, the main window's
// rectangle, the screen capture, the application's one screenshot gate), then the body.
#include "handlers/feedback/feedback_commands.h"

#include <nlohmann/json.hpp>

#include "handlers/feedback/feedback_recording.h"
#include "handlers/feedback/feedback_submission.h"
#include "platform/shell.h"

namespace handlers::feedback {
namespace {

struct Context {
    std::shared_ptr<ScreenCapture> capture;
    std::shared_ptr<ScreenshotGate> gate;
    FeedbackContext context;
};

Context context_for(const platform::AppHandle& app) {
    Context out;
    if (std::shared_ptr<FeedbackCapture> registered = app.state<FeedbackCapture>(); registered && registered->capture) {
        out.capture = registered->capture;
    } else {
        out.capture = make_x11_screen_capture();
    }
    core::Result<std::filesystem::path> data_dir = app.data_dir();
    if (!data_dir) data_dir = core::fail("Failed to get app data directory");
    platform::Shell* shell = &app.shell();
    out.context.data_dir = std::move(data_dir);
    out.context.main_window = [shell]() -> std::optional<WindowRect> {
        const std::optional<platform::WindowState> state = shell->window_state("main");
        if (!state) return std::nullopt;
        return WindowRect{state->position.x, state->position.y, state->size.width, state->size.height};
    };
    out.context.capture = out.capture.get();
    out.gate = app.states().get_or_emplace<ScreenshotGate>();
    out.context.gate = out.gate.get();
    return out;
}

}  // namespace

core::Result<std::string> start_feedback_recording(platform::AppHandle app, std::string session_id) {
    return start_feedback_recording_body(context_for(app).context, session_id);
}

core::Result<std::string> capture_feedback_screenshot(platform::AppHandle app, std::string session_id) {
    const Context context = context_for(app);
    return capture_feedback_screenshot_body(context.context, session_id);
}

core::Result<std::string> capture_single_screenshot(platform::AppHandle app) {
    const Context context = context_for(app);
    return capture_single_screenshot_body(context.context);
}

core::Result<std::string> submit_feedback(platform::AppHandle app, std::string feedback_data) {
    core::Result<std::filesystem::path> data_dir = app.data_dir();
    return submit_feedback_body(data_dir, feedback_data);
}

void stop_feedback_recording(std::string session_id) { stop_feedback_recording_body(session_id); }

core::Result<core::Json> get_feedback_session_info(platform::AppHandle app, std::string session_id) {
    return get_feedback_session_info_body(context_for(app).context, session_id);
}

}  // namespace handlers::feedback
