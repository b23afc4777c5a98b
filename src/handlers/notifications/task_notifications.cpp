// Task notification timers (see task_notifications.h).
#include "handlers/notifications/task_notifications.h"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/timer_service.h"

namespace handlers::notifications {

using namespace std::chrono;

namespace {

core::SysTime system_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

// The timer's delay: `delay` times `scale`, saturating at the longest delay (which never fires).
nanoseconds scaled_delay(milliseconds delay, double scale) {
    const double ns = static_cast<double>(delay.count()) * scale * 1e6;
    if (ns >= static_cast<double>(nanoseconds::max().count())) return nanoseconds::max();
    return nanoseconds(static_cast<nanoseconds::rep>(ns));
}

void print_error(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

struct Reminder {
    std::string task_id;
    std::string title;
    std::string description;
    std::string sound_file;
};

// The "task-notification-clicked" payload: the reminder without its sound.
constexpr auto json_fields(core::RecordTag<Reminder>) {
    return core::json_table("Reminder", core::json_field("taskId", &Reminder::task_id),
                            core::json_field("title", &Reminder::title),
                            core::json_field("description", &Reminder::description));
}

// What a firing timer does; each step runs whatever the outcome of the one before.
void fire(platform::AppHandle app, const NotificationPorts& ports, const Reminder& reminder) {
    if (ports.play_alert_sound) {
        if (const core::Result<void> played = ports.play_alert_sound(app, reminder.sound_file); !played) {
            print_error("Failed to play notification sound: " + played.error());
        }
    } else {
        core::print_line("⏭️ Alert sound not available: skipped");
    }
    if (ports.show) {
        const SystemNotification notification{"com.duzive.app", "📋 Duzive - " + reminder.title, reminder.description, "icon"};
        if (const core::Result<void> shown = ports.show(notification); !shown) {
            print_error("Failed to send system notification: Failed to show notification: " + shown.error());
        }
    } else {
        core::print_line("⏭️ System notifications not available: skipped");
    }
    app.shell().emit("task-notification-clicked", core::write_record(reminder));
}

}  // namespace

TaskNotifications::TaskNotifications(ReminderClock clock, const NotificationPorts* ports)
    : clock_(std::move(clock)), ports_(ports != nullptr ? ports : &notification_ports()) {
    if (!clock_.now) clock_.now = system_now;
}

TaskNotifications::~TaskNotifications() {
    const std::lock_guard lock(mutex_);
    for (const auto& [id, timer] : timers_) timer.cancel();
}

core::Result<std::string> TaskNotifications::schedule(platform::AppHandle app, const std::string& task_id,
                                                      const std::string& title, const std::string& description,
                                                      const std::string& scheduled_time, const std::string& sound_file) {
    const core::Result<core::SysTime> at = core::parse_rfc3339(scheduled_time);
    if (!at) return core::fail(fmt::format("Invalid datetime format: {}", at.error()));
    const core::SysTime now = clock_.now();
    if (*at <= now) return core::fail("Cannot schedule notification in the past");
    const milliseconds delay = duration_cast<milliseconds>(*at - now);
    const nanoseconds scaled = scaled_delay(delay, clock_.scale);
    const std::string id = fmt::format("task_{}_{}", task_id, floor<seconds>(now).time_since_epoch().count());

    const NotificationPorts* ports = ports_;
    const core::TimerHandle timer = app.runtime().timers().after(
        scaled, [app, ports, reminder = Reminder{task_id, title, description, sound_file}] { fire(app, *ports, reminder); });
    core::TimerHandle replaced;
    {
        const std::lock_guard lock(mutex_);
        auto [slot, inserted] = timers_.try_emplace(id, timer);
        if (!inserted) {
            replaced = slot->second;  // the replaced timer could never be cancelled again
            slot->second = timer;
        }
    }
    replaced.cancel();
    return id;
}

core::Result<void> TaskNotifications::cancel(const std::string& notification_id) {
    core::TimerHandle timer;
    {
        const std::lock_guard lock(mutex_);
        const auto found = timers_.find(notification_id);
        if (found == timers_.end()) return core::fail("Notification not found");
        timer = found->second;
        timers_.erase(found);
    }
    timer.cancel();
    return {};
}

TaskNotifications& task_notifications() {
    static TaskNotifications registry;
    return registry;
}

core::Result<std::string> schedule_task_notification(platform::AppHandle app, const std::string& task_id,
                                                     const std::string& title, const std::string& description,
                                                     const std::string& scheduled_time, const std::string& sound_file) {
    return task_notifications().schedule(app, task_id, title, description, scheduled_time, sound_file);
}

core::Result<void> cancel_task_notification(const std::string& notification_id) {
    return task_notifications().cancel(notification_id);
}

}  // namespace handlers::notifications
