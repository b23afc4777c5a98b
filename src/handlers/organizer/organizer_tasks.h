// The organizer's task list: one JSON file per account in the data directory's "user" folder,
// handed to the web interface whole and replaced whole. The native side never interprets a task:
// dates, times and reminder ids are opaque text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::organizer {

// One task. Read from `id`, `title`, `date`, `completed` (required) and `description`, `time`,
// `reminder`, `notification_id` (absent or null gives none). The reminder id is also read from
// `notificationId`, the key the web interface uses, which wins when both are present.
struct OrganizerTask {
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::string date;
    std::optional<std::string> time;
    bool completed = false;
    std::optional<bool> reminder;
    std::optional<std::string> notification_id;

    static core::Result<OrganizerTask> from_json(const core::Json& json);
    // The eight keys in order (none as null), then the reminder id again under `notificationId`.
    core::Json to_json() const;
};

// "organizer_tasks_<file key>.json": the file key is the first 32 hexadecimal digits of the
// account key's SHA-256 (so no key text reaches a file name), or "default" when there is no key
// or it is blank.
std::string organizer_file_name(const std::optional<std::string>& account_key);
// The name older versions used for a key: its first 16 letters and digits. The commands rename
// such a file to the current name the first time they find it.
std::string former_organizer_file_name(const std::string& account_key);

// The tasks of <data>/user/<file name>; none when the file does not exist (nothing is created).
// Errors: "Failed to read tasks: <cause>", "Failed to parse tasks: <cause>".
core::Result<std::vector<OrganizerTask>> load_tasks(const std::filesystem::path& data_dir, const std::string& file_name);

// Replaces the file with `tasks`, indented by two spaces. Errors: "Failed to create user
// directory: <cause>", "Failed to save tasks: <cause>".
core::Result<void> save_tasks(const std::filesystem::path& data_dir, const std::string& file_name,
                              const std::vector<OrganizerTask>& tasks);

// get_organizer_tasks: the current account's tasks as a JSON array.
core::Result<core::Json> get_organizer_tasks(platform::AppHandle app);
// save_organizer_tasks (tasks).
core::Result<void> save_organizer_tasks(platform::AppHandle app, const std::vector<OrganizerTask>& tasks);

}  // namespace handlers::organizer
