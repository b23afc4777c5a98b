// Keeping a window's page: windows that show our pages stay on our origin (outside links go to the
// user's browser, see navigation_policy.h), only they may use the camera and microphone (see
// permission_policy.h), and a page whose web process ended is loaded again, a few times a minute
// at most, so that a crash does not leave a frozen window.
#include <string>

#include "core/logging.h"
#include "platform/gtk/gtk_shell_impl.h"
#include "platform/navigation_policy.h"
#include "platform/permission_policy.h"

namespace platform {
namespace {

constexpr auto kReloadWindow = std::chrono::minutes(1);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses keep WebKit's own handling
    }
    auto* record = static_cast<WindowRecord*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_text != nullptr ? uri_text : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const NavigationVerdict verdict =
        judge_navigation(uri, new_window, webkit_navigation_action_is_user_gesture(action) != FALSE);
    if (verdict == NavigationVerdict::Allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only the origin goes to the log: the rest of an address may carry tokens.
    const std::optional<Origin> origin = parse_origin(uri);
    const std::string where = origin ? to_string(*origin) : "an address without an origin";
    if (verdict == NavigationVerdict::OpenOutside) {
        core::log::info(kGtkLogTarget, "Opening " + where + " from window `" + record->label + "` in the browser");
        if (record->impl->shell_options.open_external) record->impl->shell_options.open_external(uri);
    } else {
        core::log::warn(kGtkLogTarget, "Refused to take window `" + record->label + "` to " + where);
    }
    return TRUE;
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        // Sharing the screen is not the camera or the microphone.
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        return webkit_user_media_permission_is_for_display_device(media) != FALSE ? PermissionKind::Other
                                                                                  : PermissionKind::UserMedia;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::DeviceInfo;
    return PermissionKind::Other;
}

const char* permission_name(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return "the camera or microphone";
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "the list of capture devices";
    return G_OBJECT_TYPE_NAME(request);
}

// Every request is answered here, so that what a page is told follows these rules and not the
// engine's defaults.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    const auto* record = static_cast<const WindowRecord*>(data);
    const gchar* uri_text = webkit_web_view_get_uri(view);
    const std::string uri = uri_text != nullptr ? uri_text : "";
    if (grants_permission(permission_kind(request), record->confined, uri)) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    webkit_permission_request_deny(request);
    const std::optional<Origin> origin = parse_origin(uri);
    core::log::info(kGtkLogTarget, std::string("Refused ") + permission_name(request) + " to " +
                                       (origin ? to_string(*origin) : "a page without an origin") + " in window `" +
                                       record->label + "`");
    return TRUE;
}

}  // namespace

void GtkShell::Impl::watch_navigation(WindowRecord& record) {
    g_signal_connect(record.view, "permission-request", G_CALLBACK(on_permission_request), &record);
    if (!record.confined) return;
    g_signal_connect(record.view, "decide-policy", G_CALLBACK(on_decide_policy), &record);
    // Our pages make calls: the camera and microphone are theirs to ask for.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(record.view), TRUE);
}

bool GtkShell::ui_grants_media_capture(const std::string& label) {
    const WindowRecord* record = impl_->find(label);
    if (record == nullptr || record->view == nullptr) return false;
    const gchar* uri = webkit_web_view_get_uri(record->view);
    return grants_permission(PermissionKind::UserMedia, record->confined, uri != nullptr ? uri : "");
}

void GtkShell::Impl::web_process_ended(WindowRecord& record, WebKitWebProcessTerminationReason reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                           : "ended on request";
    core::log::error(kGtkLogTarget, "The page of window `" + record.label + "` ended (" + why + ")");
    // Replies for the page that is gone are dropped.
    ++record.page_generation;
    record.committed_uri.clear();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || destroying) return;

    const auto now = std::chrono::steady_clock::now();
    while (!record.crash_reloads.empty() && now - record.crash_reloads.front() >= kReloadWindow) {
        record.crash_reloads.pop_front();
    }
    const int limit = shell_options.crash_reloads_per_minute;
    if (static_cast<int>(record.crash_reloads.size()) >= limit) {
        core::log::error(kGtkLogTarget, "Not reloading the page of window `" + record.label + "`: it ended " +
                                            std::to_string(limit) + " times within a minute");
        return;
    }
    record.crash_reloads.push_back(now);
    core::log::warn(kGtkLogTarget, "Reloading the page of window `" + record.label + "` (" +
                                       std::to_string(record.crash_reloads.size()) + " of " + std::to_string(limit) +
                                       " reloads a minute)");
    webkit_web_view_reload(record.view);
}

}  // namespace platform
