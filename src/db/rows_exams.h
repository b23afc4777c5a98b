// Row records and read queries of the exams feature: local exams and their submissions, group
// memberships, the queue of operations waiting for the backend (`sync_queue`), exam notifications,
// the frozen AI usage reports of exam submissions, and the AI practicals state. The writes are in
// tables_exams.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// An exam made on this machine. Its JSON form is the snapshot a "create_exam" operation carries.
struct LocalExam {
    std::optional<std::string> id;
    std::string title;
    std::optional<std::string> description;
    std::string exam_type;
    std::optional<std::string> instructions;
    std::int32_t max_score = 100;
    std::optional<Timestamp> due_date;  // UTC
    std::optional<bool> allow_late_submission;
    std::optional<std::int32_t> late_penalty_percentage;
    std::optional<std::int32_t> time_limit;  // minutes
    std::optional<std::string> status;
    std::optional<std::string> attachments;      // JSON array text
    std::optional<std::string> assigned_groups;  // JSON array text
    std::string created_by;
    std::string license_key;
    std::optional<std::string> backend_id;
    std::optional<bool> is_synced;
    std::optional<std::string> sync_error;
    std::optional<Timestamp> created_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<LocalExam> {
    static constexpr std::string_view table = "local_exams";
    static constexpr auto fields = std::tuple{
        field("id", &LocalExam::id),
        field("title", &LocalExam::title),
        field("description", &LocalExam::description),
        field("exam_type", &LocalExam::exam_type),
        field("instructions", &LocalExam::instructions),
        field("max_score", &LocalExam::max_score),
        field("due_date", &LocalExam::due_date),
        field("allow_late_submission", &LocalExam::allow_late_submission),
        field("late_penalty_percentage", &LocalExam::late_penalty_percentage),
        field("time_limit", &LocalExam::time_limit),
        field("status", &LocalExam::status),
        field("attachments", &LocalExam::attachments),
        field("assigned_groups", &LocalExam::assigned_groups),
        field("created_by", &LocalExam::created_by),
        field("license_key", &LocalExam::license_key),
        field("backend_id", &LocalExam::backend_id),
        field("is_synced", &LocalExam::is_synced),
        field("sync_error", &LocalExam::sync_error),
        field("created_at", &LocalExam::created_at),
        field("updated_at", &LocalExam::updated_at),
    };
};

// A student's answer to a local exam. Its JSON form is the snapshot of a "submit_exam" operation.
struct LocalExamSubmission {
    std::optional<std::string> id;
    std::string exam_id;
    std::string student_email;
    std::optional<std::string> student_name;
    std::optional<std::string> submission_text;
    std::optional<std::string> attachments;  // JSON array text
    std::optional<float> score;
    std::optional<std::string> feedback;
    std::optional<std::string> status;
    std::optional<bool> is_late;
    std::optional<Timestamp> submitted_at;
    std::optional<Timestamp> graded_at;
    std::optional<std::string> graded_by;
    std::optional<std::string> backend_id;
    std::optional<bool> is_synced;
    std::optional<std::string> sync_error;
    std::optional<Timestamp> created_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<LocalExamSubmission> {
    static constexpr std::string_view table = "local_exam_submissions";
    static constexpr auto fields = std::tuple{
        field("id", &LocalExamSubmission::id),
        field("exam_id", &LocalExamSubmission::exam_id),
        field("student_email", &LocalExamSubmission::student_email),
        field("student_name", &LocalExamSubmission::student_name),
        field("submission_text", &LocalExamSubmission::submission_text),
        field("attachments", &LocalExamSubmission::attachments),
        field("score", &LocalExamSubmission::score),
        field("feedback", &LocalExamSubmission::feedback),
        field("status", &LocalExamSubmission::status),
        field("is_late", &LocalExamSubmission::is_late),
        field("submitted_at", &LocalExamSubmission::submitted_at),
        field("graded_at", &LocalExamSubmission::graded_at),
        field("graded_by", &LocalExamSubmission::graded_by),
        field("backend_id", &LocalExamSubmission::backend_id),
        field("is_synced", &LocalExamSubmission::is_synced),
        field("sync_error", &LocalExamSubmission::sync_error),
        field("created_at", &LocalExamSubmission::created_at),
        field("updated_at", &LocalExamSubmission::updated_at),
    };
};

// A student's membership of a group.
struct LocalGroupStudent {
    std::optional<std::string> id;
    std::string group_id;
    std::string student_id;
    std::string student_name;
    std::string student_email;
    std::optional<std::string> student_student_id;
    std::optional<std::string> backend_id;
    std::optional<bool> is_synced;
    std::optional<Timestamp> added_at;
};

template <>
struct RecordTraits<LocalGroupStudent> {
    static constexpr std::string_view table = "local_group_students";
    static constexpr auto fields = std::tuple{
        field("id", &LocalGroupStudent::id),
        field("group_id", &LocalGroupStudent::group_id),
        field("student_id", &LocalGroupStudent::student_id),
        field("student_name", &LocalGroupStudent::student_name),
        field("student_email", &LocalGroupStudent::student_email),
        field("student_student_id", &LocalGroupStudent::student_student_id),
        field("backend_id", &LocalGroupStudent::backend_id),
        field("is_synced", &LocalGroupStudent::is_synced),
        field("added_at", &LocalGroupStudent::added_at),
    };
};

// One queued backend operation; pending while attempts < max_attempts.
struct SyncOperation {
    std::optional<std::string> id;
    std::string operation_type;  // "create_exam", "submit_exam" or "grade_submission"
    std::string table_name;
    std::string record_id;
    std::string operation_data;  // the record's JSON snapshot
    std::string license_key;
    std::optional<std::int32_t> attempts;
    std::optional<std::int32_t> max_attempts;
    std::optional<std::string> last_error;
    std::optional<Timestamp> created_at;
    std::optional<Timestamp> scheduled_for;
};

template <>
struct RecordTraits<SyncOperation> {
    static constexpr std::string_view table = "sync_queue";
    static constexpr auto fields = std::tuple{
        field("id", &SyncOperation::id),
        field("operation_type", &SyncOperation::operation_type),
        field("table_name", &SyncOperation::table_name),
        field("record_id", &SyncOperation::record_id),
        field("operation_data", &SyncOperation::operation_data),
        field("license_key", &SyncOperation::license_key),
        field("attempts", &SyncOperation::attempts),
        field("max_attempts", &SyncOperation::max_attempts),
        field("last_error", &SyncOperation::last_error),
        field("created_at", &SyncOperation::created_at),
        field("scheduled_for", &SyncOperation::scheduled_for),
    };
};

// A notice about an exam for one user of one account.
struct ExamNotification {
    std::string id;
    std::string notification_type;  // "new_exam", "new_submission", "resubmission_required", "graded"
    std::string exam_id;
    std::string exam_title;
    std::optional<std::string> submission_id;
    std::string license_key;
    std::string user_email;
    bool is_read = false;
    Timestamp timestamp;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<ExamNotification> {
    static constexpr std::string_view table = "exam_notifications";
    static constexpr auto fields = std::tuple{
        field("id", &ExamNotification::id),
        field("notification_type", &ExamNotification::notification_type),
        field("exam_id", &ExamNotification::exam_id),
        field("exam_title", &ExamNotification::exam_title),
        field("submission_id", &ExamNotification::submission_id),
        field("license_key", &ExamNotification::license_key),
        field("user_email", &ExamNotification::user_email),
        field("is_read", &ExamNotification::is_read),
        field("timestamp", &ExamNotification::timestamp),
        field("created_at", &ExamNotification::created_at),
        field("updated_at", &ExamNotification::updated_at),
    };
};

// A frozen report of a student's AI usage in a project, saved with an exam submission.
struct ExamAiUsageReport {
    std::optional<std::string> id;
    std::string exam_id;
    std::optional<std::string> submission_id;
    std::string user_email;
    std::string license_key;
    std::string project_id;
    std::string report_data;  // JSON text
    std::optional<std::string> summary;
    Timestamp created_at;                   // local wall-clock time
    std::optional<Timestamp> submitted_at;  // local wall-clock time
};

template <>
struct RecordTraits<ExamAiUsageReport> {
    static constexpr std::string_view table = "exam_ai_usage_reports";
    static constexpr auto fields = std::tuple{
        field("id", &ExamAiUsageReport::id),
        field("exam_id", &ExamAiUsageReport::exam_id),
        field("submission_id", &ExamAiUsageReport::submission_id),
        field("user_email", &ExamAiUsageReport::user_email),
        field("license_key", &ExamAiUsageReport::license_key),
        field("project_id", &ExamAiUsageReport::project_id),
        field("report_data", &ExamAiUsageReport::report_data),
        field("summary", &ExamAiUsageReport::summary),
        field("created_at", &ExamAiUsageReport::created_at),
        field("submitted_at", &ExamAiUsageReport::submitted_at),
    };
};

// One AI practicals entry: a key and its JSON text value.
struct PracticalsStateRow {
    std::string key;
    std::string value;
};

template <>
struct RecordTraits<PracticalsStateRow> {
    static constexpr std::string_view table = "ai_practicals_state";
    static constexpr auto fields = std::tuple{field("key", &PracticalsStateRow::key), field("value", &PracticalsStateRow::value)};
};

// The JSON forms: one key per column, in column order.
void to_json(core::Json& out, const LocalExam& row);
void to_json(core::Json& out, const LocalExamSubmission& row);
void to_json(core::Json& out, const LocalGroupStudent& row);
void to_json(core::Json& out, const SyncOperation& row);
void to_json(core::Json& out, const ExamNotification& row);
void to_json(core::Json& out, const ExamAiUsageReport& row);
void to_json(core::Json& out, const PracticalsStateRow& row);

// The snapshots a queued operation carries, read back by the sync. Fail with
// "Failed to parse exam data: <cause>" / "Failed to parse submission data: <cause>".
core::Result<LocalExam> parse_local_exam(std::string_view json);
core::Result<LocalExamSubmission> parse_local_exam_submission(std::string_view json);

// ---- Exams and submissions -----------------------------------------------------------------------

// `get_local_exams` for faculty: the exams this e-mail made under the account key, newest first.
// Fails with "Failed to load faculty exams: <cause>".
core::Result<std::vector<LocalExam>> load_faculty_exams(Connection& conn, std::string_view created_by,
                                                        std::string_view license_key);
// The student's group memberships. Fails with "Failed to load student groups: <cause>".
core::Result<std::vector<LocalGroupStudent>> load_student_groups(Connection& conn, std::string_view student_email);
// The account's "published" exams. Fails with "Failed to load student exams: <cause>".
core::Result<std::vector<LocalExam>> load_published_exams(Connection& conn, std::string_view license_key);
// The exam with this id, if any.
core::Result<std::optional<LocalExam>> load_local_exam(Connection& conn, std::string_view id);
// The first submission of this student to this exam, if any.
core::Result<std::optional<LocalExamSubmission>> load_student_submission(Connection& conn, std::string_view exam_id,
                                                                         std::string_view student_email);
// `get_local_submissions_for_student`: newest first, of every account. Fails with
// "Failed to load student submissions: <cause>".
core::Result<std::vector<LocalExamSubmission>> load_student_submissions(Connection& conn,
                                                                        std::string_view student_email);
// `export_exam_results`: the exam's submissions whose status is set and not "voided", newest first.
// Fails with "Failed to load local submissions: <cause>".
core::Result<std::vector<LocalExamSubmission>> load_exam_submissions_for_export(Connection& conn,
                                                                               std::string_view exam_id);

// ---- Sync queue ----------------------------------------------------------------------------------

// The operations of every account with attempts < max_attempts (a NULL in either is not pending).
core::Result<std::int64_t> count_pending_operations(Connection& conn);
// The same, oldest first. Fails with "Failed to load sync queue: <cause>".
core::Result<std::vector<SyncOperation>> load_pending_operations(Connection& conn);

// ---- Notifications -------------------------------------------------------------------------------

// `get_exam_notifications`: newest timestamp first. Fails with "Failed to load notifications: <cause>".
core::Result<std::vector<ExamNotification>> load_exam_notifications(Connection& conn, std::string_view license_key,
                                                                    std::string_view user_email);
// `get_unread_count`. Fails with "Failed to get unread count: <cause>".
core::Result<std::int64_t> count_unread_notifications(Connection& conn, std::string_view license_key,
                                                      std::string_view user_email);

// ---- Exam AI usage reports -----------------------------------------------------------------------

// `get_exam_ai_usage_report`. Fails with "Report not found" or "Failed to get exam report: <cause>".
core::Result<ExamAiUsageReport> load_exam_ai_usage_report(Connection& conn, std::string_view report_id);

// ---- AI practicals -------------------------------------------------------------------------------

// `ai_practicals_load`: the account's entries ("" without an account). Fails with
// "Failed to load AI Practicals state: <cause>".
core::Result<std::vector<PracticalsStateRow>> load_practicals_state(Connection& conn, std::string_view license_key);

}  // namespace db
