// Screen time (see screen_time.h).
#include "handlers/screen_time/screen_time.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_record.h"
#include "core/logging.h"
#include "core/whole_file.h"

namespace handlers::screen_time {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Keeps screen time counters in memory and writes them to a JSON file. At start-up
// load_screen_time reads the record through load_record and wraps it in the shared state. From
// then on count_screen_time adds minutes and touch_screen_time clears counters when the day or
// month has changed, each holding the state's mutex for its whole run. Both rollover checks
// compare last_active with the current local time, so last_active may only be overwritten after
// the comparison. The order of the names below is also used as an index.
constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string weekday_name(core::LocalTime local) {
    const weekday wd{floor<days>(local)};
    // ISO numbering runs from Monday = 1 to Sunday = 7, so subtracting 1 gives the array index:
    // Sunday becomes 6. Reordering the names would file minutes under the wrong day.
    return std::string(kWeekdays[wd.iso_encoding() - 1]);
}

local_days date_of(core::LocalTime local) { return floor<days>(local); }

// The year is part of the text, so the same month of two different years compares as different, as
// with "2023-03" and "2024-03".
std::string year_month_of(core::LocalTime local) {
    const year_month_day ymd{floor<days>(local)};
    return fmt::format("{:04}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()));
}

// A 32-bit float as JSON in its shortest form (0.05, not 0.05000000074505806).
core::Json f32_json(float value) { return core::Json(std::stod(fmt::format("{}", value))); }

// Stamping the record with the current time makes the next rollover check compare against today
// instead of finding no activity.
ScreenTimeData fresh_record(core::LocalTime now) { return ScreenTimeData{0, {}, now}; }

core::Result<void> write_record(const fs::path& file, const ScreenTimeData& data) {
    const core::Result<void> written = core::write_file_atomic(file, data.to_file_text());
    if (!written) return core::fail(fmt::format("Failed to write screen time data: {}", written.error()));
    return {};
}

// An unresolved data directory becomes an ordinary save error here, so callers handle it the same
// way as a failed write.
core::Result<void> save_to(const std::optional<fs::path>& data_dir, const ScreenTimeData& data) {
    if (!data_dir) return core::fail("Failed to get app data directory");
    return save_screen_time(*data_dir, data);
}

bool is_weekday_name(std::string_view name) { return std::ranges::find(kWeekdays, name) != kWeekdays.end(); }

// One more minute, staying at the largest count instead of wrapping round to a negative one.
void add_minute(int32_t& minutes) {
    if (minutes < std::numeric_limits<int32_t>::max()) ++minutes;
}

// The week: an object of whole minutes by day name, written in name order. Keys other than the
// seven day names are dropped.
core::Result<std::map<std::string, int32_t>> read_weekly(const core::Json& value) {
    core::Result<core::JsonObject> object = core::read_object(value);
    if (!object) return core::fail(object.error());
    std::map<std::string, int32_t> weekly;
    for (const auto& [day, minutes] : *object) {
        // The value is read before the name is checked, so an unreadable value fails the whole
        // record even under a key that would be dropped.
        const core::Result<int32_t> read = core::read_json_value<int32_t>(minutes);
        if (!read) return core::fail(read.error());
        if (is_weekday_name(day)) weekly[day] = *read;
    }
    return weekly;
}

core::Json write_weekly(const std::map<std::string, int32_t>& weekly) {
    core::Json out = core::Json::object();
    for (const auto& [day, minutes] : weekly) out[day] = minutes;
    return out;
}

// The last activity as local ISO text; null when there was none.
core::Result<std::optional<core::LocalTime>> read_last_active(const core::Json& value) {
    const core::Result<std::string> text = core::read_text(value);
    if (!text) return core::fail(text.error());
    std::optional<core::LocalTime> parsed = core::parse_local_iso(*text);
    if (!parsed) return core::fail("invalid last_active");
    return parsed;
}

core::Json write_last_active(const std::optional<core::LocalTime>& last_active) {
    return last_active ? core::Json(core::format_local_iso(*last_active)) : core::Json(nullptr);
}

}  // namespace

// Pairs each JSON key with its member for both reading and writing, so a renamed key no longer
// matches files already on disk. The week and the last activity carry their own codecs for the
// day-name filter and the ISO text.
constexpr auto json_fields(core::RecordTag<ScreenTimeData>) {
    using D = ScreenTimeData;
    return core::json_table(
        "ScreenTimeData", core::json_field("today_minutes", &D::today_minutes),
        core::json_field("weekly_data", &D::weekly_data,
                         core::JsonCodec<std::map<std::string, int32_t>>{read_weekly, write_weekly}),
        core::json_field("last_active", &D::last_active,
                         core::JsonCodec<std::optional<core::LocalTime>>{read_last_active, write_last_active}));
}

// The tick of system_clock differs between standard libraries, so the cast fixes it at
// nanoseconds.
core::SysTime system_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string ScreenTimeData::to_file_text() const { return core::write_record(*this).dump(); }

core::Result<ScreenTimeData> ScreenTimeData::from_file_text(std::string_view text) {
    const core::Result<core::Json> json = core::parse_json(text);
    if (!json) return core::fail(json.error());
    return core::read_record<ScreenTimeData>(*json);
}

core::Result<void> save_screen_time(const fs::path& data_dir, const ScreenTimeData& data) {
    const fs::path folder = data_dir / "app_state";
    std::error_code error;
    // The error_code overloads report through the variable instead of throwing. If the existence
    // check itself fails, it returns false and creation is tried, which then sets the error that
    // counts.
    if (!fs::exists(folder, error)) {
        fs::create_directories(folder, error);
        if (error) return core::fail(fmt::format("Failed to create app_state directory: {}", error.message()));
    }
    return write_record(folder / "screen_time.json", data);
}

ScreenTimeData load_record(const fs::path& app_state_dir, core::LocalTime now) {
    std::error_code error;
    if (!fs::exists(app_state_dir, error)) {
        fs::create_directories(app_state_dir, error);
        if (error) {
            core::print_line(fmt::format("Failed to create app_state directory: {}", error.message()));
            // Without the folder there is nowhere to write, so the run starts from zero in memory
            // only.
            return fresh_record(now);
        }
    }
    const fs::path file = app_state_dir / "screen_time.json";
    const core::Result<std::string> text = core::read_text_file(file);
    // A file that cannot be read and text that cannot be parsed end in the same failed result, so
    // one branch below covers both.
    core::Result<ScreenTimeData> loaded = text ? ScreenTimeData::from_file_text(*text) : core::fail(text.error());
    if (!loaded) {
        core::print_line("Creating new screen time data");
        ScreenTimeData fresh = fresh_record(now);
        if (const core::Result<void> saved = write_record(file, fresh); !saved) {
            core::print_line(fmt::format("Failed to save fresh screen time data: {}", saved.error()));
        }
        return fresh;
    }
    ScreenTimeData data = std::move(*loaded);
    // The two checks are independent. Going from 31 January to 1 February clears both counters,
    // while going from 1 to 2 February clears only today's minutes. A record without a last
    // activity keeps its counts, as there is no date to compare.
    if (data.last_active) {
        if (date_of(*data.last_active) != date_of(now)) {
            data.today_minutes = 0;
            core::print_line("New day detected, resetting today's minutes");
        }
        if (year_month_of(*data.last_active) != year_month_of(now)) {
            data.weekly_data.clear();
            core::print_line("New month detected, resetting weekly data");
        }
    }
    // Set only after both comparisons, which need the stored time.
    data.last_active = now;
    return data;
}

std::shared_ptr<ScreenTimeState> load_screen_time(platform::AppHandle app, Clock clock) {
    const core::Result<fs::path> dir = app.data_dir();
    const fs::path folder = dir ? *dir / "app_state" : fs::path("app_state");
    // The clock is called here before the next statement moves it into the state; a moved-from
    // function must not be called.
    ScreenTimeData data = load_record(folder, core::to_local(clock()));
    return std::make_shared<ScreenTimeState>(std::move(data), std::move(clock));
}

// Saving and the focus callback both run under the lock. The mutex is not recursive, so the
// callback must not call back into a function that locks the same state.
core::Json count_screen_time(ScreenTimeState& state, const std::optional<fs::path>& data_dir,
                             const std::function<bool()>& focused) {
    const std::lock_guard lock(state.mutex);
    ScreenTimeData& data = state.data;
    const core::LocalTime now = core::to_local(state.now());
    if (focused()) {
        add_minute(data.today_minutes);
        // A day with no entry yet is created at 0 by the lookup, so its first minute makes it 1.
        // Every Monday of the month adds to the same "Mon" count.
        add_minute(data.weekly_data[weekday_name(now)]);
        // A failed save is only logged. The minute stays in memory, and the next successful save
        // includes it because the whole record is written each time.
        if (const core::Result<void> saved = save_to(data_dir, data); !saved) {
            core::print_line(fmt::format("Failed to save screen time: {}", saved.error()));
        }
    }
    data.last_active = now;
    core::print_line(fmt::format("Screen time: {} minutes today", data.today_minutes));
    core::Json weekly_text = core::Json::object();
    for (const auto& [day, minutes] : data.weekly_data) weekly_text[day] = minutes;
    core::print_line(fmt::format("Weekly data: {}", weekly_text.dump()));

    core::Json percentages = core::Json::object();
    // All seven days start at 0, so the answer has a full week even when some days have no
    // minutes.
    for (const std::string_view day : kWeekdays) percentages[std::string(day)] = f32_json(0.0F);
    if (!data.weekly_data.empty()) {
        int32_t max = 0;
        for (const auto& [day, minutes] : data.weekly_data) max = std::max(max, minutes);
        for (const auto& [day, minutes] : data.weekly_data) {
            // Shares are relative to the busiest day, not to the total: 30 minutes on Monday and
            // 60 on Tuesday give 50 and 100. The check on max avoids dividing by zero when every
            // count is 0.
            const float share = max > 0 ? static_cast<float>(minutes) / static_cast<float>(max) * 100.0F : 0.0F;
            percentages[day] = f32_json(share);
        }
    }
    core::Json answer = core::Json::object();
    // The division is done in floating point to keep part hours: 90 minutes give 1.5.
    answer["today_hours"] = f32_json(static_cast<float>(data.today_minutes) / 60.0F);
    answer["today_minutes"] = data.today_minutes;
    answer["weekly_percentages"] = std::move(percentages);
    return answer;
}

core::Result<void> touch_screen_time(ScreenTimeState& state, const std::optional<fs::path>& data_dir) {
    const std::lock_guard lock(state.mutex);
    ScreenTimeData& data = state.data;
    const core::LocalTime now = core::to_local(state.now());
    if (data.last_active) {
        if (date_of(*data.last_active) != date_of(now)) {
            core::print_line("New day detected in update_screen_time, resetting counter");
            data.today_minutes = 0;
            if (const core::Result<void> saved = save_to(data_dir, data); !saved) {
                core::print_line(fmt::format("Failed to save screen time on day change: {}", saved.error()));
                // Leaving here keeps last_active on the old day, so the next call detects the day
                // change again; a pending month reset also waits for that call.
                return core::fail(fmt::format("Failed to save screen time: {}", saved.error()));
            }
        }
        if (year_month_of(*data.last_active) != year_month_of(now)) {
            core::print_line("New month detected in update_screen_time, resetting weekly data");
            data.weekly_data.clear();
        }
    }
    data.last_active = now;
    // Runs on every call, also without a rollover, so the file receives the new last_active. After
    // a day change this is the second write, and it also stores a cleared week.
    if (const core::Result<void> saved = save_to(data_dir, data); !saved) {
        core::print_line(fmt::format("Failed to save screen time in update: {}", saved.error()));
        return core::fail(fmt::format("Failed to save screen time: {}", saved.error()));
    }
    return {};
}

core::Result<void> update_screen_time(platform::AppHandle app, std::shared_ptr<ScreenTimeState> state) {
    const core::Result<fs::path> dir = app.data_dir();
    // A directory that cannot be resolved is passed on as none. The counters in memory may still
    // roll over, but the save then fails and the caller gets the error.
    return touch_screen_time(*state, dir ? std::optional(*dir) : std::nullopt);
}

}  // namespace handlers::screen_time
