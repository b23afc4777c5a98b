// Feedback submission (see feedback_submission.h).
#include "handlers/feedback/feedback_submission.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "core/logging.h"
#include "core/uuid.h"

namespace handlers::feedback {
namespace fs = std::filesystem;
namespace {

// Creates or truncates `path` and writes `text` whole; the error is the system's reason.
core::Result<void> write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return core::fail(std::error_code(errno, std::generic_category()).message());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return core::fail(std::error_code(errno, std::generic_category()).message());
    return {};
}

}  // namespace

core::Result<UserInfo> UserInfo::from_json(const core::Json& json) {
    core::RecordReader reader(json, "UserInfo");
    UserInfo out;
    reader.field("email", out.email).field("name", out.name).field("user_id", out.user_id).field("license_key",
                                                                                                  out.license_key);
    return reader.finish(std::move(out));
}

core::Result<FeedbackData> FeedbackData::from_json(const core::Json& json) {
    core::RecordReader reader(json, "FeedbackData");
    FeedbackData out;
    reader.field("type", out.type)
        .field("bug_type", out.bug_type)
        .field("title", out.title)
        .field("description", out.description)
        .field("user", out.user)
        .field("timestamp", out.timestamp)
        .field("screenshots", out.screenshots)
        .field("console_logs", out.console_logs)
        .field("is_live_recording", out.is_live_recording);
    return reader.finish(std::move(out));
}

core::Json to_json(const FeedbackData& data) {
    core::Json user = core::Json::object();
    user["email"] = data.user.email;
    user["name"] = data.user.name;
    user["user_id"] = data.user.user_id;
    user["license_key"] = data.user.license_key;
    core::Json out = core::Json::object();
    out["type"] = data.type;
    out["bug_type"] = data.bug_type ? core::Json(*data.bug_type) : core::Json(nullptr);
    out["title"] = data.title;
    out["description"] = data.description;
    out["user"] = std::move(user);
    out["timestamp"] = data.timestamp;
    out["screenshots"] = data.screenshots;
    out["console_logs"] = data.console_logs;
    out["is_live_recording"] = data.is_live_recording;
    return out;
}

core::Result<std::string> submit_feedback_body(const core::Result<fs::path>& data_dir, std::string_view feedback_text) {
    core::Result<core::Json> json = core::parse_json_strict(feedback_text);
    core::Result<FeedbackData> data =
        json ? FeedbackData::from_json(*json) : core::Result<FeedbackData>(core::fail(json.error()));
    if (!data) return core::fail("Failed to parse feedback data: " + data.error());

    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path folder = *data_dir / "feedback" / "submissions";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail("Failed to create submissions directory: " + error.message());

    const std::string id = core::uuid_v4();
    const std::string report = to_json(*data).dump(2, ' ', false, core::Json::error_handler_t::replace);
    if (core::Result<void> written = write_text(folder / (id + ".json"), report); !written) {
        return core::fail("Failed to write feedback file: " + written.error());
    }
    if (!data->console_logs.empty()) {
        std::string lines;
        for (const std::string& line : data->console_logs) {
            if (!lines.empty()) lines += '\n';
            lines += line;
        }
        if (core::Result<void> written = write_text(folder / (id + "_console.log"), lines); !written) {
            return core::fail("Failed to write console log file: " + written.error());
        }
        core::print_line(fmt::format("📝 Console logs saved: {} entries", data->console_logs.size()));
    }
    core::print_line("✅ Feedback submitted successfully: " + id);
    core::print_line(fmt::format("   - Screenshots: {}", data->screenshots.size()));
    core::print_line(fmt::format("   - Console logs: {}", data->console_logs.size()));
    core::print_line(fmt::format("   - Type: {} / {}", data->type,
                                 data->bug_type ? fmt::format("Some(\"{}\")", *data->bug_type) : "None"));
    return id;
}

}  // namespace handlers::feedback
