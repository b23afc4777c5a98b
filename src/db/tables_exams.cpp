// Write statements and sequences of local exams, the sync queue, exam notifications, exam AI usage
// reports and the AI practicals state.
#include "db/tables_exams.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/query.h"

namespace db {
namespace {

constexpr std::int32_t kMaxSyncAttempts = 3;
constexpr std::size_t kMaxFractionDigits = 9;

Column notices_column(const char* name) { return Column{"exam_notifications", name}; }
Column queue_column(const char* name) { return Column{"sync_queue", name}; }

bool digits_at(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    return true;
}

int number_at(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// "YYYY-MM-DD" + `separator` + "HH:MM:SS": the 19 characters both notice and RFC 3339 forms open with.
bool date_time_at_start(std::string_view text, bool any_rfc_separator) {
    if (!digits_at(text, 0, 4) || text.size() < 19 || text[4] != '-' || !digits_at(text, 5, 2) || text[7] != '-' ||
        !digits_at(text, 8, 2) || !digits_at(text, 11, 2) || text[13] != ':' || !digits_at(text, 14, 2) ||
        text[16] != ':' || !digits_at(text, 17, 2)) {
        return false;
    }
    const char separator = text[10];
    return separator == 'T' || (any_rfc_separator && (separator == 't' || separator == ' '));
}

// The length of a ".digits" fraction at `at` (0 when there is none); nothing when malformed.
std::optional<std::size_t> fraction_at(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '.') return 0;
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    if (end == at + 1) return std::nullopt;
    return end - at;
}

// Parses the date, time and fraction (cut to nine digits) as a wall-clock time.
std::optional<Timestamp> wall_clock(std::string_view text, std::size_t fraction_length) {
    std::string normalised(text.substr(0, 19));
    normalised[10] = ' ';
    if (fraction_length > 0) normalised += text.substr(19, std::min(fraction_length, kMaxFractionDigits + 1));
    auto parsed = parse_timestamp(normalised);
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<std::string> json_array_text(const std::vector<std::string>& items) {
    if (items.empty()) return std::nullopt;
    core::Json array = core::Json::array();
    for (const auto& item : items) array.push_back(item);
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class R>
std::string snapshot_of(const R& record) {
    const core::Json json = record;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Queues one backend operation for a row, with the row's snapshot.
core::Result<void> queue_operation(Connection& conn, std::string_view type, std::string_view table,
                                   std::string_view record_id, std::string data, std::string_view license_key,
                                   Timestamp now) {
    SyncOperation row;
    row.id = core::uuid_v4();
    row.operation_type = std::string(type);
    row.table_name = std::string(table);
    row.record_id = std::string(record_id);
    row.operation_data = std::move(data);
    row.license_key = std::string(license_key);
    row.attempts = 0;
    row.max_attempts = kMaxSyncAttempts;
    row.created_at = now;
    row.scheduled_for = now;
    if (auto inserted = execute(conn, insert_record(row)); !inserted) {
        return core::fail("Failed to add to sync queue: " + inserted.error());
    }
    return {};
}

Predicate account_and_user(std::string_view license_key, std::string_view user_email) {
    return both(eq(notices_column("license_key"), to_value(license_key)),
                eq(notices_column("user_email"), to_value(user_email)));
}

Update mark_read(Timestamp now) {
    Update statement{"exam_notifications"};
    statement.set("is_read", to_value(true)).set("updated_at", to_value(now));
    return statement;
}

core::Result<std::int64_t> with_prefix(core::Result<std::int64_t> ran, std::string_view prefix) {
    if (!ran) return core::fail(std::string(prefix) + ran.error());
    return ran;
}

// Inserts the notice unless it is stored already; answers its id, or nothing for a duplicate. A
// failed duplicate check fails with its cause unless `check_failure_counts_as_none`.
core::Result<std::optional<std::string>> insert_unless_duplicate(Connection& conn, const NewExamNotification& notice,
                                                                 Timestamp now, bool check_failure_counts_as_none,
                                                                 std::string_view insert_prefix) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(std::string(insert_prefix) + transaction.error());
    auto matching = count_matching_notifications(conn, notice);
    if (!matching && !check_failure_counts_as_none) {
        return core::fail("Error checking for duplicates: " + matching.error());
    }
    if (matching && *matching > 0) return std::optional<std::string>();

    std::string id = core::uuid_v4();
    Insert statement{"exam_notifications"};
    statement.value("id", to_value(id))
        .value("notification_type", to_value(notice.notification_type))
        .value("exam_id", to_value(notice.exam_id))
        .value("exam_title", to_value(notice.exam_title))
        .value_if_present("submission_id", notice.submission_id)
        .value("license_key", to_value(notice.license_key))
        .value("user_email", to_value(notice.user_email))
        .value("is_read", to_value(false))
        .value("timestamp", to_value(notification_time(notice.timestamp, now)));
    if (auto inserted = execute(conn, statement); !inserted) {
        return core::fail(std::string(insert_prefix) + inserted.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail(std::string(insert_prefix) + committed.error());
    }
    return std::optional<std::string>(std::move(id));
}

core::Result<void> save_practicals_entry(Connection& conn, std::string_view license_key, std::string_view key,
                                         std::string_view value) {
    static constexpr std::string_view kSql =
        "INSERT INTO ai_practicals_state (license_key, key, value, updated_at) VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP) "
        "ON CONFLICT(license_key, key) DO UPDATE SET value = excluded.value, updated_at = CURRENT_TIMESTAMP";
    if (auto saved = conn.execute(kSql, {to_value(license_key), to_value(key), to_value(value)}); !saved) {
        return core::fail("Failed to save AI Practicals state: " + saved.error());
    }
    return {};
}

bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// ---- Local exams and submissions -----------------------------------------------------------------

std::optional<Timestamp> parse_rfc3339_utc(std::string_view text) {
    if (!date_time_at_start(text, true)) return std::nullopt;
    const auto fraction = fraction_at(text, 19);
    if (!fraction) return std::nullopt;
    const std::size_t zone_at = 19 + *fraction;
    const std::string_view zone = text.substr(std::min(zone_at, text.size()));
    std::chrono::minutes offset{0};
    if (zone == "Z" || zone == "z") {
        offset = std::chrono::minutes(0);
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) && zone[3] == ':' &&
               digits_at(zone, 4, 2)) {
        const int hours = number_at(zone, 1, 2);
        const int minutes = number_at(zone, 4, 2);
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = std::chrono::minutes(hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    auto local = wall_clock(text, *fraction);
    if (!local) return std::nullopt;
    return Timestamp{local->time - offset};
}

core::Result<LocalExam> create_local_exam(Connection& conn, const NewLocalExam& exam, std::string_view license_key,
                                          Timestamp now) {
    LocalExam row;
    row.id = core::uuid_v4();
    row.title = exam.title;
    row.description = exam.description;
    row.exam_type = exam.exam_type;
    row.instructions = exam.instructions;
    row.max_score = exam.max_score;
    if (exam.due_date) row.due_date = parse_rfc3339_utc(*exam.due_date);
    row.allow_late_submission = exam.allow_late_submission;
    row.late_penalty_percentage = exam.late_penalty_percentage;
    row.time_limit = exam.time_limit;
    row.status = "draft";
    row.attachments = json_array_text(exam.attachments);
    row.assigned_groups = json_array_text(exam.assigned_groups);
    row.created_by = exam.created_by.empty() ? std::string(kLocalExamCreator) : exam.created_by;
    row.license_key = std::string(license_key);
    row.is_synced = false;
    row.created_at = now;
    row.updated_at = now;

    // The exam and its queued operation stand or fall together: no exam is left unsynced and unqueued.
    auto transaction = Transaction::begin_deferred(conn);
    if (!transaction) return core::fail("Failed to create local exam: " + transaction.error());
    if (auto inserted = execute(conn, insert_record(row)); !inserted) {
        return core::fail("Failed to create local exam: " + inserted.error());
    }
    if (auto queued = queue_operation(conn, "create_exam", "local_exams", *row.id, snapshot_of(row), license_key, now);
        !queued) {
        return core::fail(queued.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Failed to create local exam: " + committed.error());
    }
    return row;
}

core::Result<LocalExamSubmission> submit_local_exam(Connection& conn, const NewSubmission& submission,
                                                    std::string_view license_key, Timestamp now) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Failed to create submission: " + transaction.error());
    auto exam = load_local_exam(conn, submission.exam_id);
    if (!exam) return core::fail("Exam not found: " + exam.error());
    if (!*exam) return core::fail("Exam not found: " + std::string(kRecordNotFound));
    auto existing = load_student_submission(conn, submission.exam_id, submission.student_email);
    if (!existing) return core::fail("Failed to check existing submission: " + existing.error());

    const bool late = (*exam)->due_date && now > *(*exam)->due_date;
    const auto attachments = json_array_text(submission.attachments);
    LocalExamSubmission row;
    if (*existing) {
        row = **existing;
        row.submission_text = submission.submission_text;
        row.attachments = attachments;
        row.status = "submitted";
        row.is_late = late;
        row.submitted_at = now;
        row.updated_at = now;
        row.is_synced = false;
        Update statement{"local_exam_submissions"};
        statement.set("submission_text", to_value(row.submission_text))
            .set("attachments", to_value(row.attachments))
            .set("status", to_value(row.status))
            .set("is_late", to_value(row.is_late))
            .set("submitted_at", to_value(row.submitted_at))
            .set("updated_at", to_value(row.updated_at))
            .set("is_synced", to_value(row.is_synced))
            .filter(eq(Column{"local_exam_submissions", "id"}, to_value(row.id)));
        if (auto updated = execute(conn, statement); !updated) {
            return core::fail("Failed to update submission: " + updated.error());
        }
    } else {
        row.id = core::uuid_v4();
        row.exam_id = submission.exam_id;
        row.student_email = submission.student_email;
        row.student_name = "Student Name";
        row.submission_text = submission.submission_text;
        row.attachments = attachments;
        row.status = "submitted";
        row.is_late = late;
        row.submitted_at = now;
        row.is_synced = false;
        row.created_at = now;
        row.updated_at = now;
        if (auto inserted = execute(conn, insert_record(row)); !inserted) {
            return core::fail("Failed to create submission: " + inserted.error());
        }
    }
    if (auto queued = queue_operation(conn, "submit_exam", "local_exam_submissions", row.id.value_or(""),
                                      snapshot_of(row), license_key, now);
        !queued) {
        return core::fail(queued.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Failed to create submission: " + committed.error());
    }
    return row;
}

core::Result<std::int64_t> mark_exam_synced(Connection& conn, std::string_view exam_id, std::string_view backend_id) {
    Update statement{"local_exams"};
    statement.set("backend_id", to_value(backend_id))
        .set("is_synced", to_value(true))
        .set("sync_error", Value(nullptr))
        .filter(eq(Column{"local_exams", "id"}, to_value(exam_id)));
    return with_prefix(execute(conn, statement), "Failed to update local exam: ");
}

core::Result<std::int64_t> mark_submission_synced(Connection& conn, std::string_view submission_id,
                                                  std::string_view backend_id) {
    Update statement{"local_exam_submissions"};
    statement.set("backend_id", to_value(backend_id))
        .set("is_synced", to_value(true))
        .set("sync_error", Value(nullptr))
        .filter(eq(Column{"local_exam_submissions", "id"}, to_value(submission_id)));
    return with_prefix(execute(conn, statement), "Failed to update local submission: ");
}

// ---- Sync queue ----------------------------------------------------------------------------------

core::Result<std::int64_t> record_sync_failure(Connection& conn, const SyncOperation& operation,
                                               std::string_view failure) {
    const std::int32_t attempts = operation.attempts.value_or(0);
    Update statement{"sync_queue"};
    statement.set("attempts", to_value(attempts < INT32_MAX ? attempts + 1 : attempts))
        .set("last_error", to_value(failure))
        .filter(eq(queue_column("id"), to_value(operation.id)));
    return with_prefix(execute(conn, statement), "Failed to update sync queue: ");
}

core::Result<std::int64_t> park_sync_operation(Connection& conn, const SyncOperation& operation,
                                               std::string_view failure) {
    Update statement{"sync_queue"};
    statement.set("attempts", to_value(operation.max_attempts.value_or(3)))
        .set("last_error", to_value(failure))
        .filter(eq(queue_column("id"), to_value(operation.id)));
    return with_prefix(execute(conn, statement), "Failed to update sync queue: ");
}

core::Result<std::int64_t> remove_sync_operation(Connection& conn, std::string_view operation_id) {
    return with_prefix(execute(conn, Delete("sync_queue").filter(eq(queue_column("id"), to_value(operation_id)))),
                       "Failed to remove synced operation: ");
}

// ---- Notifications -------------------------------------------------------------------------------

Timestamp notification_time(const std::optional<std::string>& timestamp, Timestamp now) {
    if (!timestamp) return now;
    const std::string_view text = *timestamp;
    if (!date_time_at_start(text, false)) return now;
    if (text.size() == 19) return wall_clock(text, 0).value_or(now);
    const auto fraction = fraction_at(text, 19);
    if (!fraction || *fraction > kMaxFractionDigits + 1 || text.size() != 19 + *fraction + 1 || text.back() != 'Z') {
        return now;
    }
    return wall_clock(text, *fraction).value_or(now);
}

core::Result<std::int64_t> count_matching_notifications(Connection& conn, const NewExamNotification& notice) {
    Select query{"exam_notifications"};
    query.filter(eq(notices_column("exam_id"), to_value(notice.exam_id)))
        .filter(eq(notices_column("notification_type"), to_value(notice.notification_type)))
        .filter(eq(notices_column("license_key"), to_value(notice.license_key)))
        .filter(eq(notices_column("user_email"), to_value(notice.user_email)))
        .filter(notice.submission_id ? eq(notices_column("submission_id"), to_value(*notice.submission_id))
                                     : is_null(notices_column("submission_id")));
    return count(conn, query);
}

core::Result<std::optional<std::string>> add_exam_notification(Connection& conn, const NewExamNotification& notice,
                                                               Timestamp now) {
    return insert_unless_duplicate(conn, notice, now, false, "Failed to insert notification: ");
}

core::Result<NotificationSyncCount> sync_exam_notifications(Connection& conn,
                                                            const std::vector<NewExamNotification>& notices,
                                                            Timestamp now) {
    NotificationSyncCount result;
    for (const auto& notice : notices) {
        auto added = insert_unless_duplicate(conn, notice, now, true, "Failed to insert notification during sync: ");
        if (!added) {
            core::log::error(kNotificationsLogTarget, added.error());
            ++result.skipped;
            continue;
        }
        ++(*added ? result.added : result.skipped);
    }
    return result;
}

core::Result<std::int64_t> mark_notification_read(Connection& conn, std::string_view id, Timestamp now) {
    auto changed = with_prefix(execute(conn, mark_read(now).filter(eq(notices_column("id"), to_value(id)))),
                               "Failed to mark notification as read: ");
    if (changed && *changed == 0) return core::fail("Notification not found");
    return changed;
}

core::Result<std::int64_t> mark_exam_viewed(Connection& conn, std::string_view license_key, std::string_view user_email,
                                            std::string_view exam_id, const std::optional<std::string>& submission_id,
                                            Timestamp now) {
    Update statement = mark_read(now);
    Predicate filter =
        both(account_and_user(license_key, user_email), eq(notices_column("exam_id"), to_value(exam_id)));
    if (submission_id) filter = both(filter, eq(notices_column("submission_id"), to_value(*submission_id)));
    return with_prefix(execute(conn, statement.filter(filter)), "Failed to mark exam as viewed: ");
}

core::Result<std::int64_t> mark_all_notifications_read(Connection& conn, std::string_view license_key,
                                                       std::string_view user_email, Timestamp now) {
    Update statement = mark_read(now);
    statement.filter(both(account_and_user(license_key, user_email), eq(notices_column("is_read"), to_value(false))));
    return with_prefix(execute(conn, statement), "Failed to mark all notifications as read: ");
}

core::Result<std::int64_t> clear_exam_notifications(Connection& conn, std::string_view license_key,
                                                    std::string_view user_email) {
    return with_prefix(execute(conn, Delete("exam_notifications").filter(account_and_user(license_key, user_email))),
                       "Failed to clear notifications: ");
}

// ---- Exam AI usage reports -----------------------------------------------------------------------

std::string ai_usage_summary_line(const AiUsageTotals& totals) {
    return fmt::format(
        "AI Usage Summary: {} total interactions | Text Generation: {} | Vision: {} | Image Generation: {} | "
        "Total Tokens: {} | Estimated Cost: ${:.4f}",
        totals.total_interactions, totals.text_generation, totals.vision, totals.image_generation, totals.total_tokens,
        totals.total_cost);
}

core::Result<std::string> insert_exam_ai_usage_report(Connection& conn, const NewExamAiUsageReport& report,
                                                      Timestamp now) {
    ExamAiUsageReport row;
    row.id = core::uuid_v4();
    row.exam_id = report.exam_id;
    row.submission_id = report.submission_id;
    row.user_email = report.user_email;
    row.license_key = report.license_key;
    row.project_id = report.project_id;
    row.report_data = report.report_data;
    row.summary = report.summary;
    row.created_at = now;
    row.submitted_at = now;
    if (auto inserted = execute(conn, insert_record(row)); !inserted) return core::fail(inserted.error());
    return *row.id;
}

// ---- AI practicals -------------------------------------------------------------------------------

core::Result<void> set_practicals_state(Connection& conn, std::string_view license_key, std::string_view key,
                                        std::string_view value) {
    if (is_blank(key)) return core::fail("key is required");
    return save_practicals_entry(conn, license_key, key, value);
}

core::Result<void> set_practicals_state_entries(Connection& conn, std::string_view license_key,
                                                const std::vector<PracticalsStateRow>& entries) {
    auto transaction = Transaction::begin_deferred(conn);
    if (!transaction) return core::fail("Failed to save AI Practicals state: " + transaction.error());
    for (const auto& entry : entries) {
        if (is_blank(entry.key)) continue;
        if (auto saved = save_practicals_entry(conn, license_key, entry.key, entry.value); !saved) return saved;
    }
    if (auto committed = transaction->commit(); !committed) {
        return core::fail("Failed to save AI Practicals state: " + committed.error());
    }
    return {};
}

core::Result<std::int64_t> remove_practicals_state(Connection& conn, std::string_view license_key,
                                                   std::string_view key) {
    static constexpr std::string_view kSql = "DELETE FROM ai_practicals_state WHERE license_key = ?1 AND key = ?2";
    return with_prefix(conn.execute(kSql, {to_value(license_key), to_value(key)}),
                       "Failed to remove AI Practicals state: ");
}

}  // namespace db
