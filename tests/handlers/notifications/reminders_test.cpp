// Reminder tasks and task notifications with the time zone pinned to Europe/Berlin, an injected
// wall clock and timers scaled down on the steady clock: tasks due today (DST gap and repeat
// included), the task file, and timers that fire, are cancelled, replaced and not moved by the
// wall clock.
#include "handlers/notifications/reminder_tasks.h"
#include "handlers/notifications/task_notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "core/timer_service.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace nt = handlers::notifications;
using namespace std::chrono;

core::SysTime utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    return core::SysTime(sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s});
}

class BerlinTest : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override {
        tz_.reset();
        ::tzset();
    }
    std::optional<testkit::ScopedEnv> tz_{std::in_place, "TZ", "Europe/Berlin"};
};

using DueTodayTest = BerlinTest;

TEST_F(DueTodayTest, TwelveHourTimesOnTodaysLocalDate) {
    struct Case {
        const char* name;
        core::SysTime now;
        const char* due;
        std::string expected;  // the task file's due_date, or the error
    };
    const std::vector<Case> cases = {
        {"winter afternoon", utc(2026, 1, 15, 8, 0), "3:45 PM", "2026-01-15T14:45:00Z"},
        {"summer morning", utc(2026, 7, 1, 8, 0), "09:05 am", "2026-07-01T07:05:00Z"},
        {"noon and midnight", utc(2026, 7, 1, 8, 0), "12:00 AM", "2026-06-30T22:00:00Z"},
        {"12 PM is noon", utc(2026, 7, 1, 8, 0), "12:30 PM", "2026-07-01T10:30:00Z"},
        {"already passed still today", utc(2026, 7, 1, 20, 0), "1:00 AM", "2026-06-30T23:00:00Z"},
        // 23:30 UTC on 31 Dec is already 1 January in Berlin.
        {"local date rolled over before UTC", utc(2025, 12, 31, 23, 30), "8:00 AM", "2026-01-01T07:00:00Z"},
        // 02:30 does not exist on 29 March 2026: it moves forward by the gap (03:30 CEST).
        {"DST gap", utc(2026, 3, 29, 10, 0), "2:30 AM", "2026-03-29T01:30:00Z"},
        // 02:30 occurs twice on 25 October 2026: the first (CEST) occurrence.
        {"DST repeat", utc(2026, 10, 25, 10, 0), "2:30 AM", "2026-10-25T00:30:00Z"},
        {"24-hour clock", utc(2026, 7, 1, 8, 0), "14:30", "Failed to parse time: premature end of input"},
        {"13 PM", utc(2026, 7, 1, 8, 0), "13:30 PM", "Failed to parse time: input is out of range"},
        {"garbage", utc(2026, 7, 1, 8, 0), "soon", "Failed to parse time: input contains invalid characters"},
        {"empty", utc(2026, 7, 1, 8, 0), "", "Failed to parse time: premature end of input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Result<core::SysTime> due = nt::due_today(c.now, c.due);
        EXPECT_EQ(due ? core::format_rfc3339_utc(*due, true) : due.error(), c.expected);
    }
}

TEST(ReminderTaskFile, LoadsOnlyAnObjectOfValidTasks) {
    const std::string good = R"({"a":{"id":"a","description":"d","due_date":"2026-07-01T09:05:00+02:00","reminder":true,"notified":false,"x":1}})";
    const nt::TaskMap tasks = nt::parse_task_file(good);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.at("a").to_json().dump(),
              R"({"id":"a","description":"d","due_date":"2026-07-01T07:05:00Z","reminder":true,"notified":false})");
    for (const std::string bad : {"", "[]", "{} x", R"({"a":{"id":"a","description":"d","due_date":"2026-07-01T07:05:00Z","reminder":true}})",
                                  R"({"a":{"id":"a","description":"d","due_date":"yesterday","reminder":true,"notified":false}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(nt::parse_task_file(bad).empty());
    }
}

using ReminderTaskCommands = BerlinTest;

TEST_F(ReminderTaskCommands, AddReplaceRemoveRewriteTheFile) {
    testkit::TestApp app;
    fs::create_directories(app.data_dir() / "app_state");
    testkit::write_file(app.data_dir() / "app_state" / "tasks.json", R"({"old":{"id":"old"}})");  // lacks fields: ignored
    EXPECT_TRUE(nt::load_saved_tasks(app.shell().app())->tasks.empty());
    const auto state = app.shell().states().get<nt::ReminderTaskState>();  // wired as setup wires it
    ASSERT_TRUE(state);
    {
        const std::lock_guard lock(state->mutex);
        state->now = [] { return utc(2026, 3, 29, 10, 0); };
    }
    const fs::path file = app.data_dir() / "app_state" / "tasks.json";

    ASSERT_TRUE(app.invoke("add_task", {{"id", "t"}, {"description", "d"}, {"dueDate", "2:30 AM"}, {"reminder", true}}));
    EXPECT_EQ(testkit::read_file(file),
              R"({"t":{"id":"t","description":"d","due_date":"2026-03-29T01:30:00Z","reminder":true,"notified":false}})");
    ASSERT_TRUE(app.invoke("add_task", {{"id", "t"}, {"description", "new"}, {"dueDate", "9:00 PM"}, {"reminder", false}}));
    EXPECT_NE(testkit::read_file(file).find(R"("description":"new")"), std::string::npos);
    ASSERT_TRUE(app.invoke("remove_task", {{"id", "missing"}}));
    ASSERT_TRUE(app.invoke("remove_task", {{"id", "t"}}));
    EXPECT_EQ(testkit::read_file(file), "{}");
    const auto refused = app.invoke("add_task", {{"id", "u"}, {"description", "d"}, {"dueDate", "21:00"}, {"reminder", false}});
    EXPECT_EQ(refused.error(), "Failed to parse time: premature end of input");
}

TEST_F(ReminderTaskCommands, AFailedSaveKeepsTheChangeInMemory) {
    testkit::TestApp app;
    const auto state = app.shell().states().get<nt::ReminderTaskState>();
    ASSERT_TRUE(state);
    // The app_state folder (made when screen time was read back) is gone, and writing does not
    // create it.
    fs::remove_all(app.data_dir() / "app_state");
    const auto added = app.invoke("add_task", {{"id", "t"}, {"description", "d"}, {"dueDate", "1:00 PM"}, {"reminder", false}});
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with("Failed to write tasks file: ")) << added.error();
    EXPECT_TRUE(state->tasks.contains("t"));
}

// A registry on a movable wall clock whose timers wait a thousandth of their delay.
class TaskNotificationTest : public BerlinTest {
protected:
    TaskNotificationTest() {
        ports_.show = [this](const nt::SystemNotification& n) -> core::Result<void> {
            const std::lock_guard lock(mutex_);
            shown_.push_back(n);
            return {};
        };
        ports_.play_alert_sound = [](platform::AppHandle, const std::string&) -> core::Result<void> {
            return core::fail("no audio device");
        };
    }
    std::string at(seconds from_now) const { return core::format_rfc3339_utc(wall_.load() + from_now, true); }
    size_t shown_count() {
        const std::lock_guard lock(mutex_);
        return shown_.size();
    }
    size_t fired_events() {
        size_t n = 0;
        for (const auto& e : app_.shell().emitted()) n += e.event == "task-notification-clicked" ? 1 : 0;
        return n;
    }
    // Fired timers and the absence of others are told apart by a later timer that fires: timers
    // fire in deadline order, so once it has fired every earlier one has had its turn.
    void wait_for_events(size_t n) {
        const auto deadline = steady_clock::now() + seconds(30);
        while (fired_events() < n && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    }

    testkit::TestApp app_;
    std::atomic<core::SysTime> wall_{utc(2026, 3, 29, 0, 0)};
    nt::NotificationPorts ports_;
    std::mutex mutex_;
    std::vector<nt::SystemNotification> shown_;
    nt::TaskNotifications registry_{{[this] { return wall_.load(); }, 0.001}, &ports_};
};

TEST_F(TaskNotificationTest, FiresWithSoundFailureStillNotifyingAndEmitting) {
    const core::Result<std::string> id =
        registry_.schedule(app_.shell().app(), "t1", "Read", "Chapter 3", at(seconds(60)), "alert.mp3");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, fmt::format("task_t1_{}", duration_cast<seconds>(wall_.load().time_since_epoch()).count()));
    const auto event = app_.shell().wait_for_emitted("task-notification-clicked", seconds(30));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->payload.dump(), R"({"taskId":"t1","title":"Read","description":"Chapter 3"})");
    ASSERT_EQ(shown_count(), 1u);
    EXPECT_EQ(shown_[0].app_id, "com.duzive.app");
    EXPECT_EQ(shown_[0].title, "📋 Duzive - Read");
    EXPECT_EQ(shown_[0].body, "Chapter 3");
    EXPECT_TRUE(registry_.cancel(*id));  // a fired timer's entry stays until cancelled
    EXPECT_EQ(registry_.cancel(*id).error(), "Notification not found");
}

TEST_F(TaskNotificationTest, PastTimesAndBadTextAreRefused) {
    const core::SysTime now = wall_.load();
    EXPECT_EQ(registry_.schedule(app_.shell().app(), "t", "", "", core::format_rfc3339_utc(now, true), "").error(),
              "Cannot schedule notification in the past");
    EXPECT_EQ(registry_.schedule(app_.shell().app(), "t", "", "", "2020-01-01T00:00:00Z", "").error(),
              "Cannot schedule notification in the past");
    EXPECT_EQ(registry_.schedule(app_.shell().app(), "t", "", "", "2026-03-29T02:00:00", "").error(),
              "Invalid datetime format: premature end of input");
    EXPECT_EQ(registry_.schedule(app_.shell().app(), "t", "", "", "9999-12-31T23:59:59Z", "").error(),
              "Invalid datetime format: input is out of range");
    EXPECT_TRUE(registry_.schedule(app_.shell().app(), "t", "", "", "2026-03-29 05:30:00.5+05:30", ""));
}

TEST_F(TaskNotificationTest, CancelledTimerNeverFiresAndReschedulingReplacesTheTimer) {
    const auto cancelled = registry_.schedule(app_.shell().app(), "gone", "", "", at(seconds(120)), "");
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(registry_.cancel(*cancelled));
    // Same task twice within one second: one id; the first timer is replaced and stopped.
    const auto first = registry_.schedule(app_.shell().app(), "same", "", "", at(seconds(150)), "");
    const auto second = registry_.schedule(app_.shell().app(), "same", "", "", at(seconds(160)), "");
    ASSERT_EQ(*first, *second);
    const auto marker = registry_.schedule(app_.shell().app(), "marker", "", "", at(seconds(1000)), "");
    ASSERT_TRUE(marker);
    wait_for_events(2);
    std::vector<std::string> fired;
    for (const auto& e : app_.shell().emitted()) fired.push_back(e.payload["taskId"].get<std::string>());
    EXPECT_EQ(fired, (std::vector<std::string>{"same", "marker"}));
}

TEST_F(TaskNotificationTest, MovingTheWallClockDoesNotMoveATimer) {
    const auto later = registry_.schedule(app_.shell().app(), "later", "", "", at(seconds(2000)), "");
    wall_ = wall_.load() + hours(5);  // the clock jumps past the reminder
    const auto soon = registry_.schedule(app_.shell().app(), "soon", "", "", at(seconds(10)), "");
    ASSERT_TRUE(later && soon);
    wait_for_events(2);
    std::vector<std::string> fired;
    for (const auto& e : app_.shell().emitted()) fired.push_back(e.payload["taskId"].get<std::string>());
    EXPECT_EQ(fired, (std::vector<std::string>{"soon", "later"}));
}

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST_F(TaskNotificationTest, TenThousandPendingRemindersHoldNoThreadsAndShutdownDropsThem) {
    const std::size_t before = threads_of_this_process();
    std::vector<std::string> ids;
    for (int i = 0; i < 10'000; ++i) {
        // 100 days ahead: two and a half hours on the scaled clock, far beyond this test.
        const auto id = registry_.schedule(app_.shell().app(), fmt::format("far{}", i), "", "", at(hours(2400) + seconds(i)), "");
        ASSERT_TRUE(id) << id.error();
        ids.push_back(*id);
    }
    EXPECT_LE(threads_of_this_process(), before + 2) << "threads before: " << before;
    // Commands that run on the runtime still answer.
    EXPECT_EQ(app_.invoke("cancel_task_notification", {{"notificationId", "none"}}).error(), "Notification not found");

    ASSERT_TRUE(registry_.cancel(ids[0]));
    const auto gone = registry_.schedule(app_.shell().app(), "gone", "", "", at(seconds(30)), "");
    const auto marker = registry_.schedule(app_.shell().app(), "marker", "", "", at(seconds(300)), "");
    ASSERT_TRUE(gone && marker);
    ASSERT_TRUE(registry_.cancel(*gone));
    wait_for_events(1);
    std::vector<std::string> fired;
    for (const auto& e : app_.shell().emitted()) fired.push_back(e.payload["taskId"].get<std::string>());
    EXPECT_EQ(fired, (std::vector<std::string>{"marker"}));

    // Shutting down does not wait for the pending reminders' deadlines.
    app_.runtime().shutdown();
    EXPECT_EQ(app_.runtime().timers().pending(), 0u);
}

TEST(TaskNotificationCommands, ScheduleAndCancelThroughTheCommands) {
    testkit::TestApp app;
    const auto id = app.invoke("schedule_task_notification", {{"taskId", "c"}, {"title", "T"}, {"description", "D"},
                                                               {"scheduledTime", "2200-01-01T00:00:00Z"}, {"soundFile", "a.mp3"}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*app.invoke("cancel_task_notification", {{"notificationId", *id}}), core::Json(nullptr));
    EXPECT_EQ(app.invoke("cancel_task_notification", {{"notificationId", *id}}).error(), "Notification not found");
}

}  // namespace
