// The narrow ways the data services reach the desktop: a system notification, the alert sound and
// a sound from the application's resources. The notification module fills them in when the
// application is wired together; tests fill them with fakes. An empty member means nobody
// provides it: the caller logs that the step was skipped and goes on.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::notifications {

struct SystemNotification {
    std::string app_id;
    std::string title;
    std::string body;
    std::string icon;  // empty: none
};

struct NotificationPorts {
    // Posts a notification; the error is the cause when the system refuses it.
    std::function<core::Result<void>(const SystemNotification&)> show;
    // Plays the alert sound (whatever the name); the error is what went wrong.
    std::function<core::Result<void>(platform::AppHandle, const std::string& sound_file)> play_alert_sound;
    // Starts playing a sound file of the resources; never fails towards the caller.
    std::function<void(platform::AppHandle, const std::string& file_name)> play_resource_sound;
};

// The process-wide ports; set once while the application is wired, before commands run.
NotificationPorts& notification_ports();

}  // namespace handlers::notifications
