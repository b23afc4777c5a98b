// The background sync against the fake exam backend: the loop through the dispatcher with a short
// interval, and single queue passes for the fault modes.
#include "handlers/exams/exam_sync.h"

#include <chrono>

#include "exams_test_support.h"
#include "kit/fake_program.h"

namespace {

using namespace std::chrono_literals;
using exams_test::ExamsTest;
using Fault = testkit::FakeExamBackend::Fault;

// Tests drive the sync in two ways. The first starts the real loop and waits for its effects; the
// others call pass(), which does the work on the test's own thread, so the exact number of passes
// is known.
class ExamSyncTest : public ExamsTest {
protected:
    // One pass over the queue, as a cycle runs it when online.
    void pass() {
        // Built anew for each pass, after the test has put its settings in place.
        const auto client = handlers::exams::exam_backend_client();
        auto done = db::with_connection(
            [&](db::Connection& conn) { return handlers::exams::run_queue_pass(conn, client); });
        // Only says that the pass itself ran. An operation that fails does not fail the pass; its
        // outcome is on the sync_queue row, in attempts and last_error.
        ASSERT_TRUE(done) << done.error();
    }
};

TEST_F(ExamSyncTest, PushesWorkMadeOfflineOnceOnlineAndEmptiesTheQueue) {
    const std::string first = create_exam("Algebra");
    create_exam("Geometry");
    submit(first, "sam@school.test");
    // Two exams and one submission, each queued as its own operation.
    EXPECT_EQ(count_of("sync_queue"), 3);

    // The wording is fixed: it speaks of five minutes although the fixture has set the interval to
    // 40.
    EXPECT_EQ(call("start_background_sync"), "Background sync started (5-minute intervals)");
    EXPECT_EQ(call("start_background_sync"), "Background sync started (5-minute intervals)");  // no second loop
    // Offline: cycles look the host up and send nothing.
    ASSERT_TRUE(testkit::poll_until([&] { return lookups() >= 2; }));
    // Waiting for the second lookup lets the first offline cycle finish, so the empty request list
    // is not just a loop that has yet to start.
    EXPECT_TRUE(backend_.requests().empty());
    EXPECT_EQ(count_of("sync_queue"), 3);

    set_online(true);
    ASSERT_TRUE(testkit::poll_until([&] { return count_of("sync_queue") == 0; }));
    EXPECT_EQ(count_of("local_exams WHERE backend_id IS NOT NULL AND is_synced = 1"), 2);
    EXPECT_EQ(count_of("local_exam_submissions WHERE backend_id IS NOT NULL AND is_synced = 1"), 1);

    // The queue is sent in the order it was filled, so the first request is Algebra. Exactly two
    // requests also show that the second start command did not cause double sending.
    const auto creates = backend_.requests_to("POST", "/api/exams");
    ASSERT_EQ(creates.size(), 2u);
    const core::Json exam = core::Json::parse(creates[0].body);
    EXPECT_EQ(exam["title"], "Algebra");
    EXPECT_EQ(exam["license_key"], exams_test::kAccountKey);
    EXPECT_EQ(exam["late_penalty_percentage"], 10);
    EXPECT_TRUE(exam["due_date"].is_null());

    // The submission goes to the backend's id for the exam, which exists only once the exam itself
    // has been pushed. The order of the queue provides for that within a single pass.
    const std::string backend_exam = text_of("SELECT backend_id FROM local_exams WHERE id = '" + first + "'");
    const auto submits = backend_.requests_to("POST", "/student/exams/" + backend_exam + "/submit");
    ASSERT_EQ(submits.size(), 1u);
    // The bearer value is the local exam id. The account key travels in the body as license_key.
    EXPECT_EQ(testkit::header_value(submits[0], "authorization"), "Bearer " + first);
    EXPECT_EQ(core::Json::parse(submits[0].body),
              (core::Json{{"submission_text", "my answer"},
                          {"attachment_ids", core::Json::array()},
                          {"license_key", exams_test::kAccountKey}}));
}

TEST_F(ExamSyncTest, RecordsOneAttemptPerFailedPassAndParksWhatMustNotBeSentAgain) {
    struct Case {
        const char* name;
        Fault fault;
        const char* attempts;
        const char* error_start;
        std::size_t requests_after_two_passes;
    };
    // A plain failure is tried again, so two passes give 2 attempts and 2 requests. The numeric id
    // case jumps to 3 on the first pass, the count at which a row is left alone, so the second
    // pass sends nothing and the total stays at 1 request.
    const Case cases[] = {
        {"server error", Fault::failing, "2", "Backend API error: 500 Internal Server Error", 2},
        {"not JSON", Fault::not_json, "2", "Failed to parse response: ", 2},
        {"cut body", Fault::cut_body, "2", "Failed to send to backend: ", 2},
        // The backend may have stored it: parked at once, never sent again.
        {"numeric id", Fault::numeric_id, "3", "Backend reply has no id", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, and the queries below read sync_queue without a condition, so
        // it must hold just the row of the current case.
        exec("DELETE FROM sync_queue; DELETE FROM local_exams;");
        backend_.clear_requests();
        backend_.set_fault(c.fault);
        const std::string exam = create_exam("Physics");
        pass();
        EXPECT_EQ(text_of("SELECT attempts FROM sync_queue"), c.fault == Fault::numeric_id ? "3" : "1");
        pass();
        EXPECT_EQ(text_of("SELECT attempts FROM sync_queue"), c.attempts);
        // rfind from position 0 tests whether the text starts with the expected words; the rest of
        // the message may vary.
        EXPECT_EQ(text_of("SELECT last_error FROM sync_queue").rfind(c.error_start, 0), 0u)
            << text_of("SELECT last_error FROM sync_queue");
        EXPECT_EQ(backend_.requests().size(), c.requests_after_two_passes);
        // The exam stays without a backend id in every case, even where the backend sent a reply
        // that could be read.
        EXPECT_EQ(text_of("SELECT backend_id FROM local_exams WHERE id = '" + exam + "'"), "<null>");
    }
}

TEST_F(ExamSyncTest, GivesUpOnASlowBackendAfterTheRequestTimeOut) {
    // The limit of 200 has to run out well before the backend's delay of 1000 ms, so the pass ends
    // without a reply.
    testkit::ScopedEnv timeout(std::string(handlers::exams::kRequestTimeoutVariable), "200");
    backend_.set_delay(1000ms);
    backend_.set_fault(Fault::slow);
    create_exam("Slow");
    pass();
    // Running out of time counts as one ordinary attempt, below the three that park a row.
    EXPECT_EQ(text_of("SELECT attempts FROM sync_queue"), "1");
    EXPECT_EQ(text_of("SELECT last_error FROM sync_queue").rfind("Failed to send to backend: ", 0), 0u);
}

TEST_F(ExamSyncTest, ParksAnUnknownOperationAfterThreeFailuresWithoutARequest) {
    // Written straight into the queue. The attempts column is left out and so starts at its
    // default.
    exec("INSERT INTO sync_queue (id, operation_type, table_name, record_id, operation_data, license_key) "
         "VALUES ('op-1', 'update_exam', 'local_exams', 'x', '{}', 'k')");
    // Passes one to three each add an attempt; the fourth finds 3 and leaves the row as it is.
    for (int i = 0; i < 4; ++i) pass();
    EXPECT_EQ(text_of("SELECT attempts FROM sync_queue"), "3");
    EXPECT_EQ(text_of("SELECT last_error FROM sync_queue"), "Unknown operation type: update_exam");
    EXPECT_TRUE(backend_.requests().empty());
}

TEST_F(ExamSyncTest, FailsASubmissionWhoseExamHasNoBackendIdYet) {
    const std::string exam = create_exam("Chemistry");
    submit(exam, "kim@school.test");
    // With the create operation still queued, the pass would push the exam first and the
    // submission would then find its backend id.
    exec("DELETE FROM sync_queue WHERE operation_type = 'create_exam'");
    pass();
    EXPECT_EQ(text_of("SELECT attempts FROM sync_queue"), "1");
    EXPECT_EQ(text_of("SELECT last_error FROM sync_queue"), "Exam not synced to backend yet");
    // The missing id is noticed before anything is sent, yet it still uses up an attempt.
    EXPECT_TRUE(backend_.requests().empty());
}

}  // namespace
