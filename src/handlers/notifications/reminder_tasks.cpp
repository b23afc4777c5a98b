// Reminder tasks (see reminder_tasks.h).
#include "handlers/notifications/reminder_tasks.h"

#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/whole_file.h"

namespace handlers::notifications {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

core::SysTime system_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Reads "H:MM AM" / "HH:MM pm" (12-hour clock); answers the hour 0..23 and the minute.
core::Result<std::pair<int, int>> parse_12_hour(std::string_view text) {
    size_t at = 0;
    auto number = [&](size_t min_digits, size_t max_digits) -> core::Result<int> {
        int value = 0;
        size_t count = 0;
        while (at < text.size() && count < max_digits && std::isdigit(static_cast<unsigned char>(text[at]))) {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++count;
        }
        if (count < min_digits) {
            return core::fail(at >= text.size() ? "premature end of input" : "input contains invalid characters");
        }
        return value;
    };
    const core::Result<int> hour = number(1, 2);
    if (!hour) return core::fail(hour.error());
    if (at >= text.size()) return core::fail("premature end of input");
    if (text[at] != ':') return core::fail("input contains invalid characters");
    ++at;
    const core::Result<int> minute = number(2, 2);
    if (!minute) return core::fail(minute.error());
    size_t spaces = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
        ++spaces;
    }
    if (at >= text.size()) return core::fail("premature end of input");
    if (spaces == 0) return core::fail("input contains invalid characters");
    if (text.size() - at < 2) return core::fail("premature end of input");
    const std::string meridiem = lower(text.substr(at, 2));
    if (meridiem != "am" && meridiem != "pm") return core::fail("input contains invalid characters");
    at += 2;
    if (at != text.size()) return core::fail("trailing input");
    if (*hour < 1 || *hour > 12 || *minute > 59) return core::fail("input is out of range");
    const int hour24 = (*hour % 12) + (meridiem == "pm" ? 12 : 0);
    return std::pair{hour24, *minute};
}

}  // namespace

namespace {

// The due date is stored as RFC 3339 text: read with any offset, written in UTC to the second.
core::Result<core::SysTime> read_due_date(const core::Json& value) {
    const core::Result<std::string> text = core::read_text(value);
    if (!text) return core::fail(text.error());
    return core::parse_rfc3339(*text);
}

core::Json write_due_date(const core::SysTime& due) { return core::format_rfc3339_utc(due, true); }

}  // namespace

constexpr auto json_fields(core::RecordTag<Task>) {
    return core::json_table("Task", core::json_field("id", &Task::id), core::json_field("description", &Task::description),
                            core::json_field("due_date", &Task::due_date,
                                             core::JsonCodec<core::SysTime>{read_due_date, write_due_date}),
                            core::json_field("reminder", &Task::reminder), core::json_field("notified", &Task::notified));
}

core::Result<Task> Task::from_json(const core::Json& json) { return core::read_record<Task>(json); }
core::Json Task::to_json() const { return core::write_record(*this); }

ReminderTaskState::ReminderTaskState(TaskMap initial, std::function<core::SysTime()> clock)
    : tasks(std::move(initial)), now(clock ? std::move(clock) : system_now) {}

core::Result<core::SysTime> due_today(core::SysTime now, std::string_view due_time) {
    const core::Result<std::pair<int, int>> time = parse_12_hour(due_time);
    if (!time) return core::fail(fmt::format("Failed to parse time: {}", time.error()));
    const local_days today = floor<days>(core::to_local(now));
    return core::from_local(today + hours{time->first} + minutes{time->second});
}

TaskMap parse_task_file(std::string_view text) {
    const core::Result<core::Json> json = core::parse_json(text);
    if (!json || !json->is_object()) return {};
    TaskMap tasks;
    for (const auto& [id, value] : json->items()) {
        core::Result<Task> task = Task::from_json(value);
        if (!task) return {};
        tasks[id] = std::move(*task);
    }
    return tasks;
}

core::Result<void> save_task_file(const fs::path& data_dir, const TaskMap& tasks) {
    core::Json map = core::Json::object();
    for (const auto& [id, task] : tasks) map[id] = task.to_json();
    const core::Result<void> written = core::write_file_atomic(data_dir / "app_state" / "tasks.json", map.dump());
    if (!written) return core::fail(fmt::format("Failed to write tasks file: {}", written.error()));
    return {};
}

std::shared_ptr<ReminderTaskState> load_saved_tasks(platform::AppHandle app) {
    const core::Result<fs::path> dir = app.data_dir();
    const fs::path file = (dir ? *dir / "app_state" : fs::path("app_state")) / "tasks.json";
    const core::Result<std::string> text = core::read_text_file(file);
    return std::make_shared<ReminderTaskState>(text ? parse_task_file(*text) : TaskMap{});
}

namespace {

core::Result<void> save_locked(platform::AppHandle app, const TaskMap& tasks) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    return save_task_file(*dir, tasks);
}

}  // namespace

core::Result<void> add_task(platform::AppHandle app, const std::string& id, const std::string& description,
                            const std::string& due_date, bool reminder, std::shared_ptr<ReminderTaskState> state) {
    const core::Result<core::SysTime> due = due_today(state->now(), due_date);
    if (!due) return core::fail(due.error());
    const std::lock_guard lock(state->mutex);
    state->tasks[id] = Task{id, description, *due, reminder, false};
    return save_locked(app, state->tasks);
}

core::Result<void> remove_task(platform::AppHandle app, const std::string& id, std::shared_ptr<ReminderTaskState> state) {
    const std::lock_guard lock(state->mutex);
    state->tasks.erase(id);
    return save_locked(app, state->tasks);
}

}  // namespace handlers::notifications
