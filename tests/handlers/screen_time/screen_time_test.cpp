// Screen time with the time zone pinned to Europe/Berlin and an injected clock: the start-up load
// (fresh, bad and rolled-over files), counting while focused, the weekday shares, and the day and
// month roll-over of update_screen_time.
#include "handlers/screen_time/screen_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include <nlohmann/json.hpp>

#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "main/splash.h"

namespace {

namespace fs = std::filesystem;
namespace st = handlers::screen_time;
using namespace std::chrono;

// Local Berlin wall time as an instant.
core::SysTime berlin(int y, unsigned m, unsigned d, int h, int min) {
    // Reads the fields as wall time in the process's zone, so the result is Berlin time only while
    // the fixture has TZ set. Tests call it inside their bodies, after SetUp.
    return core::from_local(local_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min});
}

// Each test gets its own fixture object, and so its own time zone guard and data folder. Members
// are built before SetUp runs, so TZ is already set when tzset makes the C library read it.
class ScreenTimeTest : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override {
        // The guard has to go before tzset is called again; the other way round, the C library
        // would keep Berlin for the tests that follow.
        tz_.reset();
        ::tzset();
    }
    fs::path folder() const { return temp_.path() / "app_state"; }
    fs::path file() const { return folder() / "screen_time.json"; }
    // load_record takes the app_state folder itself, while count_screen_time and touch_screen_time
    // take the data folder above it and add app_state on their own. Both ways end at file().
    st::ScreenTimeData load_at(core::SysTime now) { return st::load_record(folder(), core::to_local(now)); }

    // Built in place inside the optional, so that TearDown can end it early with reset() instead
    // of waiting for the fixture's destructor.
    std::optional<testkit::ScopedEnv> tz_{std::in_place, "TZ", "Europe/Berlin"};
    testkit::TempDir temp_;
};

// With no file there yet, loading alone already writes one; last_active is the local time without
// a zone or offset.
TEST_F(ScreenTimeTest, FirstStartWritesAFreshRecord) {
    const auto now = berlin(2026, 3, 2, 9, 30);
    const st::ScreenTimeData data = load_at(now);
    EXPECT_EQ(data.today_minutes, 0);
    EXPECT_EQ(testkit::read_file(file()), R"({"today_minutes":0,"weekly_data":{},"last_active":"2026-03-02T09:30:00"})");
}

// Text that is no JSON, a record without weekly_data and a fractional count are all refused as a
// whole: the 3 minutes of the second file are not carried over. The bad file is overwritten during
// the load, not at the next save.
TEST_F(ScreenTimeTest, BadFilesAreReplacedByAFreshRecord) {
    for (const std::string bad : {"not json", R"({"today_minutes":3})", R"({"today_minutes":1.5,"weekly_data":{}})"}) {
        SCOPED_TRACE(bad);
        testkit::write_file(file(), bad);
        EXPECT_EQ(load_at(berlin(2026, 3, 2, 9, 0)).today_minutes, 0);
        EXPECT_NE(testkit::read_file(file()), bad);
    }
}

// The file holds 5 minutes for today and one weekday. Another local date sets the minutes to 0 and
// keeps the weekday; another month, or the same month of another year, clears both. An earlier
// date counts as another day too, and a null last_active rolls nothing over.
TEST_F(ScreenTimeTest, StartUpRollsOverByLocalDateAndMonth) {
    struct Case {
        const char* name;
        // Raw JSON, quotes included, so that null and a time string can both be put into the file
        // text.
        std::string last_active;
        core::SysTime now;
        int32_t minutes;
        size_t weekdays;
    };
    const std::vector<Case> cases = {
        {"never active", "null", berlin(2026, 3, 10, 12, 0), 5, 1},
        {"same day", R"("2026-03-10T08:00:00")", berlin(2026, 3, 10, 23, 59), 5, 1},
        {"later day, same month", R"("2026-03-10T23:59:59.5")", berlin(2026, 3, 11, 0, 0), 0, 1},
        {"later month", R"("2026-03-31T22:00:00")", berlin(2026, 4, 1, 0, 30), 0, 0},
        {"later year, same month number", R"("2025-03-10T08:00:00")", berlin(2026, 3, 10, 8, 0), 0, 0},
        {"clock set back a day", R"("2026-03-11T08:00:00")", berlin(2026, 3, 10, 8, 0), 0, 1},
        // 00:30 UTC on 1 April is already 02:30 in Berlin: the local date decides.
        {"UTC still the previous day", R"("2026-03-31T20:00:00")", core::SysTime(sys_days{year{2026} / 4 / 1} + minutes{30}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::write_file(file(), R"({"today_minutes":5,"weekly_data":{"Tue":5},"last_active":)" + c.last_active + "}");
        const st::ScreenTimeData data = load_at(c.now);
        EXPECT_EQ(data.today_minutes, c.minutes);
        EXPECT_EQ(data.weekly_data.size(), c.weekdays);
        // Whichever way the load goes, last_active moves to the current time, so the next
        // comparison starts from this one.
        EXPECT_EQ(data.last_active, core::to_local(c.now));
    }
}

TEST_F(ScreenTimeTest, FocusedCallsCountMinutesAndShares) {
    core::SysTime now = berlin(2026, 3, 2, 10, 0);  // a Monday
    // The clock reads the test's variable by reference; changing now later moves the time that the
    // state sees.
    st::ScreenTimeState state(load_at(now), [&now] { return now; });
    bool focused = true;
    core::Json answer;
    // Each focused call adds one minute, whatever the clock says: it stands still here, and three
    // calls give 3 minutes, or 3 / 60 = 0.05 hours.
    for (int i = 0; i < 3; ++i) answer = st::count_screen_time(state, temp_.path(), [&] { return focused; });
    EXPECT_EQ(answer.dump(),
              R"({"today_hours":0.05,"today_minutes":3,"weekly_percentages":{"Mon":100.0,"Tue":0.0,"Wed":0.0,"Thu":0.0,"Fri":0.0,"Sat":0.0,"Sun":0.0}})");
    EXPECT_NE(testkit::read_file(file()).find(R"("today_minutes":3)"), std::string::npos);

    focused = false;
    const std::string before = testkit::read_file(file());
    // Without focus the call still answers the current figures, but adds nothing.
    EXPECT_EQ(st::count_screen_time(state, temp_.path(), [&] { return focused; })["today_minutes"], 3);
    EXPECT_EQ(testkit::read_file(file()), before);  // nothing written while unfocused
}

// Counts are 32-bit and stop at 2147483647 instead of wrapping to a negative number; today and the
// weekday are limited separately, so one can stand still while the other grows. Weekday keys must
// match exactly: "mon" and "Monday" are dropped, not merged into "Mon".
TEST_F(ScreenTimeTest, HostileCountsSaturateAndUnknownDaysAreDropped) {
    struct Case {
        const char* name;
        std::string stored_counts;  // today_minutes and weekly_data of the file
        std::string file_after;     // the same after one focused minute on a Monday
        int32_t answered_minutes;
    };
    const std::vector<Case> cases = {
        {"ordinary", R"("today_minutes":5,"weekly_data":{"Mon":5})", R"("today_minutes":6,"weekly_data":{"Mon":6})", 6},
        {"today at the largest count", R"("today_minutes":2147483647,"weekly_data":{})",
         R"("today_minutes":2147483647,"weekly_data":{"Mon":1})", 2147483647},
        {"weekday at the largest count", R"("today_minutes":0,"weekly_data":{"Mon":2147483647,"Tue":7})",
         R"("today_minutes":1,"weekly_data":{"Mon":2147483647,"Tue":7})", 1},
        {"keys that are not weekdays", R"("today_minutes":0,"weekly_data":{"Funday":9,"mon":3,"":2,"Monday":4,"Sun":1})",
         R"("today_minutes":1,"weekly_data":{"Mon":1,"Sun":1})", 1},
    };
    const core::SysTime now = berlin(2026, 3, 2, 10, 0);  // a Monday
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An hour earlier on the same day, so the load keeps the stored counts and just the
        // focused minute changes them.
        testkit::write_file(file(), "{" + c.stored_counts + R"(,"last_active":"2026-03-02T09:00:00"})");
        st::ScreenTimeState state(load_at(now), [&now] { return now; });
        const core::Json answer = st::count_screen_time(state, temp_.path(), [] { return true; });
        EXPECT_EQ(answer["today_minutes"], c.answered_minutes);
        EXPECT_EQ(answer["weekly_percentages"].size(), 7u);
        // Monday is the largest or an equally large weekday in each case, so its share is 100 even
        // when its count is at the limit.
        EXPECT_EQ(answer["weekly_percentages"]["Mon"], 100.0);
        EXPECT_EQ(testkit::read_file(file()), "{" + c.file_after + R"(,"last_active":"2026-03-02T10:00:00"})");
    }
}

TEST_F(ScreenTimeTest, SharesAreRelativeToTheBusiestWeekday) {
    core::SysTime now = berlin(2026, 3, 4, 10, 0);  // a Wednesday
    // Without a last_active nothing rolls over, and the unfocused call below adds no minute, so
    // the shares come from these two numbers: 30 / 60 is 50 %, and 60 / 60 is 100 %. Wednesday has
    // no entry and answers 0.
    st::ScreenTimeState state(st::ScreenTimeData{0, {{"Mon", 30}, {"Tue", 60}}, std::nullopt}, [&now] { return now; });
    const core::Json answer = st::count_screen_time(state, temp_.path(), [] { return false; });
    EXPECT_EQ(answer["weekly_percentages"]["Mon"], 50.0);
    EXPECT_EQ(answer["weekly_percentages"]["Tue"], 100.0);
    EXPECT_EQ(answer["weekly_percentages"]["Wed"], 0.0);
}

TEST_F(ScreenTimeTest, UpdateRollsOverDayAndMonthAndSaves) {
    core::SysTime now = berlin(2026, 3, 31, 23, 59);
    st::ScreenTimeState state(st::ScreenTimeData{7, {{"Tue", 7}}, core::to_local(now)}, [&now] { return now; });
    // Still the date of last_active, so the 7 minutes stay.
    ASSERT_TRUE(st::touch_screen_time(state, temp_.path()));
    EXPECT_EQ(state.data.today_minutes, 7);
    // Two minutes later it is both another day and another month, so the minutes and the weekdays
    // go together.
    now = berlin(2026, 4, 1, 0, 1);
    ASSERT_TRUE(st::touch_screen_time(state, temp_.path()));
    EXPECT_EQ(state.data.today_minutes, 0);
    EXPECT_TRUE(state.data.weekly_data.empty());
    EXPECT_EQ(testkit::read_file(file()), R"({"today_minutes":0,"weekly_data":{},"last_active":"2026-04-01T00:01:00"})");
}

TEST_F(ScreenTimeTest, UpdateReportsAFailedSaveAndKeepsTheReset) {
    core::SysTime now = berlin(2026, 3, 10, 8, 0);
    st::ScreenTimeState state(st::ScreenTimeData{7, {}, core::to_local(berlin(2026, 3, 9, 8, 0))}, [&now] { return now; });
    // app_state cannot be created below a plain file, which makes the save fail whatever rights
    // the test runs with.
    testkit::write_file(temp_.path() / "blocked", "x");  // a file where the data folder should be
    const core::Result<void> touched = st::touch_screen_time(state, temp_.path() / "blocked");
    ASSERT_FALSE(touched);
    EXPECT_TRUE(touched.error().starts_with("Failed to save screen time: ")) << touched.error();
    // The roll-over is applied in memory before the save and is not undone when that fails;
    // otherwise yesterday's 7 minutes would go on counting as today's.
    EXPECT_EQ(state.data.today_minutes, 0);
    EXPECT_EQ(st::touch_screen_time(state, std::nullopt).error(), "Failed to save screen time: Failed to get app data directory");
}

// The fraction is left out when zero and otherwise has 3, 6 or 9 digits, the fewest that lose
// nothing: 1500 ms is "01.500", and 7 ns needs all nine. Parsing also takes other lengths, such as
// ".5", but refuses a date that does not exist.
TEST(LocalTimeText, LastActiveFractionsUseTheShortestExactForm) {
    const local_days day{year{2026} / 3 / 2};
    EXPECT_EQ(core::format_local_iso(day + hours{9}), "2026-03-02T09:00:00");
    EXPECT_EQ(core::format_local_iso(day + milliseconds{1500}), "2026-03-02T00:00:01.500");
    EXPECT_EQ(core::format_local_iso(day + microseconds{1}), "2026-03-02T00:00:00.000001");
    EXPECT_EQ(core::format_local_iso(day + nanoseconds{7}), "2026-03-02T00:00:00.000000007");
    EXPECT_EQ(core::parse_local_iso("2026-03-02T00:00:01.5"), day + milliseconds{1500});
    EXPECT_FALSE(core::parse_local_iso("2026-02-30T00:00:00"));
}

}  // namespace

namespace {

TEST(ScreenTimeCommands, CountOnlyWhileTheMainWindowHasFocus) {
    testkit::TestApp app;  // loads screen time and registers it with the focus flag, as setup does
    const auto focus = app.shell().states().get<app::WindowFocusState>();
    // Stops here on an empty result, because focus is dereferenced below.
    ASSERT_TRUE(focus);
    EXPECT_TRUE(fs::exists(app.data_dir() / "app_state" / "screen_time.json"));
    EXPECT_EQ((*app.invoke("get_screen_time"))["today_minutes"], 1);
    {
        // The flag is changed under its mutex, and the scope ends before the next command runs, so
        // the lock is not held during the call.
        const std::lock_guard lock(focus->mutex);
        focus->focused = false;
    }
    // Still 1: the command answers without counting once the flag is off.
    EXPECT_EQ((*app.invoke("get_screen_time"))["today_minutes"], 1);
    EXPECT_EQ(*app.invoke("update_screen_time"), core::Json(nullptr));
}

}  // namespace
