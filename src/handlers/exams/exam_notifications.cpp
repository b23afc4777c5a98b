// The exam notification commands over db/tables_exams.h and db/rows_exams.h.
#include "handlers/exams/exam_notifications.h"

#include <utility>

#include "core/json_args.h"
#include "core/logging.h"
#include "db/rows_exams.h"

namespace handlers::exams {
namespace {

constexpr std::string_view kTarget = db::kNotificationsLogTarget;

// The envelope the web interface reads. A reply with success false is still a successful Result:
// it stands for an expected outcome such as a duplicate, while a core::fail stands for a broken
// operation.
core::Json reply(bool success, const std::string& message, core::Json data = nullptr) {
    return core::Json{{"success", success}, {"message", message}, {"data", std::move(data)}};
}

// Used for both the log line and the reply, so the two cannot drift apart. Zero is an ordinary
// count: "Marked 0 notification(s) as read".
std::string marked(std::int64_t n) { return "Marked " + std::to_string(n) + " notification(s) as read"; }

// An account key in a log line: at most its last four characters.
std::string key_hint(const std::string& key) {
    // A key of four characters or fewer shows none of them, since its last four would be the whole
    // key: "ABCD1234" gives "...1234", "ABCD" gives "...".
    return key.size() > 4 ? "..." + key.substr(key.size() - 4) : "...";
}

// Logs a failure at error level and answers it.
template <class T>
core::Result<T> logged(core::Result<T> outcome) {
    // Hands the outcome back unchanged, so a store call can be wrapped in place and the caller
    // still has to test it.
    if (!outcome) core::log::error(kTarget, outcome.error());
    return outcome;
}

}  // namespace

core::Result<NotificationInput> NotificationInput::from_json(const core::Json& json) {
    // The 7 equals the number of field calls below; a new field has to change both.
    core::RecordReader reader(json, "NotificationInput", 7);
    NotificationInput out;
    reader.field("notification_type", out.notification_type)
        .field("exam_id", out.exam_id)
        .field("exam_title", out.exam_title)
        .field("submission_id", out.submission_id)
        .field("license_key", out.license_key)
        .field("user_email", out.user_email)
        .field("timestamp", out.timestamp);
    return reader.finish(std::move(out));
}

// The store answers on two levels: a failed Result means the database work broke, and a successful
// one holding an empty optional means the notice was a duplicate. The connection is taken by
// value, here and in the other commands, so it belongs to the call until it returns.
core::Result<core::Json> add_exam_notification(const std::string& notification_type, const std::string& exam_id,
                                               const std::string& exam_title,
                                               const std::optional<std::string>& submission_id,
                                               const std::string& license_key, const std::string& user_email,
                                               const std::optional<std::string>& timestamp, db::PooledConnection conn) {
    core::log::info(kTarget, "Adding exam notification: type=" + notification_type + ", exam_id=" + exam_id +
                                 ", user=" + user_email);
    // Filled by position. Most of the members are strings, so two swapped values would still
    // compile and end up in the wrong columns.
    const db::NewExamNotification notice{notification_type, exam_id,    exam_title, submission_id,
                                         license_key,       user_email, timestamp};
    auto added = db::add_exam_notification(*conn, notice);
    if (!added) {
        // Only insert errors are logged here; any other error is returned without a log line from
        // this function. The choice hangs on the beginning of the store's text, so rewording that
        // text changes what is logged.
        if (added.error().starts_with("Failed to insert")) core::log::error(kTarget, added.error());
        return core::fail(added.error());
    }
    // Tests the inner optional; the outer Result was tested above.
    if (!*added) return reply(false, std::string(db::kDuplicateNotification));
    core::log::info(kTarget, "✅ Notification added successfully");
    return reply(true, "Notification added successfully", core::Json{{"id", **added}});
}

core::Result<core::Json> get_exam_notifications(const std::string& license_key, const std::string& user_email,
                                                db::PooledConnection conn) {
    core::log::info(kTarget, "Loading notifications for user=" + user_email + ", license=" + key_hint(license_key));
    auto rows = logged(db::load_exam_notifications(*conn, license_key, user_email));
    if (!rows) return core::fail(rows.error());
    core::log::info(kTarget, "✅ Loaded " + std::to_string(rows->size()) + " notifications");
    // Answers the bare list without the reply envelope; with no rows it is an empty array, not an
    // error.
    return core::Json(*rows);
}

// Also without the envelope: the number goes out as it is, and a failure is logged and returned by
// the same expression.
core::Result<std::int64_t> get_unread_count(const std::string& license_key, const std::string& user_email,
                                            db::PooledConnection conn) {
    return logged(db::count_unread_notifications(*conn, license_key, user_email));
}

core::Result<core::Json> mark_notification_as_read(const std::string& notification_id, db::PooledConnection conn) {
    core::log::info(kTarget, "Marking notification as read: " + notification_id);
    auto changed = db::mark_notification_read(*conn, notification_id);
    // An unknown id is recognised by the store's exact text and must be tested before the general
    // branch, or it would be logged at error level and returned as a failure.
    if (!changed && changed.error() == "Notification not found") return reply(false, changed.error());
    if (!changed) {
        core::log::error(kTarget, changed.error());
        return core::fail(changed.error());
    }
    return reply(true, "Notification marked as read");
}

core::Result<core::Json> mark_exam_as_viewed(const std::string& license_key, const std::string& user_email,
                                             const std::string& exam_id,
                                             const std::optional<std::string>& submission_id,
                                             db::PooledConnection conn) {
    // An absent submission id is written as None and a present one as Some("s1"), so an empty id
    // can be told from no id in the log.
    core::log::info(kTarget, "Marking exam as viewed: exam_id=" + exam_id + ", submission_id=" +
                                 (submission_id ? "Some(\"" + *submission_id + "\")" : std::string("None")));
    // The store gets the optional submission id as it came; what comes back is the number of
    // notices changed. Zero is answered with success true as well.
    auto changed = logged(db::mark_exam_viewed(*conn, license_key, user_email, exam_id, submission_id));
    if (!changed) return core::fail(changed.error());
    core::log::info(kTarget, "✅ " + marked(*changed));
    return reply(true, marked(*changed), core::Json{{"count", *changed}});
}

core::Result<core::Json> mark_all_notifications_as_read(const std::string& license_key,
                                                        const std::string& user_email, db::PooledConnection conn) {
    core::log::info(kTarget, "Marking all notifications as read for user=" + user_email);
    // Same reply shape as mark_exam_as_viewed, but the store call is narrowed only by account key
    // and e-mail.
    auto changed = logged(db::mark_all_notifications_read(*conn, license_key, user_email));
    if (!changed) return core::fail(changed.error());
    core::log::info(kTarget, "✅ " + marked(*changed));
    return reply(true, marked(*changed), core::Json{{"count", *changed}});
}

core::Result<core::Json> clear_exam_notifications(const std::string& license_key, const std::string& user_email,
                                                  db::PooledConnection conn) {
    core::log::info(kTarget, "Clearing all notifications for user=" + user_email);
    // The count has to come from the store, as the rows are gone afterwards. An already empty list
    // gives "Cleared 0 notification(s)" and success.
    auto removed = logged(db::clear_exam_notifications(*conn, license_key, user_email));
    if (!removed) return core::fail(removed.error());
    const std::string message = "Cleared " + std::to_string(*removed) + " notification(s)";
    core::log::info(kTarget, "✅ " + message);
    return reply(true, message, core::Json{{"count", *removed}});
}

// Returns plain JSON rather than a Result, so the caller has no error branch and learns about
// trouble only from the two counts.
core::Json sync_notifications_to_db(const std::vector<NotificationInput>& notifications, db::PooledConnection conn) {
    core::log::info(kTarget, "Syncing " + std::to_string(notifications.size()) + " notifications to database");
    // Copies the base part of each input. NotificationInput adds no data of its own, so nothing is
    // lost; a member added there instead of in the base would be dropped here without notice.
    const std::vector<db::NewExamNotification> notices(notifications.begin(), notifications.end());
    // The store counts a failed insert as skipped and logs it; it never fails as a whole.
    const db::NotificationSyncCount count = db::sync_exam_notifications(*conn, notices).value_or(db::NotificationSyncCount{});
    // Built once for the log and the reply: two added and three skipped give "added=2, skipped=3"
    // in both.
    const std::string counts = "added=" + std::to_string(count.added) + ", skipped=" + std::to_string(count.skipped);
    core::log::info(kTarget, "✅ Sync complete: " + counts);
    return reply(true, "Synced notifications: " + counts, core::Json{{"added", count.added}, {"skipped", count.skipped}});
}

}  // namespace handlers::exams
