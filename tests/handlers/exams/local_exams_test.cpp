// The local exam store's commands through the dispatcher, on a real store.
#include "handlers/exams/local_exams.h"

#include <thread>

#include "exams_test_support.h"
#include "secure_store/device_identity.h"
#include "secure_store/session_store.h"

namespace {

using exams_test::ExamsTest;

// Each test sends commands by name through call and then reads the tables with SQL, so the JSON
// answer and the stored row are checked apart. The fixture adds nothing to ExamsTest, which
// supplies call, rejection, exec, text_of, count_of, create_exam and submit. Creation, listing,
// resubmission and racing submissions are covered, along with the sync_queue rows that go with the
// writes.
class LocalExamsTest : public ExamsTest {};

TEST_F(LocalExamsTest, CreatesAnExamWithItsQueuedOperationUnderTheSignedInUsersEmail) {
    const auto data_dir = app_.data_dir();
    // The arguments of create_local_exam below carry no email, so the session has to be saved
    // before the call. The created_by check further down reads this address back.
    const auto session = secure_store::new_session(core::Json{{"email", "teach@school.test"}}, "tok", "2026-01-01T00:00:00+00:00",
                                                   "sso", secure_store::get_or_create_device_id(data_dir),
                                                   std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::system_clock::now().time_since_epoch())
                                                       .count());
    ASSERT_TRUE(secure_store::save_secure_session(data_dir, session));

    const core::Json answer = call("create_local_exam", {{"title", "Algebra"},
                                                         {"description", "Chapter 1"},
                                                         {"examType", "quiz"},
                                                         {"instructions", nullptr},
                                                         {"maxScore", 40},
                                                         {"dueDate", "2026-05-01T17:00:00+05:30"},
                                                         {"allowLateSubmission", false},
                                                         {"latePenaltyPercentage", 5},
                                                         {"timeLimit", 30},
                                                         {"assignedGroups", {"g1"}},
                                                         {"attachments", core::Json::array()}});
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer["message"], "Exam created locally");
    const std::string id = answer["id"];
    EXPECT_EQ(text_of("SELECT created_by FROM local_exams"), "teach@school.test");
    // Due dates are stored in UTC with a space and no offset: 17:00 at +05:30 is 11:30. The
    // listing below gives the same instant with a T in place of the space.
    EXPECT_EQ(text_of("SELECT due_date FROM local_exams"), "2026-05-01 11:30:00");
    // An empty attachment list is not stored as the text []. The listing still has to turn it back
    // into an empty array, which the check on exam["attachments"] covers.
    EXPECT_EQ(text_of("SELECT attachments FROM local_exams"), "<null>");
    // Joining both columns into one text checks in one go that the queued operation is a
    // create_exam and that it points at the id the command answered.
    EXPECT_EQ(text_of("SELECT record_id || ' ' || operation_type FROM sync_queue"), id + " create_exam");

    const core::Json mine = call("get_local_exams", {{"userType", "institution_faculty"}, {"userEmail", "teach@school.test"}});
    ASSERT_EQ(mine["total"], 1);
    const core::Json& exam = mine["data"][0];
    EXPECT_EQ(exam["due_date"], "2026-05-01T11:30:00");
    EXPECT_EQ(exam["status"], "draft");
    EXPECT_EQ(exam["allow_late_submission"], false);
    EXPECT_EQ(exam["attachments"], core::Json::array());
    // Faculty see exams by creator, so another address gets a total of 0 rather than an error.
    EXPECT_EQ(call("get_local_exams", {{"userType", "institution_faculty"}, {"userEmail", "other@school.test"}})["total"], 0);
}

TEST_F(LocalExamsTest, ListsPublishedExamsOfTheStudentsGroupsOnly) {
    // Sam belongs to g1 alone. The listing has to get from the email to the group through this
    // row, as the call passes no group.
    exec("INSERT INTO local_group_students (id, group_id, student_id, student_name, student_email) "
         "VALUES ('m1', 'g1', 's', 'Sam', 'sam@school.test')");
    struct Row {
        const char* id;
        const char* status;
        const char* groups;
    };
    // The groups text is pasted into the SQL as it stands, so a value brings its own quotes and
    // NULL can go without. Just e1 passes both tests: e2 fails on status and e3 on group, while e4
    // and e5 have no readable group list and must drop out without failing the whole listing.
    for (const Row& r : {Row{"e1", "published", "'[\"g1\"]'"}, Row{"e2", "draft", "'[\"g1\"]'"},
                         Row{"e3", "published", "'[\"g2\"]'"}, Row{"e4", "published", "'not json'"},
                         Row{"e5", "published", "NULL"}}) {
        exec(std::string("INSERT INTO local_exams (id, title, created_by, license_key, status, assigned_groups) VALUES ('") +
             r.id + "', 'T', 'x', '" + exams_test::kAccountKey + "', '" + r.status + "', " + r.groups + ")");
    }
    // An empty type and a faculty type in the wrong case both get the student's view, so the
    // faculty type is matched by exact case. Listing by creator would give 0 here, since
    // created_by is x.
    for (const char* type : {"student", "", "institution_Faculty"}) {
        const core::Json listed = call("get_local_exams", {{"userType", type}, {"userEmail", "sam@school.test"}});
        ASSERT_EQ(listed["total"], 1) << type;
        EXPECT_EQ(listed["data"][0]["id"], "e1");
    }
    EXPECT_EQ(call("get_local_exams", {{"userType", "student"}, {"userEmail", "nobody@school.test"}})["total"], 0);
}

TEST_F(LocalExamsTest, ResubmittingKeepsOneRowAndQueuesEachSubmission) {
    const std::string exam = create_exam("Algebra");
    submit(exam, "sam@school.test", "first");
    // The grade is written straight into the table so that the second submission meets a row that
    // is already graded.
    exec("UPDATE local_exam_submissions SET score = 8, feedback = 'ok'");
    submit(exam, "sam@school.test", "second");
    EXPECT_EQ(count_of("local_exam_submissions"), 1);
    // The new text replaces the old one while score and feedback stay. An upsert that rewrote the
    // whole row would lose the grade.
    EXPECT_EQ(text_of("SELECT submission_text || ' ' || score || ' ' || feedback FROM local_exam_submissions"), "second 8.0 ok");
    EXPECT_EQ(count_of("sync_queue WHERE operation_type = 'submit_exam'"), 2);

    const core::Json mine = call("get_local_submissions_for_student", {{"studentEmail", "sam@school.test"}});
    ASSERT_EQ(mine["total"], 1);
    EXPECT_EQ(mine["data"][0]["status"], "submitted");
    EXPECT_EQ(mine["data"][0]["score"], 8.0);
    EXPECT_EQ(rejection("submit_local_exam", {{"examId", "nope"}, {"studentEmail", "a@b"}, {"submissionText", "x"},
                                              {"attachments", core::Json::array()}}),
              "Exam not found: Record not found");
}

TEST_F(LocalExamsTest, TwoSubmissionsAtOnceKeepOneRow) {
    const std::string exam = create_exam("Algebra");
    for (int round = 0; round < 5; ++round) {
        // The first round races to insert the row and the later ones race to update it. The lambda
        // borrows exam by reference, so the thread is joined before the round ends.
        std::thread other([&] { submit(exam, "pat@school.test", "from a second window"); });
        submit(exam, "pat@school.test", "from the first window");
        other.join();
    }
    EXPECT_EQ(count_of("local_exam_submissions WHERE student_email = 'pat@school.test'"), 1);
    // Five rounds of two submissions make 10 queued operations. The row is shared, but no
    // submission may be lost from the queue.
    EXPECT_EQ(count_of("sync_queue WHERE operation_type = 'submit_exam'"), 10);
}

}  // namespace
