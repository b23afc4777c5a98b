// The backend notification poll (see notification_poll.h).
#include "handlers/notifications/notification_poll.h"

#include <cstddef>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"

namespace handlers::notifications {

using namespace std::chrono;

namespace {

constexpr std::string_view kAppId = "app.duzive.Product";

struct Submission {
    std::string id;
    std::string exam_id;
    std::optional<std::string> exam_title, submitted_at, updated_at, graded_at, status;
    std::optional<bool> is_resubmission, resubmission_requested;

    std::string exam_name() const { return exam_title.value_or("Exam"); }
};

constexpr auto json_fields(core::RecordTag<Submission>) {
    using S = Submission;
    return core::json_table("Submission", core::json_field("id", &S::id), core::json_field("exam_id", &S::exam_id),
                            core::json_field("exam_title", &S::exam_title), core::json_field("submitted_at", &S::submitted_at),
                            core::json_field("updated_at", &S::updated_at), core::json_field("graded_at", &S::graded_at),
                            core::json_field("status", &S::status), core::json_field("is_resubmission", &S::is_resubmission),
                            core::json_field("resubmission_requested", &S::resubmission_requested));
}

struct Exam {
    std::string id;
    std::string title;
    std::optional<std::string> published_at;
};

constexpr auto json_fields(core::RecordTag<Exam>) {
    return core::json_table("Exam", core::json_field("id", &Exam::id), core::json_field("title", &Exam::title),
                            core::json_field("published_at", &Exam::published_at));
}

struct P2PRoom {
    std::string id, name, status, created_at;
};

constexpr auto json_fields(core::RecordTag<P2PRoom>) {
    return core::json_table("P2PRoom", core::json_field("id", &P2PRoom::id), core::json_field("name", &P2PRoom::name),
                            core::json_field("status", &P2PRoom::status),
                            core::json_field("created_at", &P2PRoom::created_at));
}

// The backend's ApiSuccessResponse envelope around a list of T; also the array of its members'
// values, where the trailing ones may be left out.
template <class T>
struct Envelope {
    bool success = false;
    std::optional<std::vector<T>> data;
    std::optional<std::string> message;
};

template <class T>
constexpr auto json_fields(core::RecordTag<Envelope<T>>) {
    using E = Envelope<T>;
    return core::json_table("ApiSuccessResponse", core::RecordForm{.array_form = true},
                            core::json_field("success", &E::success), core::json_field("data", &E::data),
                            core::json_field("message", &E::message));
}

// Cuts the envelope's list (its "data", or the second member of the array form) to its first
// kMaxFindingsPerList entries before they are read as records.
void cap_list(core::Json& envelope) {
    core::Json* list = nullptr;
    if (envelope.is_object()) {
        const auto found = envelope.find("data");
        if (found != envelope.end()) list = &*found;
    } else if (envelope.is_array() && envelope.size() > 1) {
        list = &envelope[1];
    }
    if (list == nullptr || !list->is_array() || list->size() <= kMaxFindingsPerList) return;
    list->erase(list->begin() + static_cast<std::ptrdiff_t>(kMaxFindingsPerList), list->end());
}

// The list in an envelope; nothing when the body is unreadable or carries no list.
template <class T>
std::vector<T> envelope_list(const std::optional<std::string>& body) {
    if (!body) return {};
    core::Result<core::Json> json = core::parse_json_strict(*body);
    if (!json) return {};
    constexpr std::size_t kMembers = 3;
    if (json->is_array() && !json->empty()) {
        while (json->size() < kMembers) json->push_back(nullptr);
    }
    cap_list(*json);
    core::Result<Envelope<T>> envelope = core::read_record<Envelope<T>>(*json);
    if (!envelope || !envelope->data) return {};
    return std::move(*envelope->data);
}

}  // namespace

BackendGet http_backend_get(api::BackendClient client) {
    return [client = std::move(client)](std::string_view path, const QueryParams& query) -> std::optional<std::string> {
        if (client.base_url().empty()) return std::nullopt;
        api::BackendRequest request;
        request.path = std::string(path);
        request.query = query;
        request.max_body_bytes = std::size_t{16} * 1024 * 1024;
        const net::HttpResult<net::Response> reply = client.send(request);
        if (!reply) return std::nullopt;  // not sent, timed out, or the body failed: skipped
        return reply->body;
    };
}

constexpr auto json_fields(core::RecordTag<NotificationCheckResult>) {
    return core::json_table("NotificationCheckResult",
                            core::json_field("notifications_count", &NotificationCheckResult::notifications_count),
                            core::json_field("last_check", &NotificationCheckResult::last_check));
}

core::Json NotificationCheckResult::to_json() const { return core::write_record(*this); }

std::string summary_body(std::size_t more) { return fmt::format("…and {} more", more); }

NotificationCheckResult run_notification_check(const PollPorts& ports, const std::string& license_key,
                                               const std::string& user_type, const std::string& last_check) {
    NotificationCheckResult result;
    result.last_check = core::format_rfc3339_utc(ports.now(), false);
    // The first few findings are posted as they are met, with one sound for the whole check; the
    // rest are only counted, for the summary at the end.
    std::size_t posted = 0;
    std::size_t unposted = 0;
    auto found = [&](const std::string& title, const std::string& body, const std::string& sound) {
        if (posted == kPostedFindings) {
            ++unposted;
            return;
        }
        ports.notify(SystemNotification{std::string(kAppId), title, body, {}});
        if (posted == 0) ports.play_sound(sound);
        ++posted;
    };
    const QueryParams since = {{"license_key", license_key}, {"since", last_check}};

    if (user_type == "institution_faculty") {
        for (const Submission& s : envelope_list<Submission>(ports.get("/api/submissions/recent", since))) {
            ++result.notifications_count;
            found("New Submission",
                  (s.is_resubmission.value_or(false) ? "Student resubmitted: " : "New submission for: ") + s.exam_name(),
                  "notification.mp3");
        }
    } else if (user_type == "institution_student") {
        for (const Exam& e : envelope_list<Exam>(ports.get("/api/exams/published/new", since))) {
            ++result.notifications_count;
            found("New Exam Available", "New exam assigned: " + e.title, "notification.mp3");
        }
        for (const Submission& s : envelope_list<Submission>(ports.get("/api/submissions/my-updates", since))) {
            ++result.notifications_count;
            if (s.resubmission_requested.value_or(false)) {
                found("Resubmission Requested", "Please resubmit: " + s.exam_name(), "notification.mp3");
            } else if (s.status == "graded") {
                found("Exam Graded", "Your grade is ready for: " + s.exam_name(), "notification.mp3");
            }
        }
    }

    const core::Result<core::SysTime> checked = core::parse_rfc3339(last_check);
    for (const P2PRoom& room : envelope_list<P2PRoom>(ports.get("/api/p2p/rooms", {{"license_key", license_key}}))) {
        if (room.status != "active" || !checked) continue;
        const core::Result<core::SysTime> created = core::parse_rfc3339(room.created_at);
        if (!created || *created <= *checked) continue;
        ++result.notifications_count;
        found("Meeting Started", "Meeting started: " + room.name, "calling.mp3");
    }

    if (unposted > 0) {
        ports.notify(SystemNotification{std::string(kAppId), std::string(kSummaryTitle), summary_body(unposted), {}});
    }
    if (result.notifications_count > 0) {
        core::print_line(fmt::format("🔔 [NOTIFICATIONS] Found {} new notification(s)", result.notifications_count));
    }
    return result;
}

core::Json check_notifications(platform::AppHandle app, const std::string& license_key, const std::string& user_type,
                               const std::string& last_check) {
    const NotificationPorts& ports = notification_ports();
    PollPorts poll{
        http_backend_get(api::BackendClient()),
        [&ports](const SystemNotification& n) {
            if (ports.show) (void)ports.show(n);  // a refused notification is ignored
        },
        [&ports, app](const std::string& sound) {
            if (ports.play_resource_sound) ports.play_resource_sound(app, sound);
        },
        [] { return time_point_cast<nanoseconds>(system_clock::now()); },
    };
    return run_notification_check(poll, license_key, user_type, last_check).to_json();
}

}  // namespace handlers::notifications
