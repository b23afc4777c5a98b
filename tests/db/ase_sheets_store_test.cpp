// Answer sheets and results on a migrated store: matching a sheet to the roster, creating and
// editing bundles, identification, matches and processing states, saving the marks of a grading
// all or nothing, teacher overrides, and the bundle and results listings.
#include "db/rows_ase_sheets.h"
#include "db/tables_ase_sheets.h"

#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ase_support.h"

namespace {

using dbtest::column_texts;
using dbtest::kAccount;
using dbtest::scalar;

// Drives the sheet, match, grading and listing calls against a real SQLite store, then reads the
// rows back with plain SQL, so a test sees what was stored as well as what the call answered.
// Rosters and bundles come from the shared fixture, and the helpers here flatten one sheet row to
// a single string for comparing. Failure cases plant triggers that abort a chosen statement, then
// check that the earlier statements of the same call were undone. A planted trigger stays until it
// is dropped, so such cases come last in their test or drop it before going on.
class AseSheetsStoreTest : public dbtest::AseStoreTest {
protected:
    // Gives student id, match status, processing status, name and roll number, joined by '|'. Each
    // nullable column goes through coalesce because in SQL NULL || 'x' is NULL, so one absent
    // value would wipe out the whole string.
    std::string sheet_state(const std::string& id) {
        return scalar(conn(), "SELECT coalesce(student_id, 'NULL') || '|' || match_status || '|' || processing_status || '|' || "
                              "coalesce(student_name, 'NULL') || '|' || coalesce(roll_no, 'NULL') FROM ase_answer_sheets "
                              "WHERE id = '" + id + "'");
    }
    // Gives total, maximum, processing status, overall comment, original total and error message.
    // Scores are turned to text by SQLite, so a stored total of 3 reads as "3.0", not "3".
    std::string totals(const std::string& id) {
        return scalar(conn(), "SELECT coalesce(total_score, 'NULL') || '|' || coalesce(max_score, 'NULL') || '|' || "
                              "processing_status || '|' || coalesce(overall_comment, 'NULL') || '|' || "
                              "coalesce(original_total, 'NULL') || '|' || coalesce(error_message, 'NULL') "
                              "FROM ase_answer_sheets WHERE id = '" + id + "'");
    }
    // Keeps the order in which the store lists the results, so a comparison checks the sorting
    // too.
    std::vector<std::string> questions(const std::string& sheet) {
        std::vector<std::string> out;
        const auto rows = db::list_question_results(conn(), sheet).value();
        for (const auto& r : rows) out.push_back(r.question_no);
        return out;
    }
};

// Two identifiers that are blank after trimming count as the same, as "" and two spaces show. The
// literal with ß is split before its "e" because a hex escape takes in every hex digit that
// follows, and "e" is one.
TEST_F(AseSheetsStoreTest, IdentifiersMatchTrimmedWithAsciiLettersInAnyCase) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"ab12 ", "AB12", true},   {"  x\t", "X", true},      {"a", "ab", false},     {"", "  ", true},
        {"\xC3\xA9", "\xC3\x89", false},  // é and É: only A to Z ignore case
        {"stra\xC3\x9F" "e", "STRASSE", false}, {"A-1", "a-1", true}, {"A_1", "a-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(db::same_identifier(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The roll number is tried first and the name only when it finds no one. A bundle that matches
// nobody is still created, just without a student.
TEST_F(AseSheetsStoreTest, ANewBundleIsQueuedAndLinkedWhenItsRollNumberOrNameIsOnTheRoster) {
    const std::string ab = make_student("Ann Lee", "AB12");
    const std::string bo = make_student("Bo Chen", "C7");
    const auto plain = make_bundle();
    EXPECT_EQ(plain.file_path, "");
    // Nothing was typed, so there was nothing to look up: the match stays "pending", while
    // processing is "queued" from the start.
    EXPECT_EQ(sheet_state(plain.id), "NULL|pending|queued|NULL|NULL");
    EXPECT_TRUE(db::list_sheet_pages(conn(), plain.id)->empty());

    // " ab12 " is trimmed and compared without regard to case, so it finds the roster's "AB12".
    EXPECT_EQ(make_bundle(std::nullopt, " ab12 ").student_id, ab);
    // The roll number matches no one; the name does.
    EXPECT_EQ(make_bundle("BO CHEN", "X9").student_id, bo);
    EXPECT_EQ(make_bundle("Nobody", "X9").student_id, std::nullopt);

    // The four values are name, roll number, file label and upload method. The blank name is
    // stored as absent rather than as an empty string; the roll number and label are stored
    // trimmed.
    auto labelled = db::create_bundle(conn(), kAccount, assessment_, {"  ", " R1 ", "  Script 4 ", "wifi"});
    ASSERT_TRUE(labelled) << labelled.error();
    EXPECT_EQ(labelled->original_filename, "Script 4");
    EXPECT_EQ(labelled->student_name, std::nullopt);
    EXPECT_EQ(labelled->roll_no, "R1");
    EXPECT_EQ(labelled->upload_method, "wifi");
    EXPECT_EQ(db::create_bundle(conn(), "other", assessment_, {}).error(), "Assessment not found for current user");

    // The number is how many inserts still succeed before the failure, so 0 stops the very first
    // one.
    dbtest::fail_inserts_from(conn(), "ase_answer_sheets", 0);
    EXPECT_EQ(db::create_bundle(conn(), kAccount, assessment_, {}).error(), "Insert answer sheet failed: injected");
}

// The roster accepts roll numbers that differ only in case, although matching treats them as
// equal. The tie goes to whichever row the store returns first.
TEST_F(AseSheetsStoreTest, ARosterWithTwoRollNumbersDifferingInCaseLinksTheFirstTheStoreReturns) {
    make_student("One", "ab1");
    make_student("Two", "AB1");
    // There is no ORDER BY on purpose: the test asks the store for its own order instead of
    // assuming that "ab1" comes first because it was added first.
    const std::string first = column_texts(conn(), "SELECT id FROM ase_students WHERE assessment_id = '" + assessment_ + "'").front();
    EXPECT_EQ(make_bundle(std::nullopt, "Ab1").student_id, first);
    // The link is rolled back with a failing link statement, and the new sheet with it.
    dbtest::fail_writes_of(conn(), "ase_answer_sheets", "UPDATE");
    // The sheet is inserted first and linked by an UPDATE afterwards. Aborting the UPDATE
    // therefore fails the call when the new row already exists, which is the moment a rollback
    // matters.
    EXPECT_EQ(db::create_bundle(conn(), kAccount, assessment_, {std::nullopt, "AB1", std::nullopt, "x"}).error(),
              "Link student failed: injected");
    // The one row left is the bundle made above, before the trigger was planted.
    EXPECT_EQ(rows_of("ase_answer_sheets"), "1");
}

TEST_F(AseSheetsStoreTest, EditingAndIdentifyingKeepWhatWasTypedAndRelink) {
    const std::string ann = make_student("Ann", "A1");
    const auto sheet = make_bundle(std::nullopt, "A1");
    ASSERT_EQ(sheet.student_id, ann);

    // The edit replaces both typed values and matches afresh. "Zed" is not on the roster and the
    // blank roll number becomes NULL, so the link to Ann is dropped and the status turns to
    // "manual".
    auto edited = db::update_bundle_student(conn(), kAccount, sheet.id, " Zed ", " ");
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(sheet_state(sheet.id), "NULL|manual|queued|Zed|NULL");
    EXPECT_EQ(db::update_bundle_student(conn(), kAccount, sheet.id, std::nullopt, "a1")->match_status, "matched");
    EXPECT_EQ(db::update_bundle_student(conn(), kAccount, "missing", std::nullopt, std::nullopt).error(), "Answer sheet not found");
    EXPECT_EQ(db::update_bundle_student(conn(), "other", sheet.id, std::nullopt, std::nullopt).error(),
              "Assessment not found for current user");

    // A typed name is kept; only the missing roll number is filled, and it links.
    const auto typed = make_bundle("Typed Name");
    // Puts the sheet in a failed state first, to show that a successful identification queues it
    // again and clears the old message.
    exec("UPDATE ase_answer_sheets SET processing_status = 'error', error_message = 'boom' WHERE id = '" + typed.id + "'");
    // What was read fills only the gaps. "Read Name" is passed over because a name was typed,
    // while "a1 " fills the empty roll number, is trimmed, and links the sheet to Ann's "A1".
    auto identified = db::save_identification(conn(), kAccount, typed.id, {"Read Name", "a1 ", 0.75, R"({"name":"Read Name"})"});
    ASSERT_TRUE(identified) << identified.error();
    EXPECT_EQ(sheet_state(typed.id), ann + "|matched|queued|Typed Name|a1");
    EXPECT_EQ(identified->match_confidence, 0.75);
    EXPECT_EQ(identified->error_message, std::nullopt);
    // The detected text is handed on as a JSON string holding JSON, not as a nested object, so a
    // reader has to parse it a second time.
    EXPECT_EQ(core::Json(*identified).at("detected_text_json"), R"({"name":"Read Name"})");

    const auto blank = make_bundle();
    // A blank name and no roll number leave nothing to search with, which gives "unmatched". A
    // name that finds nobody gives "ambiguous" in the next call.
    ASSERT_TRUE(db::save_identification(conn(), kAccount, blank.id, {" ", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(sheet_state(blank.id), "NULL|unmatched|queued|NULL|NULL");
    ASSERT_TRUE(db::save_identification(conn(), kAccount, blank.id, {"Stranger", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(sheet_state(blank.id), "NULL|ambiguous|queued|Stranger|NULL");
}

// These setters store what the caller passes, without matching or checking the status text:
// "whatever" is accepted. An absent value clears its column instead of keeping the old one.
TEST_F(AseSheetsStoreTest, MatchesAndStatusesAreWrittenAsGivenWithAbsentValuesCleared) {
    const std::string ann = make_student("Ann", "A1");
    const auto sheet = make_bundle();
    ASSERT_TRUE(db::set_sheet_match(conn(), kAccount, sheet.id, {ann, "matched", 0.9, "{}"}));
    EXPECT_EQ(scalar(conn(), "SELECT match_confidence FROM ase_answer_sheets"), "0.9");
    ASSERT_TRUE(db::set_sheet_match(conn(), kAccount, sheet.id, {ann, "whatever", std::nullopt, std::nullopt}));
    EXPECT_EQ(scalar(conn(), "SELECT coalesce(match_confidence, 'NULL') || match_status FROM ase_answer_sheets"), "NULLwhatever");
    // The student id is guarded by the foreign key alone, so the error carries SQLite's own words.
    // The failed update leaves the earlier link to Ann in place.
    const std::string unknown = db::set_sheet_match(conn(), kAccount, sheet.id, {"no-such-student", "m", {}, {}}).error();
    EXPECT_EQ(unknown, "Update sheet match failed: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar(conn(), "SELECT student_id FROM ase_answer_sheets"), ann);

    ASSERT_TRUE(db::set_sheet_processing_status(conn(), kAccount, sheet.id, "error", "timeout"));
    EXPECT_EQ(totals(sheet.id), "NULL|NULL|error|NULL|NULL|timeout");
    // Passing no message clears "timeout", so an old error does not linger on a sheet that is
    // being worked on again.
    ASSERT_TRUE(db::set_sheet_processing_status(conn(), kAccount, sheet.id, "grading", std::nullopt));
    EXPECT_EQ(totals(sheet.id), "NULL|NULL|grading|NULL|NULL|NULL");
    EXPECT_EQ(db::set_sheet_processing_status(conn(), "other", sheet.id, "x", std::nullopt).error(),
              "Assessment not found for current user");

    // Resetting interrupted work: only this assessment's identifying and grading sheets.
    const std::string other = make_assessment("Other", "other");
    const struct {
        const char* status;
        const char* assessment;
    } sheets[] = {{"identifying", "mine"}, {"grading", "mine"}, {"error", "mine"}, {"done", "mine"}, {"grading", "other"}};
    // Clears the sheet used above, so that the count and the listing below cover just the five
    // rows inserted next.
    exec("DELETE FROM ase_answer_sheets");
    int n = 0;
    for (const auto& s : sheets) {
        // Rows are written directly because the test needs a known old updated_at and message. The
        // running ids s0 to s4 make ORDER BY id follow the order of the table above.
        exec("INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method, processing_status, error_message, "
             "updated_at) VALUES ('s" + std::to_string(n++) + "', '" + (std::string(s.assessment) == "mine" ? assessment_ : other) +
             "', '', 'x', '" + s.status + "', 'old', '2020-01-01 00:00:00')");
    }
    EXPECT_EQ(*db::reset_interrupted_sheets(conn(), kAccount, assessment_), 2);
    // Only the status changes, and only for the first two rows: the reset leaves the message and
    // updated_at as they were. The last row is also "grading" but belongs to the other assessment.
    EXPECT_EQ(column_texts(conn(), "SELECT processing_status || '|' || error_message || '|' || updated_at FROM ase_answer_sheets ORDER BY id"),
              (std::vector<std::string>{"queued|old|2020-01-01 00:00:00", "queued|old|2020-01-01 00:00:00",
                                        "error|old|2020-01-01 00:00:00", "done|old|2020-01-01 00:00:00",
                                        "grading|old|2020-01-01 00:00:00"}));
    EXPECT_EQ(db::reset_interrupted_sheets(conn(), kAccount, other).error(), "Assessment not found for current user");
}

// A save deletes the old results, inserts the new ones and writes the totals with status "done",
// all as one unit. The failure cases break it at two different points and expect the same
// untouched state.
TEST_F(AseSheetsStoreTest, SavingMarksReplacesTheLastGradingAllOrNothing) {
    const auto sheet = make_bundle();
    // The numbers are given out of order to test the sorting. Scores add up to 2 + 1 + 0 = 3 and
    // maxima to 2 + 3 + 1 = 6, the totals passed below.
    const std::vector<db::QuestionResultInput> first = {
        {"2", "correct", 2, 2, "good", 0.5, 0.25, 1, 2}, {"10", "partial", 1, 3}, {"1", "incorrect", 0, 1}};
    ASSERT_TRUE(db::save_question_results(conn(), kAccount, sheet.id, first, {3, 6, "ok", 4.5}));
    // Question numbers sort as text, so "10" comes before "2".
    EXPECT_EQ(questions(sheet.id), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(totals(sheet.id), "3.0|6.0|done|ok|4.5|NULL");
    const std::string override_id = scalar(conn(), "SELECT id FROM ase_question_results WHERE question_no = '2'");
    // Sets an override on question 2, which the second grading also contains. That it disappears
    // shows that rows are replaced, not updated in place by question number.
    ASSERT_TRUE(db::update_question_result(conn(), kAccount, override_id, 1.5, std::nullopt));

    // Grading again with fewer questions: only the new rows, the override gone with the old ones.
    ASSERT_TRUE(db::save_question_results(conn(), kAccount, sheet.id, {{"1", "correct", 1, 1}, {"2", "unclear", 0, 2}}, {1, 3}));
    EXPECT_EQ(questions(sheet.id), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(rows_of("ase_question_results", "teacher_override_score IS NOT NULL"), "0");
    // The second grading gave no comment and no original total, so the "ok" and 4.5 of the first
    // one are cleared.
    EXPECT_EQ(totals(sheet.id), "1.0|3.0|done|NULL|NULL|NULL");

    // The third insert fails: the previous grading, totals and status stay.
    exec("UPDATE ase_answer_sheets SET processing_status = 'grading'");
    // The ids act as a fingerprint: equal ids afterwards mean that the old rows themselves
    // survived, not just rows with the same contents.
    const std::string results_before = scalar(conn(), "SELECT group_concat(id) FROM ase_question_results");
    dbtest::fail_inserts_from(conn(), "ase_question_results", 2);
    EXPECT_EQ(db::save_question_results(conn(), kAccount, sheet.id, {{"a", "correct", 1, 1}, {"b", "correct", 1, 1}, {"c", "correct", 1, 1}}, {3, 3})
                  .error(),
              "Insert question result failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT group_concat(id) FROM ase_question_results"), results_before);
    EXPECT_EQ(totals(sheet.id), "1.0|3.0|grading|NULL|NULL|NULL");
    // Without this the next case would stop at the inserts again and never reach the totals.
    exec("DROP TRIGGER inject_insert_ase_question_results");

    // The totals fail: the same.
    exec("CREATE TRIGGER no_totals BEFORE UPDATE OF total_score ON ase_answer_sheets BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(db::save_question_results(conn(), kAccount, sheet.id, {{"z", "correct", 1, 1}}, {9, 9}).error(),
              "Update sheet totals failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT group_concat(id) FROM ase_question_results"), results_before);
    EXPECT_EQ(db::save_question_results(conn(), "other", sheet.id, {}, {0, 0}).error(), "Assessment not found for current user");
    EXPECT_EQ(db::save_question_results(conn(), kAccount, "missing", {}, {0, 0}).error(), "Answer sheet not found");
}

// An absent argument means "leave as it is", unlike the sheet setters, where it clears the column.
// An override can therefore be replaced this way but not removed.
TEST_F(AseSheetsStoreTest, OverridesChangeOnlyWhatIsGiven) {
    const auto sheet = make_bundle();
    ASSERT_TRUE(db::save_question_results(conn(), kAccount, sheet.id, {{"1", "partial", 1, 2}}, {1, 2}));
    const std::string id = scalar(conn(), "SELECT id FROM ase_question_results");
    ASSERT_TRUE(db::update_question_result(conn(), kAccount, id, 1.5, std::nullopt));
    auto commented = db::update_question_result(conn(), kAccount, id, std::nullopt, "fair");
    ASSERT_TRUE(commented) << commented.error();
    EXPECT_EQ(commented->teacher_override_score, 1.5);
    EXPECT_EQ(commented->teacher_override_comment, "fair");
    // With neither value given the call still succeeds and returns the row unchanged.
    EXPECT_EQ(db::update_question_result(conn(), kAccount, id, std::nullopt, std::nullopt)->teacher_override_score, 1.5);
    // An override does not flow into the sheet: the total stays 1.0 although the question now
    // counts 1.5 for the teacher.
    EXPECT_EQ(totals(sheet.id), "1.0|2.0|done|NULL|NULL|NULL");
    EXPECT_EQ(db::update_question_result(conn(), kAccount, "missing", 1.0, std::nullopt).error(), "Question result not found");
    EXPECT_EQ(db::update_question_result(conn(), "other", id, 1.0, std::nullopt).error(), "Assessment not found for current user");

    // The comment fails after the score was set: neither stays.
    exec("CREATE TRIGGER no_comment BEFORE UPDATE OF teacher_override_comment ON ase_question_results "
         "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(db::update_question_result(conn(), kAccount, id, 0.0, "x").error(), "Update override comment failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT teacher_override_score FROM ase_question_results"), "1.5");

    // Pins the one value that depends on the clock, so the whole JSON text can be compared,
    // including its key order, the "T" in the time and null for absent values.
    exec("UPDATE ase_question_results SET created_at = '2026-04-23 10:11:12'");
    EXPECT_EQ(core::Json(db::load_question_result(conn(), id).value()).dump(),
              R"({"id":")" + id + R"(","answer_sheet_id":")" + sheet.id +
                  R"(","question_no":"1","status":"partial","score":1.0,"max_score":2.0,"ai_comment":null,"mark_x":null,)"
                  R"("mark_y":null,"teacher_override_score":1.5,"teacher_override_comment":"fair",)"
                  R"("created_at":"2026-04-23T10:11:12","page_no":null,"original_score":null})");
}

// Bundles and results come oldest sheet first, pages by page number and questions by question
// number. Each set is created in another order, so none of these can pass by insertion order
// alone.
TEST_F(AseSheetsStoreTest, ListingsGroupPagesBySheetOldestSheetFirst) {
    EXPECT_TRUE(db::list_bundles(conn(), assessment_)->empty());
    // An empty list of sheets is a valid request with an empty answer, not an error.
    EXPECT_TRUE(db::list_pages_of_sheets(conn(), {})->empty());
    const std::string ann = make_student("Ann", "A1");
    const auto later = make_bundle("Ann");
    const auto earlier = make_bundle("Zoe");
    // Gives the sheet created second the first of January and the other the second, so creation
    // time and insertion order disagree.
    exec("UPDATE ase_answer_sheets SET created_at = '2026-01-0' || (CASE id WHEN '" + earlier.id + "' THEN 1 ELSE 2 END) || ' 00:00:00'");
    for (int n : {3, 1, 2}) {
        exec("INSERT INTO ase_sheet_pages (id, answer_sheet_id, page_no, file_path) VALUES ('p" + std::to_string(n) + "', '" +
             later.id + "', " + std::to_string(n) + ", 'f')");
    }
    const auto bundles = db::list_bundles(conn(), assessment_).value();
    ASSERT_EQ(bundles.size(), 2u);
    EXPECT_EQ(bundles[0].sheet.id, earlier.id);
    EXPECT_TRUE(bundles[0].pages.empty());
    ASSERT_EQ(bundles[1].pages.size(), 3u);
    EXPECT_EQ(bundles[1].pages[0].id, "p1");
    EXPECT_EQ(bundles[1].pages[2].id, "p3");
    const core::Json json = bundles[0];
    // A sheet without pages carries an empty array, not null, so a reader can loop over it without
    // a check.
    EXPECT_EQ(json.at("pages"), core::Json::array());
    EXPECT_EQ(json.at("sheet").at("annotated_image_path"), nullptr);
    EXPECT_EQ(*db::max_sheet_page_no(conn(), later.id), 3);
    // No pages gives an absent value rather than 0.
    EXPECT_EQ(*db::max_sheet_page_no(conn(), earlier.id), std::nullopt);

    const std::string other = make_assessment("Other");
    // The sheet exists, but it must also belong to the assessment that is asked for.
    EXPECT_EQ(db::load_scan_sheet(conn(), later.id, other).error(), "That answer sheet is not part of this scan.");
    EXPECT_EQ(db::load_scan_sheet(conn(), later.id, assessment_)->id, later.id);

    ASSERT_TRUE(db::save_question_results(conn(), kAccount, later.id, {{"2", "correct", 1, 1}, {"1", "correct", 1, 1}}, {2, 2}));
    auto results = db::assessment_results(conn(), assessment_);
    ASSERT_TRUE(results) << results.error();
    // The sheet that was never graded is listed too. The results keep the order of the bundles, so
    // the graded sheet is at index 1.
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(core::Json(results->at(1)).at("student").at("id"), ann);
    EXPECT_EQ(results->at(1).questions.front().question_no, "1");
    // Deleting a student keeps the sheet and its marks; only the link goes, and the JSON then
    // shows null for the student.
    ASSERT_TRUE(db::delete_student(conn(), kAccount, ann));
    EXPECT_EQ(core::Json(db::sheet_results(conn(), db::load_answer_sheet(conn(), later.id).value()).value()).at("student"), nullptr);
}

// Two connections save different marks for the same sheet. Either may finish last, but rows and
// total must come from the same one.
TEST_F(AseSheetsStoreTest, TwoGradingsAtOnceLeaveTheRowsOfOne) {
    const auto sheet = make_bundle();
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest may be captured by reference, since both threads are joined before the test ends.
        threads[i] = std::thread([&, i] {
            auto own = db::Connection::open(db::store_file(data_dir()));
            ASSERT_TRUE(own);
            // SQLite keeps this setting per connection, so each newly opened one needs it again.
            ASSERT_TRUE(own->execute_batch("PRAGMA foreign_keys = ON"));
            // Lets the second writer wait up to 30 seconds for the first instead of failing at
            // once with a busy error.
            ASSERT_TRUE(own->set_busy_timeout(30000));
            std::vector<db::QuestionResultInput> results;
            // The prefix marks the writer: thread 0 saves "0-0" to "0-49", thread 1 saves "1-0" to
            // "1-49".
            for (int q = 0; q < 50; ++q) results.push_back({std::to_string(i) + "-" + std::to_string(q), "correct", 1, 1});
            // The total is 50 for thread 0 and 51 for thread 1. It is stored as given, not summed
            // from the rows, so it can tell the writers apart.
            auto saved = db::save_question_results(*own, kAccount, sheet.id, results, {50.0 + i, 50});
            ASSERT_TRUE(saved) << saved.error();
        });
    }
    for (auto& t : threads) t.join();
    const std::string total = scalar(conn(), "SELECT total_score FROM ase_answer_sheets");
    const std::string winner = total == "50.0" ? "0" : "1";
    // Interleaved saves would show up as 100 rows or as a mix of prefixes. Both counts being 50
    // means that the last save replaced the other completely.
    EXPECT_EQ(rows_of("ase_question_results"), "50");
    EXPECT_EQ(rows_of("ase_question_results", "question_no LIKE '" + winner + "-%'"), "50");
}

}  // namespace

