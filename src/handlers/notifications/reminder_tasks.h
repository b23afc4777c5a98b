// Reminder tasks: a list of tasks due at a time of today, kept in the managed ReminderTaskState
// and stored as compact JSON in <data>/app_state/tasks.json. add_task and remove_task change it;
// the setup hook loads it at start-up. Nothing acts on a task's due time: no reminder is ever
// scheduled from this list (task notifications are task_notifications.h).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/json.h"
#include "core/local_time.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::notifications {

struct Task {
    std::string id;
    std::string description;
    core::SysTime due_date;  // whole minutes, UTC
    bool reminder = false;
    bool notified = false;

    // All five keys are required; due_date is RFC 3339 with any offset.
    static core::Result<Task> from_json(const core::Json& json);
    // {"id", "description", "due_date" ("YYYY-MM-DDTHH:MM:SSZ"), "reminder", "notified"}.
    core::Json to_json() const;
};

using TaskMap = std::map<std::string, Task>;

struct ReminderTaskState {
    explicit ReminderTaskState(TaskMap initial = {}, std::function<core::SysTime()> clock = {});
    std::mutex mutex;
    TaskMap tasks;
    std::function<core::SysTime()> now;  // the wall clock; today's date comes from it
};

// Today's local date at `due_time` ("%I:%M %p": 12-hour clock, minutes, AM or PM), as an
// instant. A time skipped by a daylight-saving change moves forward by the gap; a repeated one is
// its first occurrence. Error: "Failed to parse time: <cause>".
core::Result<core::SysTime> due_today(core::SysTime now, std::string_view due_time);

// The tasks of a tasks.json text; empty when the text is not an object of valid tasks.
TaskMap parse_task_file(std::string_view text);

// Writes the map to <data>/app_state/tasks.json (the folder must exist). Errors: "Failed to
// serialize tasks: ", "Failed to write tasks file: ".
core::Result<void> save_task_file(const std::filesystem::path& data_dir, const TaskMap& tasks);

// The setup step: the saved tasks (app_state relative to the working folder when the data
// directory cannot be resolved), as the state to register. Reminders are not restored: nothing is
// scheduled from the loaded tasks.
std::shared_ptr<ReminderTaskState> load_saved_tasks(platform::AppHandle app);

// add_task (id, description, dueDate, reminder; managed state `state`) and remove_task (id; state).
// The map is changed and saved under the lock; a failed save is the error but keeps the change.
core::Result<void> add_task(platform::AppHandle app, const std::string& id, const std::string& description,
                            const std::string& due_date, bool reminder, std::shared_ptr<ReminderTaskState> state);
core::Result<void> remove_task(platform::AppHandle app, const std::string& id, std::shared_ptr<ReminderTaskState> state);

}  // namespace handlers::notifications
