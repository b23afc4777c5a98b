// Writes to the exam tables and the sequences the exam commands and the background sync run on
// them, each with its statement order and error texts. Creating an exam and submitting an answer
// write their row and its queued backend operation in one transaction; every sequence that reads
// before it writes runs in an immediate transaction. Records and reads are in rows_exams.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_exams.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Local exams and submissions -----------------------------------------------------------------

// The creator address `create_local_exam` writes when the signed-in user's e-mail is not known;
// the faculty listing selects on this column.
inline constexpr std::string_view kLocalExamCreator = "faculty@local.dozezaviv";

// The arguments of `create_local_exam`.
struct NewLocalExam {
    std::string title{};
    std::optional<std::string> description{};
    std::string exam_type{};
    std::optional<std::string> instructions{};
    std::int32_t max_score = 100;
    std::optional<std::string> due_date{};  // RFC 3339 with an offset
    bool allow_late_submission = true;
    std::int32_t late_penalty_percentage = 10;
    std::optional<std::int32_t> time_limit{};
    std::vector<std::string> assigned_groups{};
    std::vector<std::string> attachments{};
    // The creating user's e-mail; empty stands for kLocalExamCreator.
    std::string created_by{};
};

// An RFC 3339 date and time ("2026-05-01T10:00:00+02:00", "...Z", a fraction allowed, "T", "t"
// or a blank between) as UTC; nothing when the text is not one.
std::optional<Timestamp> parse_rfc3339_utc(std::string_view text);

// `create_local_exam`, in one transaction: inserts the exam (a new id, status "draft", unsynced,
// created and updated `now` in UTC; a due date that does not parse is left out; empty lists are
// NULL, not "[]") and queues its "create_exam" operation with the exam's JSON snapshot. Answers
// the exam. Fails with "Failed to create local exam: <cause>" or "Failed to add to sync queue:
// <cause>" and then writes nothing.
core::Result<LocalExam> create_local_exam(Connection& conn, const NewLocalExam& exam, std::string_view license_key,
                                          Timestamp now = utc_now());

// The arguments of `submit_local_exam`.
struct NewSubmission {
    std::string exam_id{};
    std::string student_email{};
    std::optional<std::string> submission_text{};
    std::vector<std::string> attachments{};
};

// `submit_local_exam`, in one immediate transaction: reads the exam and the student's earlier
// submission; late when the exam has a due date before `now` (UTC; never refused for it);
// overwrites the earlier row in place (its id and created_at stay, attachments NULL when none) or
// inserts a new one ("Student Name", "submitted"); then queues a "submit_exam" operation with the
// submission's JSON snapshot. Answers the submission. Fails with "Exam not found: <cause>",
// "Failed to check existing submission: ", "Failed to create submission: ",
// "Failed to update submission: " or "Failed to add to sync queue: " followed by the cause, and
// then writes nothing.
core::Result<LocalExamSubmission> submit_local_exam(Connection& conn, const NewSubmission& submission,
                                                    std::string_view license_key, Timestamp now = utc_now());

// After the backend created the exam / accepted the answer: backend_id, is_synced 1, sync_error
// NULL. Fail with "Failed to update local exam: <cause>" / "Failed to update local submission: <cause>".
core::Result<std::int64_t> mark_exam_synced(Connection& conn, std::string_view exam_id, std::string_view backend_id);
core::Result<std::int64_t> mark_submission_synced(Connection& conn, std::string_view submission_id,
                                                  std::string_view backend_id);

// ---- Sync queue ----------------------------------------------------------------------------------

// After a failed attempt: attempts = the operation's attempts (0 when NULL) + 1, last_error the
// failure. Fails with "Failed to update sync queue: <cause>".
core::Result<std::int64_t> record_sync_failure(Connection& conn, const SyncOperation& operation,
                                               std::string_view failure);
// Parks an operation for good: attempts = max_attempts (3 when NULL), last_error the failure, so it
// is never counted, selected or sent again. Fails with "Failed to update sync queue: <cause>".
core::Result<std::int64_t> park_sync_operation(Connection& conn, const SyncOperation& operation,
                                               std::string_view failure);
// After a successful attempt. Fails with "Failed to remove synced operation: <cause>".
core::Result<std::int64_t> remove_sync_operation(Connection& conn, std::string_view operation_id);

// ---- Notifications -------------------------------------------------------------------------------

// A notice as `add_exam_notification` and `sync_notifications_to_db` receive it.
struct NewExamNotification {
    std::string notification_type{};
    std::string exam_id{};
    std::string exam_title{};
    std::optional<std::string> submission_id{};
    std::string license_key{};
    std::string user_email{};
    std::optional<std::string> timestamp{};  // "YYYY-MM-DDTHH:MM:SS[.f]Z" or "YYYY-MM-DDTHH:MM:SS", taken as UTC
};

// The log target of the notification commands (and of the sync's failed inserts).
inline constexpr std::string_view kNotificationsLogTarget = "DozezaViv::handlers::exam_notifications";

// The answer of `add_exam_notification` when the notice is stored already.
inline constexpr std::string_view kDuplicateNotification = "Duplicate notification prevented";

// The notice's time: its timestamp when it has one of the two forms, else `now`.
Timestamp notification_time(const std::optional<std::string>& timestamp, Timestamp now);

// The number of stored notices with the same exam, type, account key, user and submission id
// (NULL matching an absent one).
core::Result<std::int64_t> count_matching_notifications(Connection& conn, const NewExamNotification& notice);

// `add_exam_notification`, in one immediate transaction: unless the same notice is stored, inserts
// it unread under a new id and answers the id; a duplicate answers nothing. Fails with
// "Error checking for duplicates: <cause>" or "Failed to insert notification: <cause>" (a type
// outside the four fails on the table's CHECK).
core::Result<std::optional<std::string>> add_exam_notification(Connection& conn, const NewExamNotification& notice,
                                                               Timestamp now = utc_now());

struct NotificationSyncCount {
    std::int64_t added = 0;
    std::int64_t skipped = 0;
};
// `sync_notifications_to_db`: each notice in turn as above, a failed duplicate check counting as
// none; a failed insert is logged as "Failed to insert notification during sync: <cause>", counted
// as skipped, and the loop goes on. Never fails.
core::Result<NotificationSyncCount> sync_exam_notifications(Connection& conn,
                                                            const std::vector<NewExamNotification>& notices,
                                                            Timestamp now = utc_now());

// The mark-as-read statements: is_read 1, updated_at `now` (UTC). Answer the rows changed.
// `mark_notification_as_read`: "Notification not found" when no row has the id, or
// "Failed to mark notification as read: <cause>".
core::Result<std::int64_t> mark_notification_read(Connection& conn, std::string_view id, Timestamp now = utc_now());
// `mark_exam_as_viewed`: the user's notices of the exam, or of the exam and submission. Fails with
// "Failed to mark exam as viewed: <cause>".
core::Result<std::int64_t> mark_exam_viewed(Connection& conn, std::string_view license_key, std::string_view user_email,
                                            std::string_view exam_id, const std::optional<std::string>& submission_id,
                                            Timestamp now = utc_now());
// `mark_all_notifications_as_read`: the user's unread notices. Fails with
// "Failed to mark all notifications as read: <cause>".
core::Result<std::int64_t> mark_all_notifications_read(Connection& conn, std::string_view license_key,
                                                       std::string_view user_email, Timestamp now = utc_now());
// `clear_exam_notifications`: deletes the user's notices. Fails with "Failed to clear notifications: <cause>".
core::Result<std::int64_t> clear_exam_notifications(Connection& conn, std::string_view license_key,
                                                    std::string_view user_email);

// ---- Exam AI usage reports -----------------------------------------------------------------------

// The totals the report's summary line states.
struct AiUsageTotals {
    std::int64_t total_interactions = 0;
    std::int64_t text_generation = 0;
    std::int64_t vision = 0;
    std::int64_t image_generation = 0;
    std::int64_t total_tokens = 0;
    double total_cost = 0.0;
};
// "AI Usage Summary: <n> total interactions | Text Generation: <n> | Vision: <n> | Image
// Generation: <n> | Total Tokens: <n> | Estimated Cost: $<cost with four decimals>"
std::string ai_usage_summary_line(const AiUsageTotals& totals);

// A report as `save_exam_ai_usage_report` stores it.
struct NewExamAiUsageReport {
    std::string exam_id{};
    std::optional<std::string> submission_id{};
    std::string user_email{};
    std::string license_key{};
    std::string project_id{};
    std::string report_data{};  // JSON text
    std::optional<std::string> summary{};
};
// Inserts the report under a new id, created_at and submitted_at `now` (local wall clock).
// Answers the id; a failure answers the store's message.
core::Result<std::string> insert_exam_ai_usage_report(Connection& conn, const NewExamAiUsageReport& report,
                                                      Timestamp now = local_now());

// ---- AI practicals -------------------------------------------------------------------------------

// `ai_practicals_set`: stores the value under the account key ("" without an account) and key,
// replacing an earlier value. A key that is blank once trimmed fails with "key is required" and
// writes nothing; a store failure gives "Failed to save AI Practicals state: <cause>".
core::Result<void> set_practicals_state(Connection& conn, std::string_view license_key, std::string_view key,
                                        std::string_view value);
// `ai_practicals_set_many`, in one transaction: blank keys skipped, the others saved in order; the
// first failure keeps none of them ("Failed to save AI Practicals state: <cause>").
core::Result<void> set_practicals_state_entries(Connection& conn, std::string_view license_key,
                                                const std::vector<PracticalsStateRow>& entries);
// `ai_practicals_remove`: a missing key is no error. Fails with "Failed to remove AI Practicals state: <cause>".
core::Result<std::int64_t> remove_practicals_state(Connection& conn, std::string_view license_key, std::string_view key);

}  // namespace db
