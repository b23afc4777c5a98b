// The desktop's exam notification list: the web interface adds, lists, counts, marks and clears
// notices per account key and user e-mail (db/tables_exams.h stores them, with the duplicate and
// timestamp rules). Every command logs under db::kNotificationsLogTarget.
//
//   add_exam_notification (notificationType, examId, examTitle, submissionId?, licenseKey,
//       userEmail, timestamp?) -> {success, message, data}: true / "Notification added successfully"
//       / {"id"}, or false / "Duplicate notification prevented" / null. Errors: "Error checking for
//       duplicates: <e>", "Failed to insert notification: <e>" (a type outside the four among them).
//   get_exam_notifications (licenseKey, userEmail) -> [ExamNotification], newest timestamp first.
//       Error: "Failed to load notifications: <e>".
//   get_unread_count (licenseKey, userEmail) -> a number. Error: "Failed to get unread count: <e>".
//   mark_notification_as_read (notificationId) -> true / "Notification marked as read" / null, or
//       false / "Notification not found" / null. Error: "Failed to mark notification as read: <e>".
//   mark_exam_as_viewed (licenseKey, userEmail, examId, submissionId?) and
//   mark_all_notifications_as_read (licenseKey, userEmail) -> true / "Marked <n> notification(s)
//       as read" / {"count"}. Errors: "Failed to mark exam as viewed: <e>",
//       "Failed to mark all notifications as read: <e>".
//   clear_exam_notifications (licenseKey, userEmail) -> true / "Cleared <n> notification(s)" /
//       {"count"}. Error: "Failed to clear notifications: <e>".
//   sync_notifications_to_db (notifications: [NotificationInput]) -> true / "Synced notifications:
//       added=<a>, skipped=<s>" / {"added", "skipped"}; a failed insert is logged and skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/tables_exams.h"

namespace handlers::exams {

// One notice of sync_notifications_to_db: snake_case keys, or an array of the seven values.
struct NotificationInput : db::NewExamNotification {
    static core::Result<NotificationInput> from_json(const core::Json& json);
};

core::Result<core::Json> add_exam_notification(const std::string& notification_type, const std::string& exam_id,
                                               const std::string& exam_title,
                                               const std::optional<std::string>& submission_id,
                                               const std::string& license_key, const std::string& user_email,
                                               const std::optional<std::string>& timestamp, db::PooledConnection conn);
core::Result<core::Json> get_exam_notifications(const std::string& license_key, const std::string& user_email,
                                                db::PooledConnection conn);
core::Result<std::int64_t> get_unread_count(const std::string& license_key, const std::string& user_email,
                                            db::PooledConnection conn);
core::Result<core::Json> mark_notification_as_read(const std::string& notification_id, db::PooledConnection conn);
core::Result<core::Json> mark_exam_as_viewed(const std::string& license_key, const std::string& user_email,
                                             const std::string& exam_id,
                                             const std::optional<std::string>& submission_id,
                                             db::PooledConnection conn);
core::Result<core::Json> mark_all_notifications_as_read(const std::string& license_key,
                                                        const std::string& user_email, db::PooledConnection conn);
core::Result<core::Json> clear_exam_notifications(const std::string& license_key, const std::string& user_email,
                                                  db::PooledConnection conn);
core::Json sync_notifications_to_db(const std::vector<NotificationInput>& notifications, db::PooledConnection conn);

}  // namespace handlers::exams
