// The exam notification list and the AI-practicals state through the dispatcher.
#include "handlers/exams/exam_notifications.h"
#include "handlers/exams/practicals_state.h"

#include "exams_test_support.h"

namespace {

using exams_test::ExamsTest;

// Notices are added, listed, marked and cleared through the dispatcher, with the reply objects
// compared whole where their shape matters. The add helper fixes the exam, title and key, so type,
// submission, time and email are what a test can vary. The user helper gives the key and email
// pair that the list, count, mark and clear commands take, and it has to match what add sends by
// default.
class NotificationsTest : public ExamsTest {
protected:
    core::Json add(const std::string& type, const core::Json& submission, const core::Json& timestamp = nullptr,
                   const std::string& email = "u@school.test") {
        return call("add_exam_notification", {{"notificationType", type},
                                              {"examId", "e1"},
                                              {"examTitle", "Algebra"},
                                              {"submissionId", submission},
                                              {"licenseKey", "K"},
                                              {"userEmail", email},
                                              {"timestamp", timestamp}});
    }
    core::Json user() { return {{"licenseKey", "K"}, {"userEmail", "u@school.test"}}; }
};

TEST_F(NotificationsTest, AddsOnceListsNewestFirstAndMarks) {
    const core::Json first = add("new_exam", nullptr, "2025-11-05T10:20:30.123Z");
    EXPECT_EQ(first["success"], true);
    EXPECT_EQ(first["message"], "Notification added successfully");
    // The same type, exam and user with no submission counts as a duplicate even though this call
    // has no timestamp and the first had one, so the time is not part of the match. It is answered
    // as a value with success false, not as a rejection.
    EXPECT_EQ(add("new_exam", nullptr), (core::Json{{"success", false}, {"message", "Duplicate notification prevented"}, {"data", nullptr}}));
    EXPECT_EQ(add("graded", "s1", "2025-11-06T00:00:00")["success"], true);
    // An unknown type is rejected, unlike a duplicate. The check with rfind at position 0 means
    // "begins with", which leaves the wording after the prefix free.
    EXPECT_EQ(rejection("add_exam_notification", {{"notificationType", "other"}, {"examId", "e"}, {"examTitle", "t"},
                                                  {"submissionId", nullptr}, {"licenseKey", "K"}, {"userEmail", "u"},
                                                  {"timestamp", nullptr}})
                  .rfind("Failed to insert notification: ", 0),
              0u);

    const core::Json listed = call("get_exam_notifications", user());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["notification_type"], "graded");
    // The trailing Z is dropped on the way through and the milliseconds are kept.
    EXPECT_EQ(listed[1]["timestamp"], "2025-11-05T10:20:30.123");
    // Two rows are unread, which also shows that neither the duplicate nor the refused type left
    // one behind.
    EXPECT_EQ(call("get_unread_count", user()), 2);

    EXPECT_EQ(call("mark_notification_as_read", {{"notificationId", "nope"}}),
              (core::Json{{"success", false}, {"message", "Notification not found"}, {"data", nullptr}}));
    EXPECT_EQ(call("mark_notification_as_read", {{"notificationId", first["data"]["id"]}})["message"], "Notification marked as read");
    core::Json viewed = user();
    viewed["examId"] = "e1";
    viewed["submissionId"] = nullptr;
    // The count is 2 although one notice was already read and the other belongs to submission s1.
    // With a null submissionId the command covers the whole exam, and it counts rows matched
    // rather than rows that were still unread.
    EXPECT_EQ(call("mark_exam_as_viewed", viewed)["data"], (core::Json{{"count", 2}}));
    // Viewing the exam has already marked both notices as read, so none are left to mark. The rows
    // themselves remain until the clear below removes them.
    EXPECT_EQ(call("mark_all_notifications_as_read", user())["message"], "Marked 0 notification(s) as read");
    EXPECT_EQ(call("clear_exam_notifications", user())["message"], "Cleared 2 notification(s)");
}

TEST_F(NotificationsTest, SyncCountsRefusedAndDuplicateNoticesAsSkippedAndGoesOn) {
    // This row makes the first notice of the batch a duplicate.
    add("new_exam", nullptr);
    // Notices inside the batch use snake_case names, unlike the camelCase arguments of the
    // commands. Submission and timestamp are left out here, so both may be absent.
    auto notice = [](const char* type) {
        return core::Json{{"notification_type", type}, {"exam_id", "e1"}, {"exam_title", "Algebra"},
                          {"license_key", "K"},       {"user_email", "u@school.test"}};
    };
    // A notice may also come as a plain array, read by position: type, exam id, title, submission
    // id, key, email, timestamp.
    core::Json as_array = core::Json::array({"graded", "e1", "Algebra", "s9", "K", "u@school.test", nullptr});
    // The duplicate new_exam and the refused type other are the 2 skipped; new_submission and the
    // array are the 2 added. The refused one stands in the middle so that the later two prove the
    // batch goes on after it.
    const core::Json reply = call("sync_notifications_to_db",
                                  {{"notifications", {notice("new_exam"), notice("other"), notice("new_submission"), as_array}}});
    EXPECT_EQ(reply, (core::Json{{"success", true},
                                 {"message", "Synced notifications: added=2, skipped=2"},
                                 {"data", {{"added", 2}, {"skipped", 2}}}}));
    EXPECT_EQ(call("sync_notifications_to_db", {{"notifications", core::Json::array()}})["data"],
              (core::Json{{"added", 0}, {"skipped", 0}}));
}

class PracticalsTest : public ExamsTest {};

TEST_F(PracticalsTest, KeepsValuesPerAccountAsTextAndRoundTripsALargeValue) {
    // The value is 5 * 1024 * 1024 = 5,242,880 letters plus two quote characters, which are part
    // of the stored text and must come back with it.
    const std::string large = "\"" + std::string(5 * 1024 * 1024, 'x') + "\"";
    EXPECT_EQ(call("ai_practicals_set", {{"key", "duzive_ai_practicals_progress_v1"}, {"value", "{\"a\":1}"}}), nullptr);
    EXPECT_EQ(call("ai_practicals_set", {{"key", "big"}, {"value", large}}), nullptr);
    // A key of blanks is an error for a single set, whereas the batch below passes over such an
    // entry and leaves it out of its count.
    EXPECT_EQ(rejection("ai_practicals_set", {{"key", "   "}, {"value", "x"}}), "key is required");
    // Entries may be objects with key and value or two-element arrays. Three are sent and 2 are
    // counted, because the last has a blank key.
    EXPECT_EQ(call("ai_practicals_set_many",
                   {{"entries", {{{"key", "k1"}, {"value", "1"}}, {"k2", "2"}, {{"key", " "}, {"value", "skipped"}}}}}),
              2);
    EXPECT_EQ(call("ai_practicals_set_many", {{"entries", core::Json::array()}}), 0);
    // Removing a key that was never set answers the same as removing one that exists, so callers
    // need not check first.
    EXPECT_EQ(call("ai_practicals_remove", {{"key", "absent"}}), nullptr);
    EXPECT_EQ(call("ai_practicals_remove", {{"key", "k2"}}), nullptr);

    std::map<std::string, std::string> loaded;
    for (const core::Json& row : call("ai_practicals_load")) loaded[row["key"]] = row["value"];
    // The three left are the progress value, big and k1; k2 was removed and the blank key was
    // never stored.
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded["duzive_ai_practicals_progress_v1"], "{\"a\":1}");
    EXPECT_EQ(loaded["big"], large);
    // No call names an account, yet the rows carry the key of the current one.
    EXPECT_EQ(text_of("SELECT DISTINCT license_key FROM ai_practicals_state"), exams_test::kAccountKey);

    // Once another account is recorded, the load answers an empty array and not the rows written
    // under the former key.
    ASSERT_TRUE(secure_store::record_account_key(handle(), "another-account"));
    EXPECT_EQ(call("ai_practicals_load"), core::Json::array());
}

}  // namespace
