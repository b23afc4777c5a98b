// Screen time: minutes with the main window focused, for the current day and per weekday of the
// current month, in one shared record loaded at start-up from <data>/app_state/screen_time.json.
// Counting is driven by the caller: each get_screen_time while the window has focus adds one
// minute; a count at the largest 32-bit value stays there. Keys of the stored week other than "Mon"
// to "Sun" are dropped when the file is read. The clock is injected so tests can pin days and
// months.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/local_time.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::screen_time {

struct ScreenTimeData {
    int32_t today_minutes = 0;
    std::map<std::string, int32_t> weekly_data;  // "Mon".."Sun" -> minutes this month
    std::optional<core::LocalTime> last_active;

    // Compact JSON: {"today_minutes", "weekly_data", "last_active"} (last_active null when none).
    std::string to_file_text() const;
    // Needs today_minutes and weekly_data; last_active may be absent or null.
    static core::Result<ScreenTimeData> from_file_text(std::string_view text);
};

using Clock = std::function<core::SysTime()>;
core::SysTime system_now();

// The shared record, registered as a managed state for the whole run.
struct ScreenTimeState {
    explicit ScreenTimeState(ScreenTimeData initial, Clock clock = system_now)
        : data(std::move(initial)), now(std::move(clock)) {}
    std::mutex mutex;
    ScreenTimeData data;
    Clock now;
};

// Writes the record to <data>/app_state/screen_time.json, creating the folder. Errors: "Failed to
// create app_state directory: ", "Failed to serialize screen time data: ", "Failed to write
// screen time data: ".
core::Result<void> save_screen_time(const std::filesystem::path& data_dir, const ScreenTimeData& data);

// The start-up load in the folder `app_state_dir`: a fresh record (written at once) when the file
// is missing or bad; else the stored one rolled over to `now` (a new day clears today's minutes,
// a new month the weekly data) with last_active set to now, not written back.
ScreenTimeData load_record(const std::filesystem::path& app_state_dir, core::LocalTime now);

// The setup step: loads the record (app_state relative to the working folder when the data
// directory cannot be resolved) and builds the state to register. `clock` is the time source.
std::shared_ptr<ScreenTimeState> load_screen_time(platform::AppHandle app, Clock clock = system_now);

// The body of get_screen_time: counts a minute when `focused()` (read under the record's lock)
// and saves to `data_dir` (none: the save fails and is logged); answers {"today_hours",
// "today_minutes", "weekly_percentages"}.
core::Json count_screen_time(ScreenTimeState& state, const std::optional<std::filesystem::path>& data_dir,
                             const std::function<bool()>& focused);

// The body of update_screen_time: rolls the day and month over and saves. Error: "Failed to save
// screen time: <cause>".
core::Result<void> touch_screen_time(ScreenTimeState& state, const std::optional<std::filesystem::path>& data_dir);

// update_screen_time (managed state `state`).
core::Result<void> update_screen_time(platform::AppHandle app, std::shared_ptr<ScreenTimeState> state);

}  // namespace handlers::screen_time
