// Feedback submission: one bug report or feature request stored on the local disk, as
// feedback/submissions/<id>.json and, when it carries console output, <id>_console.log. Nothing
// is uploaded here and the listed screenshots are neither read nor copied.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::feedback {

struct UserInfo {
    std::string email;
    std::string name;
    std::string user_id;
    std::string license_key;
};

struct FeedbackData {
    std::string type;
    std::optional<std::string> bug_type;
    std::string title;
    std::string description;
    UserInfo user;
    std::string timestamp;
    std::vector<std::string> screenshots;
    std::vector<std::string> console_logs;
    bool is_live_recording = false;
};

// The report as JSON, members in declaration order, "bug_type" null when absent. Reading takes
// the same keys; every member but "bug_type" is required.
core::Json to_json(const FeedbackData& data);

// Parses `feedback_text`, writes the report (and its console lines) under a new random id in
// `data_dir`/feedback/submissions and answers the id. Failures: "Failed to parse feedback data: ",
// "Failed to get app data directory", "Failed to create submissions directory: ",
// "Failed to write feedback file: ", "Failed to write console log file: ", each with the cause.
core::Result<std::string> submit_feedback_body(const core::Result<std::filesystem::path>& data_dir,
                                               std::string_view feedback_text);

}  // namespace handlers::feedback
