// The backend notification poll: one check_notifications call asks the maker's backend what
// happened for an account since the previous check (new and re-submitted submissions for faculty;
// new exams, graded submissions and resubmission requests for students; meetings that became
// active for everyone), posts a system notification for each of the first kPostedFindings findings
// and one summary for the rest, plays one sound for the whole check (that of the first posted
// finding), and answers the count with the time the check began. Each list the backend answers is
// read up to its first kMaxFindingsPerList entries.
//
// Requests are sequential GETs; one that cannot be sent, times out or answers an unreadable body
// is skipped and the check goes on. The backend is reached through BackendGet, so tests can take
// its place; the default is the backend client (handlers/api/backend_client.h), with its base
// address and time-outs from the settings.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/local_time.h"
#include "core/result.h"
#include "handlers/api/backend_client.h"
#include "handlers/notifications/notification_ports.h"
#include "platform/shell.h"

namespace handlers::notifications {

// Findings posted one notification each; further ones share the summary notification
// kSummaryTitle, summary_body(n) ("…and <n> more").
inline constexpr std::size_t kPostedFindings = 3;
inline constexpr std::string_view kSummaryTitle = "More Notifications";
std::string summary_body(std::size_t more);
// Entries read from one list of the backend's answer; later ones are neither read nor counted.
inline constexpr std::size_t kMaxFindingsPerList = 1000;

using QueryParams = api::QueryParams;
// The body of GET <base><path>?<query>, or nothing when it could not be had.
using BackendGet = std::function<std::optional<std::string>(std::string_view path, const QueryParams& query)>;

// GETs through the backend client (whose time-outs apply); a client with an empty base address
// sends nothing (every request is skipped).
BackendGet http_backend_get(api::BackendClient client);

struct PollPorts {
    BackendGet get;
    std::function<void(const SystemNotification&)> notify;
    std::function<void(const std::string& sound_file)> play_sound;
    std::function<core::SysTime()> now;
};

struct NotificationCheckResult {
    uint64_t notifications_count = 0;
    std::string last_check;
    core::Json to_json() const;
};

NotificationCheckResult run_notification_check(const PollPorts& ports, const std::string& license_key,
                                               const std::string& user_type, const std::string& last_check);

// check_notifications (licenseKey, userType, lastCheck).
core::Json check_notifications(platform::AppHandle app, const std::string& license_key, const std::string& user_type,
                               const std::string& last_check);

}  // namespace handlers::notifications
