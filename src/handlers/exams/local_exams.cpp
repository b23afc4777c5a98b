// The local exam store's commands over db/tables_exams.h and db/rows_exams.h.
#include "handlers/exams/local_exams.h"

#include <algorithm>
#include <chrono>

#include "core/logging.h"
#include "db/store.h"
#include "db/tables_exams.h"
#include "secure_store/account_key.h"
#include "secure_store/session_store.h"

namespace handlers::exams {
namespace {

// "%Y-%m-%dT%H:%M:%S", whole seconds.
core::Json listing_time(const std::optional<db::Timestamp>& value) {
    if (!value) return nullptr;
    return whole_seconds_text(*value, 'T');
}

core::Json nullable(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

// A stored JSON array of texts; anything else lists as an empty array.
std::vector<std::string> text_array(const std::optional<std::string>& stored) {
    if (!stored) return {};
    auto parsed = core::parse_json(*stored);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> out;
    for (const core::Json& item : *parsed) {
        if (!item.is_string()) return {};
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool shares_group(const db::LocalExam& exam, const std::vector<std::string>& groups) {
    if (!exam.assigned_groups) return false;
    auto parsed = core::parse_json(*exam.assigned_groups);
    if (!parsed || !parsed->is_array()) return false;
    std::vector<std::string> assigned;
    for (const core::Json& item : *parsed) {
        if (!item.is_string()) return false;
        assigned.push_back(item.get<std::string>());
    }
    return std::ranges::any_of(assigned, [&](const std::string& id) { return std::ranges::find(groups, id) != groups.end(); });
}

// A key is never printed: at most its last four characters, as the account lookup shows it.
std::string key_hint(const std::string& key) {
    return key.size() > 4 ? "..." + key.substr(key.size() - 4) : "...";
}

core::Json listing(const core::Json& data) {
    return core::Json{{"data", data}, {"total", data.size()}};
}

}  // namespace

std::string whole_seconds_text(db::Timestamp value, char separator) {
    std::string text = db::to_store_text(db::Timestamp{std::chrono::floor<std::chrono::seconds>(value.time)});
    text[10] = separator;
    return text;
}

core::Json exam_listing_json(const db::LocalExam& exam) {
    return core::Json{
        {"id", nullable(exam.id)},
        {"title", exam.title},
        {"description", nullable(exam.description)},
        {"exam_type", exam.exam_type},
        {"instructions", nullable(exam.instructions)},
        {"max_score", exam.max_score},
        {"due_date", listing_time(exam.due_date)},
        {"allow_late_submission", exam.allow_late_submission.value_or(true)},
        {"late_penalty_percentage", exam.late_penalty_percentage.value_or(10)},
        {"time_limit", exam.time_limit ? core::Json(*exam.time_limit) : core::Json(nullptr)},
        {"status", exam.status.value_or("draft")},
        {"created_by", exam.created_by},
        {"created_at", listing_time(exam.created_at)},
        {"is_synced", exam.is_synced.value_or(false)},
        {"attachments", text_array(exam.attachments)},
    };
}

core::Json submission_listing_json(const db::LocalExamSubmission& s) {
    return core::Json{
        {"id", nullable(s.id)},
        {"exam_id", s.exam_id},
        {"student_email", s.student_email},
        {"student_name", nullable(s.student_name)},
        {"submission_text", nullable(s.submission_text)},
        {"score", s.score ? core::Json(static_cast<double>(*s.score)) : core::Json(nullptr)},
        {"feedback", nullable(s.feedback)},
        {"status", s.status.value_or("draft")},
        {"is_late", s.is_late.value_or(false)},
        {"submitted_at", listing_time(s.submitted_at)},
        {"graded_at", listing_time(s.graded_at)},
        {"graded_by", nullable(s.graded_by)},
        {"is_synced", s.is_synced.value_or(false)},
        {"attachments", text_array(s.attachments)},
    };
}

std::optional<std::string> signed_in_email(platform::AppHandle app) {
    const auto data_dir = app.data_dir();
    if (!data_dir) return std::nullopt;
    const auto session = secure_store::load_secure_session(*data_dir);
    if (!session || !*session) return std::nullopt;
    const core::Json& user = (*session)->user;
    const auto email = user.is_object() ? user.find("email") : user.end();
    if (!user.is_object() || email == user.end() || !email->is_string() || email->get<std::string>().empty()) {
        return std::nullopt;
    }
    return email->get<std::string>();
}

core::Result<core::Json> create_local_exam(platform::AppHandle app, const std::string& title,
                                           const std::optional<std::string>& description, const std::string& exam_type,
                                           const std::optional<std::string>& instructions, std::int32_t max_score,
                                           const std::optional<std::string>& due_date, bool allow_late_submission,
                                           std::int32_t late_penalty_percentage,
                                           const std::optional<std::int32_t>& time_limit,
                                           const std::vector<std::string>& assigned_groups,
                                           const std::vector<std::string>& attachments) {
    auto key = secure_store::lookup_account_key(app);
    if (!key) return core::fail(key.error());
    db::NewLocalExam exam{title,         description, exam_type,   instructions,    max_score,
                          due_date,      allow_late_submission,   late_penalty_percentage,
                          time_limit,    assigned_groups,         attachments, signed_in_email(app).value_or("")};
    auto created = db::with_connection([&](db::Connection& conn) { return db::create_local_exam(conn, exam, *key); });
    if (!created) return core::fail(created.error());
    core::print_line("📡 Exam saved locally, will sync in next background cycle (5 minutes)");
    return core::Json{{"id", created->id.value_or("")}, {"success", true}, {"message", kExamCreated}};
}

core::Result<core::Json> get_local_exams(platform::AppHandle app, const std::string& user_type,
                                         const std::string& user_email) {
    auto key = secure_store::lookup_account_key(app);
    if (!key) return core::fail(key.error());
    return db::with_connection([&](db::Connection& conn) -> core::Result<core::Json> {
        core::Json data = core::Json::array();
        if (user_type == "institution_faculty") {
            auto exams = db::load_faculty_exams(conn, user_email, *key);
            if (!exams) return core::fail(exams.error());
            for (const auto& exam : *exams) data.push_back(exam_listing_json(exam));
            return listing(data);
        }
        auto memberships = db::load_student_groups(conn, user_email);
        if (!memberships) return core::fail(memberships.error());
        if (memberships->empty()) return listing(data);
        std::vector<std::string> groups;
        for (const auto& membership : *memberships) groups.push_back(membership.group_id);
        auto exams = db::load_published_exams(conn, *key);
        if (!exams) return core::fail(exams.error());
        for (const auto& exam : *exams) {
            if (shares_group(exam, groups)) data.push_back(exam_listing_json(exam));
        }
        return listing(data);
    });
}

core::Result<core::Json> get_local_submissions_for_student(platform::AppHandle app, const std::string& student_email) {
    auto key = secure_store::lookup_account_key(app);
    if (!key) return core::fail(key.error());
    return db::with_connection([&](db::Connection& conn) -> core::Result<core::Json> {
        auto rows = db::load_student_submissions(conn, student_email);
        if (!rows) return core::fail(rows.error());
        core::Json data = core::Json::array();
        for (const auto& row : *rows) data.push_back(submission_listing_json(row));
        return listing(data);
    });
}

core::Result<std::string> submit_local_exam(platform::AppHandle app, const std::string& exam_id,
                                            const std::string& student_email, const std::string& submission_text,
                                            const std::vector<std::string>& attachments) {
    core::print_line("🔄 Starting local exam submission for exam: " + exam_id + ", student: " + student_email);
    auto key = secure_store::lookup_account_key(app);
    if (!key) {
        core::print_line("❌ Failed to get license key: " + key.error());
        return core::fail("Failed to get license key: " + key.error());
    }
    core::print_line("✅ Retrieved license key for submission: " + key_hint(*key));
    const db::NewSubmission submission{exam_id, student_email, submission_text, attachments};
    auto saved =
        db::with_connection([&](db::Connection& conn) { return db::submit_local_exam(conn, submission, *key); });
    if (!saved) return core::fail(saved.error());
    core::print_line("📡 Submission saved locally, will sync in next background cycle (5 minutes)");
    return std::string(kSubmissionSaved);
}

}  // namespace handlers::exams
