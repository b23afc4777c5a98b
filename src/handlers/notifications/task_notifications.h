// Task notifications: one-shot reminders that fire at a given instant. Scheduling sets a timer of
// the runtime's timer service (core/timer_service.h) and answers its id ("task_<taskId>_<unix
// seconds>"); a pending reminder holds no thread. When the timer fires it plays the alert sound,
// shows a system notification and emits "task-notification-clicked" to every window. The delay is
// taken from the wall clock once, at scheduling, and then waited on the boot clock: changing the
// wall clock afterwards does not move a reminder, and time the machine spends suspended counts.
// Reminders live in memory only and are never restored at start-up.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/local_time.h"
#include "core/result.h"
#include "core/timer_service.h"
#include "handlers/notifications/notification_ports.h"
#include "platform/shell.h"

namespace handlers::notifications {

// The wall clock that scheduling reads, and the factor by which a timer's delay is scaled on the
// timer service's boot clock (tests pass 0.001 to wait a millisecond per second).
struct ReminderClock {
    std::function<core::SysTime()> now;
    double scale = 1.0;
};

class TaskNotifications {
public:
    explicit TaskNotifications(ReminderClock clock = {}, const NotificationPorts* ports = nullptr);
    // Cancels every timer that has not fired.
    ~TaskNotifications();
    TaskNotifications(const TaskNotifications&) = delete;
    TaskNotifications& operator=(const TaskNotifications&) = delete;

    // Errors: "Invalid datetime format: <cause>", "Cannot schedule notification in the past". A
    // timer already registered under the same id is cancelled and replaced.
    core::Result<std::string> schedule(platform::AppHandle app, const std::string& task_id, const std::string& title,
                                       const std::string& description, const std::string& scheduled_time,
                                       const std::string& sound_file);
    // Cancels the timer (a fired one is unaffected) and forgets it. Error: "Notification not found".
    core::Result<void> cancel(const std::string& notification_id);

private:
    ReminderClock clock_;
    const NotificationPorts* ports_;
    std::mutex mutex_;
    std::map<std::string, core::TimerHandle> timers_;
};

// The process-wide registry the commands use (system clock, notification_ports()).
TaskNotifications& task_notifications();

// schedule_task_notification (taskId, title, description, scheduledTime, soundFile) and
// cancel_task_notification (notificationId).
core::Result<std::string> schedule_task_notification(platform::AppHandle app, const std::string& task_id,
                                                     const std::string& title, const std::string& description,
                                                     const std::string& scheduled_time, const std::string& sound_file);
core::Result<void> cancel_task_notification(const std::string& notification_id);

}  // namespace handlers::notifications
