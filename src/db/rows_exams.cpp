// Read queries over the exam tables, and the reading back of the JSON snapshots the sync queue holds.
#include "db/rows_exams.h"

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

// Turns rows of the exam tables into records, and JSON snapshots back into the same records, both
// driven by the field lists in `RecordTraits`. The queries start from a `Select`, narrow it with
// column equalities and let the shared loaders run it; the list queries then pass through
// `with_prefix`, so a failure names the operation. The snapshot path parses the text, walks the
// record's fields and picks a `from_json_value` overload by member type. Nothing is kept between
// calls: the state is in the connection and the caller's records.
Column exams_column(const char* name) { return Column{"local_exams", name}; }
Column submissions_column(const char* name) { return Column{"local_exam_submissions", name}; }
Column notices_column(const char* name) { return Column{"exam_notifications", name}; }
Column queue_column(const char* name) { return Column{"sync_queue", name}; }

// ---- Records from their JSON form ----------------------------------------------------------------

core::Result<void> from_json_value(const core::Json& value, std::string& out) {
    // Values are never coerced: a title stored as the number 5 fails here instead of becoming "5",
    // and `out` keeps its old value.
    if (!value.is_string()) return core::fail("invalid type: expected a string");
    out = value.get<std::string>();
    return {};
}

core::Result<void> from_json_value(const core::Json& value, std::int32_t& out) {
    auto number = core::json_as_int<std::int32_t>(value);
    if (!number) return core::fail("invalid type: expected i32");
    out = *number;
    return {};
}

core::Result<void> from_json_value(const core::Json& value, float& out) {
    // Whole numbers pass too, so a score of 85 reads as 85.0f; a value with more digits than a
    // float holds is rounded.
    if (!value.is_number()) return core::fail("invalid type: expected f32");
    out = value.get<float>();
    return {};
}

core::Result<void> from_json_value(const core::Json& value, bool& out) {
    // The numbers 0 and 1 are rejected; only JSON true and false count.
    if (!value.is_boolean()) return core::fail("invalid type: expected a boolean");
    out = value.get<bool>();
    return {};
}

core::Result<void> from_json_value(const core::Json& value, Timestamp& out) {
    if (!value.is_string()) return core::fail("invalid type: expected a date and time");
    auto parsed = parse_timestamp(value.get<std::string>());
    if (!parsed) return core::fail(parsed.error());
    out = *parsed;
    return {};
}

// The inner call finds the plain overloads by ordinary lookup at this point, since
// argument-dependent lookup does not see into the unnamed namespace. An overload for a further
// member type therefore has to be declared above this template.
template <class T>
core::Result<void> from_json_value(const core::Json& value, std::optional<T>& out) {
    // An explicit null and a missing key end up alike for an optional field: both leave it empty.
    if (value.is_null()) {
        out.reset();
        return {};
    }
    // Reads into a temporary, so a failed read leaves `out` as it was.
    T inner{};
    if (auto read = from_json_value(value, inner); !read) return read;
    out = std::move(inner);
    return {};
}

// The argument serves only to deduce the member's type and is never dereferenced. For a pointer to
// an optional both templates match, and this one wins as the more specialised.
template <class T>
constexpr bool is_optional(const std::optional<T>*) {
    return true;
}
template <class T>
constexpr bool is_optional(const T*) {
    return false;
}

// Reads R from a JSON object with one key per field; a missing key is allowed for optional fields.
template <class R>
core::Result<R> record_from_json(std::string_view text) {
    auto json = core::parse_json(text);
    if (!json) return core::fail(json.error());
    if (!json->is_object()) return core::fail("invalid type: expected an object");
    // Members whose key is missing keep the values set here. A default does not make a field
    // optional, though: `max_score` starts at 100, yet a snapshot without that key is refused.
    R record{};
    std::string error;
    const auto read = [&](const auto& f) {
        // The fold below cannot stop early, so after a failure the remaining fields fall through
        // here and the first error, in field order, is the one reported.
        if (!error.empty()) return;
        auto& member = record.*(f.member);
        const std::string key(f.key());
        const auto found = json->find(key);
        // The walk goes over the record's fields, not the object's keys, so extra keys in the
        // snapshot are ignored.
        if (found == json->end()) {
            if (!is_optional(&member)) error = "missing field `" + key + "`";
            return;
        }
        // Null in a required field fails here through the type check. A `max_score` of "80" gives
        // "field `max_score`: invalid type: expected i32".
        if (auto value = from_json_value(*found, member); !value) error = "field `" + key + "`: " + value.error();
    };
    // A comma fold runs left to right, which keeps the order of `fields`.
    std::apply([&](const auto&... f) { (read(f), ...); }, RecordTraits<R>::fields);
    if (!error.empty()) return core::fail(std::move(error));
    return record;
}

// An empty vector is a success and passes through unchanged; only an error gets the prefix.
template <class R>
core::Result<std::vector<R>> with_prefix(core::Result<std::vector<R>> rows, std::string_view prefix) {
    if (!rows) return core::fail(std::string(prefix) + rows.error());
    return rows;
}

// Compares two columns of the same row: with `max_attempts` 3, a row at 2 attempts is pending and
// one at 3 is not. The count and the list share this test, so they agree on what is pending.
Predicate pending_test() { return lt(queue_column("attempts"), queue_column("max_attempts")); }

// Bound to the columns of `exam_notifications`, so it fits only queries on that table. The list
// and the unread count share it and cover the same user's notices.
Predicate account_and_user(std::string_view license_key, std::string_view user_email) {
    return both(eq(notices_column("license_key"), to_value(license_key)),
                eq(notices_column("user_email"), to_value(user_email)));
}

}  // namespace

// These overloads sit outside the unnamed namespace so that nlohmann's conversions can find them
// through the record's type.
void to_json(core::Json& out, const LocalExam& row) { out = record_to_json(row); }
void to_json(core::Json& out, const LocalExamSubmission& row) { out = record_to_json(row); }
void to_json(core::Json& out, const LocalGroupStudent& row) { out = record_to_json(row); }
void to_json(core::Json& out, const SyncOperation& row) { out = record_to_json(row); }
void to_json(core::Json& out, const ExamNotification& row) { out = record_to_json(row); }
void to_json(core::Json& out, const ExamAiUsageReport& row) { out = record_to_json(row); }
void to_json(core::Json& out, const PracticalsStateRow& row) { out = record_to_json(row); }

core::Result<LocalExam> parse_local_exam(std::string_view json) {
    auto exam = record_from_json<LocalExam>(json);
    // A snapshot lacking its title ends as "Failed to parse exam data: missing field `title`".
    if (!exam) return core::fail("Failed to parse exam data: " + exam.error());
    return exam;
}

core::Result<LocalExamSubmission> parse_local_exam_submission(std::string_view json) {
    auto submission = record_from_json<LocalExamSubmission>(json);
    if (!submission) return core::fail("Failed to parse submission data: " + submission.error());
    return submission;
}

// ---- Exams and submissions -----------------------------------------------------------------------

core::Result<std::vector<LocalExam>> load_faculty_exams(Connection& conn, std::string_view created_by,
                                                        std::string_view license_key) {
    Select query = select_records<LocalExam>();
    // SQLite ranks NULL below every value, so in this descending order exams without `created_at`
    // come last.
    query.filter(eq(exams_column("created_by"), to_value(created_by)))
        .filter(eq(exams_column("license_key"), to_value(license_key)))
        .order_by("created_at", Direction::Desc);
    return with_prefix(load_all<LocalExam>(conn, query), "Failed to load faculty exams: ");
}

core::Result<std::vector<LocalGroupStudent>> load_student_groups(Connection& conn, std::string_view student_email) {
    Select query = select_records<LocalGroupStudent>();
    query.filter(eq(Column{"local_group_students", "student_email"}, to_value(student_email)));
    return with_prefix(load_all<LocalGroupStudent>(conn, query), "Failed to load student groups: ");
}

core::Result<std::vector<LocalExam>> load_published_exams(Connection& conn, std::string_view license_key) {
    Select query = select_records<LocalExam>();
    // The status must equal "published" exactly; a NULL status does not match. No order is
    // requested.
    query.filter(eq(exams_column("license_key"), to_value(license_key)))
        .filter(eq(exams_column("status"), to_value("published")));
    return with_prefix(load_all<LocalExam>(conn, query), "Failed to load student exams: ");
}

core::Result<std::optional<LocalExam>> load_local_exam(Connection& conn, std::string_view id) {
    // Finding no row is a success holding an empty optional; a database error is passed on without
    // a prefix.
    return load_optional<LocalExam>(conn, select_records<LocalExam>().filter(eq(exams_column("id"), to_value(id))));
}

core::Result<std::optional<LocalExamSubmission>> load_student_submission(Connection& conn, std::string_view exam_id,
                                                                         std::string_view student_email) {
    Select query = select_records<LocalExamSubmission>();
    query.filter(eq(submissions_column("exam_id"), to_value(exam_id)))
        .filter(eq(submissions_column("student_email"), to_value(student_email)));
    return load_optional<LocalExamSubmission>(conn, query);
}

core::Result<std::vector<LocalExamSubmission>> load_student_submissions(Connection& conn,
                                                                        std::string_view student_email) {
    Select query = select_records<LocalExamSubmission>();
    query.filter(eq(submissions_column("student_email"), to_value(student_email)))
        .order_by("created_at", Direction::Desc);
    return with_prefix(load_all<LocalExamSubmission>(conn, query), "Failed to load student submissions: ");
}

core::Result<std::vector<LocalExamSubmission>> load_exam_submissions_for_export(Connection& conn,
                                                                                std::string_view exam_id) {
    Select query = select_records<LocalExamSubmission>();
    // Comparing NULL with "voided" yields NULL in SQL, not true, which is why submissions without
    // a status drop out.
    query.filter(eq(submissions_column("exam_id"), to_value(exam_id)))
        .filter(ne(submissions_column("status"), to_value("voided")))
        .order_by("created_at", Direction::Desc);
    return with_prefix(load_all<LocalExamSubmission>(conn, query), "Failed to load local submissions: ");
}

// ---- Sync queue ----------------------------------------------------------------------------------

core::Result<std::int64_t> count_pending_operations(Connection& conn) {
    // Names only the table, as counting needs none of the record's columns.
    return count(conn, Select("sync_queue").filter(pending_test()));
}

core::Result<std::vector<SyncOperation>> load_pending_operations(Connection& conn) {
    Select query = select_records<SyncOperation>();
    // Oldest first hands out an exam's creation before a submission queued later for it.
    // `scheduled_for` plays no part in the choice.
    query.filter(pending_test()).order_by("created_at", Direction::Asc);
    return with_prefix(load_all<SyncOperation>(conn, query), "Failed to load sync queue: ");
}

// ---- Notifications -------------------------------------------------------------------------------

core::Result<std::vector<ExamNotification>> load_exam_notifications(Connection& conn, std::string_view license_key,
                                                                    std::string_view user_email) {
    Select query = select_records<ExamNotification>();
    query.filter(account_and_user(license_key, user_email)).order_by("timestamp", Direction::Desc);
    return with_prefix(load_all<ExamNotification>(conn, query), "Failed to load notifications: ");
}

core::Result<std::int64_t> count_unread_notifications(Connection& conn, std::string_view license_key,
                                                      std::string_view user_email) {
    Select query{"exam_notifications"};
    query.filter(account_and_user(license_key, user_email)).filter(eq(notices_column("is_read"), to_value(false)));
    auto unread = count(conn, query);
    // Prefixed by hand because `with_prefix` takes only lists of rows.
    if (!unread) return core::fail("Failed to get unread count: " + unread.error());
    return unread;
}

// ---- Exam AI usage reports -----------------------------------------------------------------------

core::Result<ExamAiUsageReport> load_exam_ai_usage_report(Connection& conn, std::string_view report_id) {
    auto report = load_optional<ExamAiUsageReport>(
        conn,
        select_records<ExamAiUsageReport>().filter(eq(Column{"exam_ai_usage_reports", "id"}, to_value(report_id))));
    // The result must be checked before the optional inside it: a failed query has no optional to
    // look at, while a successful one may hold an empty optional, reported next as "Report not
    // found".
    if (!report) return core::fail("Failed to get exam report: " + report.error());
    if (!*report) return core::fail("Report not found");
    // The first dereference opens the result, the second the optional; the record is moved out, as
    // the local is finished with.
    return std::move(**report);
}

// ---- AI practicals -------------------------------------------------------------------------------

core::Result<std::vector<PracticalsStateRow>> load_practicals_state(Connection& conn, std::string_view license_key) {
    Select query = select_records<PracticalsStateRow>();
    // An account without entries gives an empty list, not an error. No order is set, so entries
    // are to be told apart by `key`, not by position.
    query.filter(eq(Column{"ai_practicals_state", "license_key"}, to_value(license_key)));
    return with_prefix(load_all<PracticalsStateRow>(conn, query), "Failed to load AI Practicals state: ");
}

}  // namespace db
