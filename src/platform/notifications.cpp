// System notifications through libnotify (see notifications.h). libnotify keeps process-wide
// state (its connection, the application name) and is not documented as thread-safe, so every use
// is made under one lock, and each post sets it up and lets it go again.
#include "platform/notifications.h"

#include <mutex>

#include <libnotify/notify.h>

#include "core/text.h"

namespace platform {
namespace {

std::mutex& notify_mutex() {
    static std::mutex mutex;
    return mutex;
}

// True when the service reads the body as markup (its capabilities name "body-markup").
bool body_is_markup() {
    GList* capabilities = notify_get_server_caps();
    bool markup = false;
    for (GList* item = capabilities; item != nullptr; item = item->next) {
        if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
    }
    g_list_free_full(capabilities, g_free);
    return markup;
}

}  // namespace

core::Result<void> post_notification(const Notification& notification) {
    for (const std::string* text : {&notification.app_id, &notification.title, &notification.body}) {
        // D-Bus carries only well-formed UTF-8; GLib would refuse the message outright.
        if (!core::is_valid_utf8(*text)) return core::fail("Notification text is not valid UTF-8");
    }
    const std::lock_guard lock(notify_mutex());
    if (!notify_init(notification.app_id.c_str())) return core::fail("Failed to initialise notifications");
    std::string body = notification.body;
    if (!body.empty() && body_is_markup()) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        body = escaped;
        g_free(escaped);
    }
    NotifyNotification* posted = notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_hint_string(posted, "desktop-entry", notification.app_id.c_str());
    GError* error = nullptr;
    const bool shown = notify_notification_show(posted, &error) != FALSE;
    g_object_unref(posted);
    // Let go of libnotify's connection: the next post finds the service (and the session bus)
    // as they are then, not as they were at the first post.
    notify_uninit();
    if (!shown) {
        std::string text = error != nullptr ? error->message : "Failed to show notification";
        if (error != nullptr) g_error_free(error);
        return core::fail(std::move(text));
    }
    return {};
}

}  // namespace platform
