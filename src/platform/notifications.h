// System notifications, our stand-in for macOS user notifications: posted through libnotify to
// the desktop's notification service (org.freedesktop.Notifications on the session bus).
#pragma once

#include <string>

#include "core/result.h"

namespace platform {

struct Notification {
    std::string app_id;  // the application identifier, also given as the "desktop-entry" hint
    std::string title;
    std::string body;
};

// Hands the notification to the notification service and returns once the service has taken it;
// showing it is the service's business. No icon, sound or action is asked for. When the service
// announces "body-markup", the body is escaped first, so text from elsewhere (a backend's
// notification) shows as written and adds no link or image. Errors: the
// notification interface's own text (no service on the bus, no session bus at all…).
// Safe to call from any thread; calls are serialised.
core::Result<void> post_notification(const Notification& notification);

}  // namespace platform
