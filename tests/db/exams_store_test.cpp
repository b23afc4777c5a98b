// The exam tables on a migrated store: creating an exam and submitting answers with their queued
// operations (one transaction each, failures injected into the queue), the sync bookkeeping and the
// pending test, notifications with their duplicate check and read marks, exam AI usage reports,
// the AI practicals state, RFC 3339 due dates, and the snapshots the queue carries.
#include "db/rows_exams.h"
#include "db/tables_exams.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace {

using dbtest::column_texts;
using dbtest::scalar;

// The time passed to the store wherever a test compares stored times as exact text. It reads back
// as "2026-05-01 12:00:00", and tests that need a second moment build it relative to this one.
const db::Timestamp kNow = db::make_timestamp(2026, 5, 1, 12, 0, 0);

// Each test gets a migrated store from the base class and reaches it through conn() and exec().
// The helpers that write report a failure with EXPECT and return a default value, since a gtest
// ASSERT cannot be used in a function that returns something.
class ExamsStoreTest : public dbtest::MigratedStoreTest {
protected:
    // Adds a quiz for account "acct" at kNow. Every successful call also leaves a create_exam row
    // in sync_queue, so the tests that count queued operations have to include it.
    db::LocalExam create(const char* title, std::optional<std::string> due = std::nullopt) {
        db::NewLocalExam exam;
        exam.title = title;
        exam.exam_type = "quiz";
        exam.due_date = std::move(due);
        auto created = db::create_local_exam(conn(), exam, "acct", kNow);
        EXPECT_TRUE(created) << created.error();
        return created ? *created : db::LocalExam{};
    }

    // The student is fixed at "s@x", so a second call for the same exam meets the row of the first
    // one. The `when` argument is the moment lateness is judged against and the time the queued
    // operation carries.
    db::LocalExamSubmission submit(const std::string& exam_id, const char* text, std::vector<std::string> attachments = {},
                                   db::Timestamp when = kNow) {
        auto submitted = db::submit_local_exam(conn(), {exam_id, "s@x", text, std::move(attachments)}, "acct", when);
        EXPECT_TRUE(submitted) << submitted.error();
        return submitted ? *submitted : db::LocalExamSubmission{};
    }

    // Account, user and exam are fixed and no timestamp is given, so two notices differ in type
    // and submission id alone unless a test changes a field. That makes it plain which field the
    // duplicate check looks at.
    db::NewExamNotification notice(const char* type, std::optional<std::string> submission = std::nullopt) {
        return {type, "e1", "Exam one", std::move(submission), "acct", "u@x", std::nullopt};
    }
};

TEST_F(ExamsStoreTest, CreatingAnExamQueuesItsSnapshotInTheSameTransaction) {
    db::NewLocalExam exam;
    exam.title = "Algebra";
    exam.exam_type = "homework";
    exam.max_score = 50;
    exam.due_date = "2026-05-02T10:00:00+02:00";
    exam.attachments = {"https://a/1.pdf"};
    auto created = db::create_local_exam(conn(), exam, "acct", kNow);
    ASSERT_TRUE(created) << created.error();
    // The due date was given at +02:00, so 10:00 is stored as 08:00 UTC. assigned_groups goes
    // through quote() because in SQL a NULL operand turns a whole || chain into NULL; quote()
    // yields the text "NULL" instead.
    EXPECT_EQ(scalar(conn(), "SELECT due_date || '|' || status || '|' || is_synced || '|' || attachments || '|' || "
                             "quote(assigned_groups) || '|' || created_by || '|' || created_at FROM local_exams"),
              R"(2026-05-02 08:00:00|draft|0|["https://a/1.pdf"]|NULL|faculty@local.dozezaviv|2026-05-01 12:00:00)");
    auto queued = db::load_pending_operations(conn());
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->size(), 1u);
    EXPECT_EQ(queued->at(0).operation_type, "create_exam");
    EXPECT_EQ(queued->at(0).record_id, *created->id);
    EXPECT_EQ(queued->at(0).attempts, 0);
    EXPECT_EQ(queued->at(0).max_attempts, 3);
    // The queued text must be exactly the JSON of the exam handed back to the caller, generated id
    // and normalised due date included. Parsing it again below shows that the payload can rebuild
    // the exam, with an absent list of groups still absent.
    const core::Json json = *created;
    EXPECT_EQ(queued->at(0).operation_data, json.dump());
    auto back = db::parse_local_exam(queued->at(0).operation_data);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->due_date, created->due_date);
    EXPECT_EQ(back->assigned_groups, std::nullopt);

    // A due date that cannot be parsed is dropped and the exam is created without one. This exam
    // also adds the second queue row that the last check of the test counts.
    EXPECT_FALSE(create("No due", "next tuesday").due_date);

    // A failing queue insert takes the exam back with it.
    dbtest::fail_inserts_from(conn(), "sync_queue", 0);
    db::NewLocalExam lost;
    lost.title = "Lost";
    EXPECT_EQ(db::create_local_exam(conn(), lost, "acct", kNow).error(), "Failed to add to sync queue: injected");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM local_exams WHERE title = 'Lost'"), "0");
    // The queue trigger has to go before the next case. The two cases are told apart by their
    // messages, one from the queue insert and the other from the insert of the exam itself.
    exec("DROP TRIGGER inject_insert_sync_queue");
    dbtest::fail_inserts_from(conn(), "local_exams", 0);
    EXPECT_EQ(db::create_local_exam(conn(), lost, "acct", kNow).error(), "Failed to create local exam: injected");
    // The two rows belong to "Algebra" and "No due". Neither attempt at "Lost" left an operation
    // behind, whichever of the two inserts failed.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM sync_queue"), "2");
}

TEST_F(ExamsStoreTest, DueDatesAreReadAsRfc3339AndKeptInUtc) {
    // Lower-case letters and a space between date and time are accepted. The offset is subtracted,
    // so 10:00 at -05:30 becomes 15:30 and 00:30 at +01:00 falls on the previous day. Fraction
    // digits past the ninth are cut. A missing zone, month 13, an offset of 24 hours or a point
    // without digits makes the text invalid.
    const struct {
        const char* text;
        const char* utc;  // "" when it does not parse
    } cases[] = {
        {"2026-05-02T10:00:00Z", "2026-05-02 10:00:00"},
        {"2026-05-02t10:00:00z", "2026-05-02 10:00:00"},
        {"2026-05-02 10:00:00-05:30", "2026-05-02 15:30:00"},
        {"2026-05-02T00:30:00.25+01:00", "2026-05-01 23:30:00.250"},
        {"2026-05-02T10:00:00.1234567891Z", "2026-05-02 10:00:00.123456789"},
        {"2026-05-02T10:00:00", ""},
        {"2026-05-02", ""},
        {"2026-13-02T10:00:00Z", ""},
        {"2026-05-02T10:00:00+24:00", ""},
        {"2026-05-02T10:00:00.Z", ""},
        {"", ""},
        {"yesterday", ""},
    };
    for (const auto& c : cases) {
        const auto parsed = db::parse_rfc3339_utc(c.text);
        EXPECT_EQ(parsed ? db::to_store_text(*parsed) : "", c.utc) << c.text;
    }
}

TEST_F(ExamsStoreTest, ASecondSubmissionOverwritesTheRowAndQueuesAgain) {
    // Due at 13:00 UTC: the first submission at 12:00 is on time and the second at 14:00 is late,
    // so both outcomes come from one exam and one student.
    const auto exam = create("Algebra", "2026-05-01T13:00:00+00:00");
    const auto first = submit(*exam.id, "answer one", {"a.pdf"});
    EXPECT_EQ(first.student_name, "Student Name");
    EXPECT_EQ(first.is_late, false);
    const db::Timestamp later = db::make_timestamp(2026, 5, 1, 14, 0, 0);
    const auto second = submit(*exam.id, "answer two", {}, later);
    // Exam and student together identify a submission, so the second one keeps the id of the
    // first.
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.is_late, true);  // late, and still accepted
    // Only created_at survives from the first submission. The text is replaced, submitted_at and
    // updated_at move to 14:00, and the empty attachment list clears the earlier "a.pdf" to NULL
    // instead of leaving it there.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) || '|' || submission_text || '|' || quote(attachments) || '|' || is_late || '|' || "
                             "created_at || '|' || submitted_at || '|' || updated_at || '|' || is_synced FROM local_exam_submissions"),
              "1|answer two|NULL|1|2026-05-01 12:00:00|2026-05-01 14:00:00|2026-05-01 14:00:00|0");
    // The queue keeps both submissions as separate operations and does not fold them into one. The
    // exam and the first submission share the time 12:00, so the operation type is the second sort
    // key that fixes their order.
    EXPECT_EQ(column_texts(conn(), "SELECT operation_type FROM sync_queue ORDER BY created_at, operation_type"),
              (std::vector<std::string>{"create_exam", "submit_exam", "submit_exam"}));
    auto snapshot = db::parse_local_exam_submission(scalar(conn(), "SELECT operation_data FROM sync_queue WHERE created_at = '2026-05-01 14:00:00'"));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->submission_text, "answer two");

    // Without a due date a submission is not late, even one made years after the exam.
    const auto undated = create("Undated");
    EXPECT_EQ(submit(*undated.id, "x", {}, db::make_timestamp(2030, 1, 1, 0, 0, 0)).is_late, false);

    EXPECT_EQ(db::submit_local_exam(conn(), {"missing", "s@x", "x", {}}, "acct", kNow).error(), "Exam not found: Record not found");
    dbtest::fail_inserts_from(conn(), "sync_queue", 0);
    // The queue insert fails after the existing row was overwritten, so the rollback has to bring
    // "answer two" back. The case below covers the other path, where the rollback has to remove a
    // row that was newly inserted.
    EXPECT_EQ(db::submit_local_exam(conn(), {*exam.id, "s@x", "answer three", {}}, "acct", later).error(),
              "Failed to add to sync queue: injected");
    EXPECT_EQ(scalar(conn(), "SELECT submission_text FROM local_exam_submissions WHERE exam_id = '" + *exam.id + "'"), "answer two");
    EXPECT_EQ(db::submit_local_exam(conn(), {*exam.id, "new@x", "a", {}}, "acct", later).error(), "Failed to add to sync queue: injected");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM local_exam_submissions WHERE student_email = 'new@x'"), "0");
    // The queue trigger is still in place here, yet the error names the submission. The row is
    // therefore updated before the operation is queued, and the first failure is the one reported.
    dbtest::fail_writes_of(conn(), "local_exam_submissions", "UPDATE");
    EXPECT_EQ(db::submit_local_exam(conn(), {*exam.id, "s@x", "b", {}}, "acct", later).error(), "Failed to update submission: injected");
}

TEST_F(ExamsStoreTest, SyncBookkeepingAndThePendingTest) {
    const auto exam = create("Algebra");
    const auto submission = submit(*exam.id, "a");
    ASSERT_TRUE(db::mark_exam_synced(conn(), *exam.id, "b-1"));
    ASSERT_TRUE(db::mark_submission_synced(conn(), *submission.id, "b-2"));
    // The three values run together without separators: backend id "b-1", is_synced 1, and the
    // quoted NULL of sync_error, which gives "b-11NULL".
    EXPECT_EQ(scalar(conn(), "SELECT backend_id || is_synced || quote(sync_error) FROM local_exams"), "b-11NULL");
    EXPECT_EQ(db::load_local_exam(conn(), *exam.id)->value().backend_id, "b-1");

    // This copy is taken before any failure is recorded. Its first entry is used again at the end
    // of the test, when the update itself is made to fail.
    auto pending = *db::load_pending_operations(conn());
    ASSERT_EQ(pending.size(), 2u);
    // The operation is loaded afresh each round so that the attempt count it carries is the
    // current one. After three rounds it has 3 attempts against a limit of 3 and is no longer
    // pending, which leaves the submission as the one pending operation.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(db::record_sync_failure(conn(), db::load_pending_operations(conn())->at(0), "backend down"));
    }
    EXPECT_EQ(*db::count_pending_operations(conn()), 1);
    EXPECT_EQ(scalar(conn(), "SELECT attempts || '|' || last_error FROM sync_queue WHERE operation_type = 'create_exam'"),
              "3|backend down");
    // Two rows at the edges of the pending test. With 2 attempts of 3, n2 still counts. With NULL
    // attempts n1 does not, because comparing NULL with the limit is not true in SQL. The count
    // goes from 1 to 2, and back to 1 when n2 is removed.
    exec("INSERT INTO sync_queue (id, operation_type, table_name, record_id, operation_data, license_key, attempts, max_attempts) "
         "VALUES ('n1', 'x', 't', 'r', '{}', 'k', NULL, 3), ('n2', 'x', 't', 'r', '{}', 'k', 2, 3)");
    EXPECT_EQ(*db::count_pending_operations(conn()), 2);
    ASSERT_TRUE(db::remove_sync_operation(conn(), "n2"));
    EXPECT_EQ(*db::count_pending_operations(conn()), 1);

    // Searching backwards from position 0 makes rfind a prefix test. What follows the prefix is
    // the JSON parser's own wording, which the test does not pin down; the field errors below are
    // compared in full.
    EXPECT_EQ(db::parse_local_exam("{").error().rfind("Failed to parse exam data: ", 0), 0u);
    EXPECT_EQ(db::parse_local_exam(R"({"title":"t"})").error(), "Failed to parse exam data: missing field `exam_type`");
    EXPECT_EQ(db::parse_local_exam_submission("[]").error(), "Failed to parse submission data: invalid type: expected an object");
    // 100,000 nested arrays must come back as an ordinary error. A parser that recursed once per
    // level could exhaust the stack on such input.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(db::parse_local_exam(deep));
    EXPECT_FALSE(db::parse_local_exam_submission(R"({"exam_id":"e","student_email":"s","score":"high"})"));
    // 1e3 equals the whole number 1000, but JSON written with an exponent is read as a
    // floating-point value, and an integer field does not take one.
    EXPECT_EQ(db::parse_local_exam(R"({"title":"t","exam_type":"q","max_score":1e3,"created_by":"c","license_key":"k"})").error(),
              "Failed to parse exam data: field `max_score`: invalid type: expected i32");
    dbtest::fail_writes_of(conn(), "sync_queue", "UPDATE");
    EXPECT_EQ(db::record_sync_failure(conn(), pending.at(0), "x").error(), "Failed to update sync queue: injected");
}

TEST_F(ExamsStoreTest, ExamListingsFilterExactlyAndTheExportLeavesOutVoidedAndNullStatuses) {
    create("A");
    // One published exam lies in the account and one outside it, while "A" stays a draft. The
    // published listing for "acct" must therefore return p1 alone.
    exec("INSERT INTO local_exams (id, title, created_by, license_key, status, created_at) VALUES "
         "('p1', 'Pub', 'T@x', 'acct', 'published', '2026-01-01 00:00:00'), ('p2', 'Other', 't@x', 'other', 'published', NULL)");
    EXPECT_EQ(db::load_faculty_exams(conn(), "faculty@local.dozezaviv", "acct")->size(), 1u);
    // Creator and student addresses are matched with regard to case, so the upper-case forms find
    // nothing. That is an empty list and not an error.
    EXPECT_TRUE(db::load_faculty_exams(conn(), "FACULTY@local.dozezaviv", "acct")->empty());
    EXPECT_EQ(db::load_published_exams(conn(), "acct")->size(), 1u);
    exec("INSERT INTO local_groups (id, name, created_by, license_key) VALUES ('g', 'G', 't', 'acct')");
    exec("INSERT INTO local_group_students (id, group_id, student_id, student_name, student_email) VALUES ('m', 'g', 's1', 'S', 's@x')");
    EXPECT_EQ(db::load_student_groups(conn(), "s@x")->size(), 1u);
    EXPECT_TRUE(db::load_student_groups(conn(), "S@x")->empty());

    // The dates differ from the order of insertion, so the listings below can pass only by sorting
    // on created_at, newest first. The export keeps g2 and g1 and drops both the voided row and
    // the one with NULL status, while the student's own listing shows all three of "s@x".
    exec("INSERT INTO local_exam_submissions (id, exam_id, student_email, status, created_at) VALUES "
         "('v', 'p1', 's@x', 'voided', '2026-01-03 00:00:00'), ('n', 'p1', 's@x', NULL, '2026-01-02 00:00:00'), "
         "('g1', 'p1', 's@x', 'graded', '2026-01-01 00:00:00'), ('g2', 'p1', 'z@x', 'submitted', '2026-01-04 00:00:00')");
    const auto ids = [](const std::vector<db::LocalExamSubmission>& rows) {
        std::string out;
        for (const auto& r : rows) out += *r.id + " ";
        return out;
    };
    EXPECT_EQ(ids(*db::load_exam_submissions_for_export(conn(), "p1")), "g2 g1 ");
    EXPECT_EQ(ids(*db::load_student_submissions(conn(), "s@x")), "v n g1 ");
    // With the table gone the query itself fails, which shows that a database error is passed on
    // with its prefix and is not mistaken for a student without groups.
    exec("DROP TABLE local_group_students");
    EXPECT_EQ(db::load_student_groups(conn(), "s@x").error(), "Failed to load student groups: no such table: local_group_students");
}

TEST_F(ExamsStoreTest, NotificationsAreStoredOnceAndMarkedReadPerUser) {
    // The result has two layers: the outer one tells whether the store worked, the inner one holds
    // the new id or is empty when the notice was already there. A duplicate is thus a success
    // without an id.
    auto first = db::add_exam_notification(conn(), notice("new_exam"), kNow);
    ASSERT_TRUE(first && *first) << (first ? "" : first.error());
    EXPECT_FALSE(db::add_exam_notification(conn(), notice("new_exam"), kNow)->has_value());  // duplicate
    ASSERT_TRUE(db::add_exam_notification(conn(), notice("graded", "sub-1"))->has_value());
    ASSERT_TRUE(db::add_exam_notification(conn(), notice("graded", "sub-2"))->has_value());
    ASSERT_TRUE(db::add_exam_notification(conn(), notice("graded"))->has_value());  // none matches no submission id
    // The same notice for another user is not a duplicate. This row also serves as the control
    // further down, where changes made for "u@x" must leave it alone.
    auto other_user = notice("new_exam");
    other_user.user_email = "v@x";
    ASSERT_TRUE(db::add_exam_notification(conn(), other_user)->has_value());
    auto bad = db::add_exam_notification(conn(), notice("reminder"));
    ASSERT_FALSE(bad);
    // The type is checked by a constraint of the table, so an unknown one surfaces as a database
    // error from the insert.
    EXPECT_EQ(bad.error().rfind("Failed to insert notification: CHECK constraint failed", 0), 0u) << bad.error();

    auto synced = db::sync_exam_notifications(conn(), {notice("new_exam"), notice("graded", "sub-1"), notice("new_submission")}, kNow);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(synced->added, 1);
    EXPECT_EQ(synced->skipped, 2);
    // A refused insert is counted as skipped and the notices after it are still stored.
    auto past_failure = db::sync_exam_notifications(
        conn(), {notice("resubmission_required"), notice("bogus"), notice("new_exam"), notice("graded", "sub-9")});
    ASSERT_TRUE(past_failure) << past_failure.error();
    // Stored are "resubmission_required" and the graded notice for sub-9. Skipped are "bogus",
    // which the table refuses, and "new_exam", which is already there. The two counts by type and
    // submission below confirm which ones went in.
    EXPECT_EQ(past_failure->added, 2);
    EXPECT_EQ(past_failure->skipped, 2);
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM exam_notifications WHERE notification_type = 'resubmission_required'"), "1");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM exam_notifications WHERE submission_id = 'sub-9'"), "1");

    // Seven rows for "u@x": new_exam, three graded ones from the single inserts, new_submission
    // from the first batch, and two from the second. Marking one read by id and viewing the exam
    // with sub-2 takes one away each time, leaving 5.
    EXPECT_EQ(*db::count_unread_notifications(conn(), "acct", "u@x"), 7);
    EXPECT_EQ(db::mark_notification_read(conn(), **first).value(), 1);
    EXPECT_EQ(db::mark_notification_read(conn(), "nope").error(), "Notification not found");
    EXPECT_EQ(*db::mark_exam_viewed(conn(), "acct", "u@x", "e1", "sub-2"), 1);
    EXPECT_EQ(*db::count_unread_notifications(conn(), "acct", "u@x"), 5);
    EXPECT_EQ(*db::mark_all_notifications_read(conn(), "acct", "u@x"), 5);
    EXPECT_EQ(*db::count_unread_notifications(conn(), "acct", "u@x"), 0);
    EXPECT_EQ(*db::count_unread_notifications(conn(), "acct", "v@x"), 1);
    // Marking as read keeps the rows, so all seven are still listed. Clearing deletes them for
    // this user, and the single row of "v@x" remains.
    EXPECT_EQ(db::load_exam_notifications(conn(), "acct", "u@x")->size(), 7u);
    EXPECT_EQ(*db::clear_exam_notifications(conn(), "acct", "u@x"), 7);
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM exam_notifications"), "1");
}

TEST_F(ExamsStoreTest, NoticeTimesTakeTheirTwoFormsElseNow) {
    // Notice times are read more narrowly than due dates: a "T" form ending in "Z" or one without
    // any zone, both taken as they stand. A form with an offset or a space, which a due date may
    // have, falls back to the given current time.
    const struct {
        std::optional<std::string> given;
        const char* stored;
    } cases[] = {
        {"2026-04-01T08:00:00.5Z", "2026-04-01 08:00:00.500"},
        {"2026-04-01T08:00:00Z", "2026-04-01 08:00:00"},
        {"2026-04-01T08:00:00", "2026-04-01 08:00:00"},
        {"2026-04-01T08:00:00+02:00", "2026-05-01 12:00:00"},
        {"2026-04-01 08:00:00", "2026-05-01 12:00:00"},
        {"garbage", "2026-05-01 12:00:00"},
        {std::nullopt, "2026-05-01 12:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::to_store_text(db::notification_time(c.given, kNow)), c.stored) << c.given.value_or("none");
    }
    auto n = notice("new_exam");
    n.timestamp = "2026-04-01T08:00:00Z";
    ASSERT_TRUE(db::add_exam_notification(conn(), n, kNow));
    // A different exam keeps the second notice from being taken for a duplicate. Both are stored
    // at kNow, so the order of the listing can only come from their own timestamps.
    n.exam_id = "e2";
    n.timestamp = "2026-04-02T08:00:00";
    ASSERT_TRUE(db::add_exam_notification(conn(), n, kNow));
    auto listed = db::load_exam_notifications(conn(), "acct", "u@x");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->at(0).exam_id, "e2");  // newest timestamp first
    const core::Json json = listed->at(1);
    // The JSON form drops the "Z" the notice came with and writes the UTC time without a zone.
    EXPECT_EQ(json["timestamp"], "2026-04-01T08:00:00");
    EXPECT_EQ(json["is_read"], false);
}

TEST_F(ExamsStoreTest, ExamAiUsageReportsAreStoredWithTheirSummaryLine) {
    // The cost is printed with four decimals, so 0.0123456 becomes $0.0123.
    const db::AiUsageTotals totals{7, 4, 2, 1, 1234, 0.0123456};
    const std::string line = db::ai_usage_summary_line(totals);
    EXPECT_EQ(line, "AI Usage Summary: 7 total interactions | Text Generation: 4 | Vision: 2 | Image Generation: 1 | "
                    "Total Tokens: 1234 | Estimated Cost: $0.0123");
    auto id = db::insert_exam_ai_usage_report(conn(), {"e1", std::nullopt, "s@x", "acct", "p1", R"({"logs":[]})", line},
                                              db::make_timestamp(2026, 5, 1, 17, 30, 0));
    ASSERT_TRUE(id) << id.error();
    auto report = db::load_exam_ai_usage_report(conn(), *id);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->summary, line);
    EXPECT_EQ(db::to_store_text(*report->submitted_at), "2026-05-01 17:30:00");
    EXPECT_FALSE(report->submission_id);
    // An unknown id and a failing query give different messages; dropping the table below produces
    // the second kind.
    EXPECT_EQ(db::load_exam_ai_usage_report(conn(), "nope").error(), "Report not found");
    exec("DROP TABLE exam_ai_usage_reports");
    EXPECT_EQ(db::load_exam_ai_usage_report(conn(), *id).error(), "Failed to get exam report: no such table: exam_ai_usage_reports");
}

TEST_F(ExamsStoreTest, PracticalsStateIsOneValuePerKeyAndAccount) {
    EXPECT_EQ(db::set_practicals_state(conn(), "acct", "  \t", "1").error(), "key is required");
    ASSERT_TRUE(db::set_practicals_state(conn(), "acct", "progress", R"({"v":1})"));
    ASSERT_TRUE(db::set_practicals_state(conn(), "acct", "progress", R"({"v":2})"));
    // An empty account is a scope of its own: its "progress" exists next to the one of "acct" and
    // neither overwrites the other.
    ASSERT_TRUE(db::set_practicals_state(conn(), "", "progress", "anon"));
    // A blank key is refused when set alone but passed over in a batch, whose other entries are
    // still saved. "acct" then holds progress, a and b.
    ASSERT_TRUE(db::set_practicals_state_entries(conn(), "acct", {{"a", "1"}, {" ", "skipped"}, {"b", "2"}}));
    EXPECT_EQ(db::load_practicals_state(conn(), "acct")->size(), 3u);
    EXPECT_EQ(db::load_practicals_state(conn(), "")->at(0).value, "anon");
    EXPECT_EQ(scalar(conn(), "SELECT value FROM ai_practicals_state WHERE license_key = 'acct' AND key = 'progress'"), R"({"v":2})");

    dbtest::fail_inserts_from(conn(), "ai_practicals_state", 5);
    // Four rows exist at this point, so "c" would go in as the fifth and "d" meets the injected
    // failure. The count of 4 afterwards shows that the batch is one transaction and "c" was taken
    // back.
    EXPECT_EQ(db::set_practicals_state_entries(conn(), "acct", {{"c", "3"}, {"d", "4"}}).error(),
              "Failed to save AI Practicals state: injected");
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ai_practicals_state"), "4");
    EXPECT_EQ(*db::remove_practicals_state(conn(), "acct", "a"), 1);
    // Removing a key that is no longer there reports 0 rows and is not an error.
    EXPECT_EQ(*db::remove_practicals_state(conn(), "acct", "a"), 0);
    const core::Json json = db::load_practicals_state(conn(), "")->at(0);
    EXPECT_EQ(json.dump(), R"({"key":"progress","value":"anon"})");
}

}  // namespace
