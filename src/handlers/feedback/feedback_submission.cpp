// Feedback submission (see feedback_submission.h); the report's field tables come first.
#include "handlers/feedback/feedback_submission.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"
#include "core/private_files.h"
#include "core/uuid.h"

namespace handlers::feedback {
namespace fs = std::filesystem;
namespace {

// Writes `text` whole to `path` atomically, private to the user (the report holds the account
// key); the error is the system's reason.
core::Result<void> write_text(const fs::path& path, std::string_view text) {
    if (core::Result<void> written = core::write_private_file(path, text); !written) {
        const std::string prefix = "Failed to write " + path.string() + ": ";
        const std::string& cause = written.error();
        return core::fail(cause.starts_with(prefix) ? cause.substr(prefix.size()) : cause);
    }
    return {};
}

}  // namespace

constexpr auto json_fields(core::RecordTag<UserInfo>) {
    return core::json_table("UserInfo", core::json_field("email", &UserInfo::email), core::json_field("name", &UserInfo::name),
                            core::json_field("user_id", &UserInfo::user_id),
                            core::json_field("license_key", &UserInfo::license_key));
}

constexpr auto json_fields(core::RecordTag<FeedbackData>) {
    using F = FeedbackData;
    return core::json_table("FeedbackData", core::json_field("type", &F::type), core::json_field("bug_type", &F::bug_type),
                            core::json_field("title", &F::title), core::json_field("description", &F::description),
                            core::json_field("user", &F::user), core::json_field("timestamp", &F::timestamp),
                            core::json_field("screenshots", &F::screenshots),
                            core::json_field("console_logs", &F::console_logs),
                            core::json_field("is_live_recording", &F::is_live_recording));
}

core::Json to_json(const FeedbackData& data) { return core::write_record(data); }

core::Result<std::string> submit_feedback_body(const core::Result<fs::path>& data_dir, std::string_view feedback_text) {
    const core::Result<FeedbackData> data = core::parse_record<FeedbackData>(feedback_text);
    if (!data) return core::fail("Failed to parse feedback data: " + data.error());

    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path folder = *data_dir / "feedback" / "submissions";
    if (core::Result<void> created = core::create_private_directories(folder); !created) {
        return core::fail("Failed to create submissions directory: " + created.error());
    }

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
