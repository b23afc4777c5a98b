// Feedback recording sessions and screenshots (see feedback_recording.h).
#include "handlers/feedback/feedback_recording.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"
#include "handlers/feedback/webp_file.h"

namespace handlers::feedback {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCaptureRunning = "Failed to capture screen: another screenshot is being taken";

core::Result<fs::path> session_folder(const FeedbackContext& context, const std::string& session_id) {
    if (!is_plain_session_id(session_id)) return core::fail("Invalid session id");
    if (!context.data_dir) return core::fail("Failed to get app data directory");
    return *context.data_dir / "feedback" / session_id;
}

core::Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail("Failed to create feedback directory: " + error.message());
    return {};
}

// Creates a new, empty "screenshot_<ms>.webp" in `folder` (or "screenshot_<ms>_<n>.webp" when
// another capture took that name in the same millisecond) and answers its path.
core::Result<fs::path> reserve_screenshot_path(const fs::path& folder) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (int n = 0; n < 1000; ++n) {
        const std::string name =
            n == 0 ? fmt::format("screenshot_{}.webp", millis) : fmt::format("screenshot_{}_{}.webp", millis, n);
        const fs::path path = folder / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) {
            return core::fail("Failed to create WebP file: " +
                              std::error_code(errno, std::generic_category()).message());
        }
    }
    return core::fail("Failed to create WebP file: too many screenshots in one millisecond");
}

core::Result<fs::path> take_screenshot(const FeedbackContext& context, const fs::path& folder,
                                       std::chrono::milliseconds pause) {
    if (core::Result<void> created = create_folder(folder); !created) return core::fail(created.error());
    const std::optional<WindowRect> window = context.main_window ? context.main_window() : std::nullopt;
    if (!window) return core::fail("Failed to get main window");
    const std::optional<ScreenshotGate::Pass> pass =
        context.gate != nullptr ? context.gate->try_enter() : std::nullopt;
    if (context.gate != nullptr && !pass) return core::fail(std::string(kCaptureRunning));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (context.capture == nullptr) return core::fail("Failed to get screens: no screen capture");
    core::Result<RgbaImage> image = capture_window_image(*context.capture, *window);
    if (!image) return core::fail(image.error());
    core::Result<fs::path> path = reserve_screenshot_path(folder);
    if (!path) return core::fail(path.error());
    if (core::Result<void> saved = save_webp_image(*image, *path); !saved) return core::fail(saved.error());
    return *path;
}

// The reply of get_feedback_session_info.
struct FeedbackSessionInfo {
    std::string session_id;
    uint64_t screenshot_count = 0;
    std::string directory;
};

constexpr auto json_fields(core::RecordTag<FeedbackSessionInfo>) {
    using I = FeedbackSessionInfo;
    return core::json_table("FeedbackSessionInfo", core::json_field("session_id", &I::session_id),
                            core::json_field("screenshot_count", &I::screenshot_count),
                            core::json_field("directory", &I::directory));
}

}  // namespace

bool is_plain_session_id(std::string_view session_id) {
    if (session_id.empty() || session_id == "." || session_id == "..") return false;
    return std::ranges::none_of(session_id, [](char c) { return c == '/' || c == '\\' || c == '\0'; });
}

core::Result<std::string> start_feedback_recording_body(const FeedbackContext& context, const std::string& session_id) {
    core::Result<fs::path> folder = session_folder(context, session_id);
    if (!folder) return core::fail(folder.error());
    if (core::Result<void> created = create_folder(*folder); !created) return core::fail(created.error());
    core::print_line("📝 Started feedback recording session: " + session_id);
    return session_id;
}

void stop_feedback_recording_body(const std::string& session_id) {
    core::print_line("⏹️ Stopped feedback recording session: " + session_id);
}

core::Result<core::Json> get_feedback_session_info_body(const FeedbackContext& context, const std::string& session_id) {
    core::Result<fs::path> folder = session_folder(context, session_id);
    if (!folder) return core::fail(folder.error());
    FeedbackSessionInfo info{session_id, 0, folder->string()};
    std::error_code error;
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().string().ends_with(".webp")) ++info.screenshot_count;
    }
    return core::write_record(info);
}

core::Result<std::string> capture_feedback_screenshot_body(const FeedbackContext& context,
                                                           const std::string& session_id) {
    core::Result<fs::path> folder = session_folder(context, session_id);
    if (!folder) return core::fail(folder.error());
    core::Result<fs::path> path = take_screenshot(context, *folder, std::chrono::milliseconds(0));
    if (!path) return core::fail(path.error());
    core::print_line("📸 Captured screenshot: " + path->string() + " (WebP compressed)");
    return path->string();
}

core::Result<std::string> capture_single_screenshot_body(const FeedbackContext& context) {
    if (!context.data_dir) return core::fail("Failed to get app data directory");
    core::Result<fs::path> path =
        take_screenshot(context, *context.data_dir / "feedback" / "single", std::chrono::milliseconds(100));
    if (!path) return core::fail(path.error());
    core::print_line("📸 Captured single screenshot: " + path->string() + " (WebP compressed)");
    return path->string();
}

}  // namespace handlers::feedback
