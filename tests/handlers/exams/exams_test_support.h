// What the exam tests share: the app on a fresh store with an account key recorded, the fake exam
// backend that the backend address setting points to, a resolver the test switches on and off
// (no DNS), a short sync interval, and a plain connection to the store file to look at rows.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "fakes/exam_backend_fake.h"
#include "handlers/exams/exam_sync.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"

namespace exams_test {

// Recorded for the app in SetUp and expected again as license_key in the bodies the sync sends.
inline constexpr const char* kAccountKey = "acct-key-0001";

// Commands go in through app_, the sync carries queued rows to backend_, and store_ reads the
// results from the same file over a connection of its own. Every test starts offline and without a
// sync loop, until it asks for them.
class ExamsTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so tests can use store_ and the
    // two shared values without checking them.
    void SetUp() override {
        ASSERT_TRUE(secure_store::record_account_key(handle(), kAccountKey));
        online_ = std::make_shared<std::atomic<bool>>(false);
        lookups_ = std::make_shared<std::atomic<int>>(0);
        // The resolver holds its own shares of the flag and the counter instead of a pointer to
        // the fixture. Both members are destroyed before app_, and a sync loop may still look the
        // host up in between. The host name is ignored.
        handlers::exams::exam_sync_state(handle())->set_resolver([online = online_, lookups = lookups_](const std::string&) {
            // Counted before the answer, so lookups made while offline are included.
            ++*lookups;
            return online->load();
        });
        auto opened = db::Connection::open(db::store_file(app_.data_dir()));
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
        // The app may hold the database lock at the moment a test reads. SQLite then waits up to
        // 30 seconds instead of reporting busy at once.
        ASSERT_TRUE(store_->set_busy_timeout(30000));
    }

    platform::AppHandle handle() { return app_.shell().app(); }
    void set_online(bool online) { online_->store(online); }
    int lookups() const { return lookups_->load(); }

    // Runs a command that should succeed. On failure the error is recorded and null returned, so
    // the test goes on.
    core::Json call(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> answer = app_.invoke(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : core::Json(nullptr);
    }
    // The counterpart of call() for commands that should fail: it answers the error text, or an
    // empty string if the command went through.
    std::string rejection(const std::string& name, core::Json args = core::Json::object()) {
        core::Result<core::Json> answer = app_.invoke(name, std::move(args));
        EXPECT_FALSE(answer) << name << " resolved with " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }
    // Takes several statements in one string, separated by semicolons. A failed ASSERT leaves only
    // this function, not the calling test.
    void exec(const std::string& sql) {
        auto done = store_->execute_batch(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    // The single text (NULL as "<null>") a query answers.
    std::string text_of(const std::string& sql) {
        auto statement = store_->prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return {};
        auto row = statement->step();
        // Two things are checked: that the step raised no error, and that it found a row. Either
        // one missing records a failure and answers an empty string.
        EXPECT_TRUE(row && *row) << sql;
        if (!row || !*row) return {};
        return statement->is_null(0) ? "<null>" : statement->column_text(0);
    }
    // The argument is put after FROM as it stands, so it can carry a condition, as in "local_exams
    // WHERE is_synced = 1".
    std::int64_t count_of(const std::string& from) { return std::stoll(text_of("SELECT COUNT(*) FROM " + from)); }

    // An exam as a teacher creates it; answers its id.
    std::string create_exam(const std::string& title, int max_score = 100) {
        // No due date, no time limit and no groups, but late work allowed at 10 percent, a value
        // the sync test looks for in the pushed body.
        const core::Json answer = call("create_local_exam", {{"title", title},
                                                             {"description", nullptr},
                                                             {"examType", "quiz"},
                                                             {"instructions", nullptr},
                                                             {"maxScore", max_score},
                                                             {"dueDate", nullptr},
                                                             {"allowLateSubmission", true},
                                                             {"latePenaltyPercentage", 10},
                                                             {"timeLimit", nullptr},
                                                             {"assignedGroups", core::Json::array()},
                                                             {"attachments", core::Json::array()}});
        return answer.value("id", "");
    }
    // Takes the local exam id, not the backend's. The reply speaks only of saving locally; sending
    // is left to a later sync.
    void submit(const std::string& exam_id, const std::string& email, const std::string& text = "my answer") {
        EXPECT_EQ(call("submit_local_exam", {{"examId", exam_id},
                                             {"studentEmail", email},
                                             {"submissionText", text},
                                             {"attachments", core::Json::array()}}),
                  "Submission saved locally");
    }

    // Declared first, so it outlives the app and its sync loop.
    testkit::FakeExamBackend backend_;
    // Set before app_ is built and undone only after it is gone, so the app and its loop see the
    // fake's address for their whole life.
    testkit::ScopedEnv backend_url_{"DOZEZAVIV_BACKEND_URL", backend_.base_url()};
    testkit::ScopedEnv interval_{std::string(handlers::exams::kSyncIntervalVariable), "40"};
    testkit::TestApp app_;
    // Optional because the path comes from app_ and opening can fail, so SetUp fills it.
    std::optional<db::Connection> store_;
    std::shared_ptr<std::atomic<bool>> online_;
    std::shared_ptr<std::atomic<int>> lookups_;
};

}  // namespace exams_test
