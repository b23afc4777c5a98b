// Answer-sheet assessments and rosters on a migrated store: creating with its checks and defaults,
// updates that change everything or nothing, the account's list with its counts, students one by
// one and as a roster, and deleting an assessment with everything under it, in the store and on
// disk.
#include "db/rows_ase_assessments.h"
#include "db/tables_ase_assessments.h"
#include "db/tables_ase_keys.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ase_support.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dbtest::column_texts;
using dbtest::kAccount;
using dbtest::scalar;

// The base class supplies conn(), data_dir(), temp_, assessment_ and the make_ helpers. The tests
// rely on assessment_ being a draft named "Maths test", owned by kAccount, with provider
// openrouter and model m, so a change to that starting row breaks the literal strings compared
// below.
class AseAssessmentsStoreTest : public dbtest::AseStoreTest {};

TEST_F(AseAssessmentsStoreTest, CreatingChecksTheNameAndProviderAndFixesTheMode) {
    // Sets just the fields the cases vary, plus a fixed model. Subject, class, division,
    // instructions and group stay unset, which the NULL count after the loop depends on.
    const auto with = [](const char* name, const char* provider, std::optional<std::string> mode) {
        db::NewAssessment a;
        a.name = name;
        a.ai_provider = provider;
        a.ai_model = "gpt";
        a.mode = std::move(mode);
        return a;
    };
    // The mode is compared exactly: "revaluate" is kept, while "Revaluate" and a missing mode both
    // become "evaluate". The provider is case-sensitive too, so "openrouter" passes and
    // "OpenRouter" is refused with the given text echoed in the error. A name of spaces and tabs
    // counts as missing.
    const struct {
        db::NewAssessment input;
        const char* stored;  // name|mode, or the error
    } cases[] = {
        {with("  Physics  ", "openrouter", std::nullopt), "Physics|evaluate"},
        {with("P", "ollama", "evaluate"), "P|evaluate"},
        {with("P", "llamacpp", "Revaluate"), "P|evaluate"},
        {with("P", "openrouter", "revaluate"), "P|revaluate"},
        {with(" \t ", "openrouter", std::nullopt), "Assessment name is required"},
        {with("P", "OpenRouter", std::nullopt), "Invalid ai_provider: OpenRouter"},
        {with("P", "", std::nullopt), "Invalid ai_provider: "},
    };
    // The fixture has already inserted at least one assessment, so the check after the loop
    // compares growth, not an absolute count.
    const std::string before = rows_of("ase_assessments");
    int made = 0;
    for (const auto& c : cases) {
        // The empty account tags the rows made here. The fixture's own row belongs to kAccount, so
        // the later query can pick these out by license_key = ''.
        auto created = db::create_assessment(conn(), "", c.input);
        // Folding success and error into one string lets a single comparison cover both outcomes;
        // a refused case that succeeded would show up as "name|mode".
        const std::string got = created ? created->name + "|" + created->mode : created.error();
        EXPECT_EQ(got, c.stored) << c.input.name << " " << c.input.ai_provider;
        if (created) ++made;
    }
    // Four of the seven inputs are valid, so the table must grow by exactly four: a refused input
    // leaves no row behind.
    EXPECT_EQ(std::stoi(rows_of("ase_assessments")), std::stoi(before) + made);

    const auto row = db::load_assessment(conn(), assessment_).value();
    EXPECT_EQ(row.status, "draft");
    EXPECT_EQ(row.license_key, kAccount);
    EXPECT_EQ(row.max_score, 100);
    // Fields that were not given must be stored as NULL. An empty string in one of these columns
    // would drop that row from the count and fail the comparison.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM ase_assessments WHERE license_key = '' AND subject IS NULL AND "
                             "class_name IS NULL AND division IS NULL AND instructions IS NULL AND group_id IS NULL"),
              std::to_string(made));
    // Fixed times make the whole JSON text predictable. The store keeps a space between date and
    // time, and the JSON puts a T there.
    exec("UPDATE ase_assessments SET created_at = '2026-04-23 10:11:12', updated_at = '2026-04-23 10:11:12' WHERE id = '" +
         assessment_ + "'");
    // Comparing the dumped text pins the field order, null for absent values and the floating form
    // 100.0, not just the values.
    EXPECT_EQ(core::Json(db::load_assessment(conn(), assessment_).value()).dump(),
              R"({"id":")" + assessment_ + R"(","name":"Maths test","subject":null,"class_name":null,"division":null,)"
              R"("max_score":100.0,"ai_provider":"openrouter","ai_model":"m","status":"draft","license_key":"acct",)"
              R"("created_at":"2026-04-23T10:11:12","updated_at":"2026-04-23T10:11:12","instructions":null,)"
              R"("group_id":null,"group_name":null,"mode":"evaluate"})");
}

TEST_F(AseAssessmentsStoreTest, UpdatesChangeEverythingAskedOrNothing) {
    // Backdating makes a change of updated_at visible even when the test runs within one second.
    exec("UPDATE ase_assessments SET updated_at = '2020-01-01 00:00:00'");
    // In SQLite, joining NULL with || gives NULL for the whole text, so the unset subject is
    // turned into '-' first.
    const auto state = [&] {
        return scalar(conn(), "SELECT name || '|' || coalesce(subject, '-') || '|' || max_score || '|' || ai_provider || '|' || "
                              "status || '|' || updated_at FROM ase_assessments WHERE id = '" + assessment_ + "'");
    };
    EXPECT_EQ(db::update_assessment(conn(), "other", assessment_, {.status = "x"}).error(),
              "Assessment not found for current user");
    EXPECT_EQ(db::update_assessment(conn(), kAccount, assessment_, {.name = "  ", .status = "x"}).error(),
              "Assessment name cannot be empty");
    // The status is still draft and the time has not moved, so the valid status passed next to the
    // blank name was not written either.
    EXPECT_EQ(state(), "Maths test|-|100.0|openrouter|draft|2020-01-01 00:00:00");

    // A failing step rolls back the steps before it.
    exec("CREATE TRIGGER no_max BEFORE UPDATE OF max_score ON ase_assessments BEGIN SELECT RAISE(ABORT, 'injected'); END");
    // The trigger fires just for updates that name max_score, so name and subject can be written
    // before the failure. The error names the field whose step failed, with SQLite's message after
    // it.
    EXPECT_EQ(db::update_assessment(conn(), kAccount, assessment_, {.name = "New", .subject = "Algebra", .max_score = 50}).error(),
              "Update max_score failed: injected");
    EXPECT_EQ(state(), "Maths test|-|100.0|openrouter|draft|2020-01-01 00:00:00");
    exec("DROP TRIGGER no_max");

    // The name is trimmed here as on creation, but the provider is stored as given: "Anything"
    // goes in, whereas create_assessment refuses a provider it does not know.
    auto updated = db::update_assessment(conn(), kAccount, assessment_,
                                         {.name = " New ", .subject = "Algebra", .ai_provider = "Anything", .status = "processing"});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->name, "New");
    EXPECT_EQ(updated->ai_provider, "Anything");
    // The comparison is with the backdated time, because a real creation time could fall in the
    // same second as the update.
    EXPECT_GT(updated->updated_at, db::make_timestamp(2020, 1, 1, 0, 0, 0));
    // Nothing given: only the time moves.
    exec("UPDATE ase_assessments SET updated_at = '2020-01-01 00:00:00'");
    ASSERT_TRUE(db::update_assessment(conn(), kAccount, assessment_, {}));
    EXPECT_NE(scalar(conn(), "SELECT updated_at FROM ase_assessments WHERE id = '" + assessment_ + "'"), "2020-01-01 00:00:00");
}

TEST_F(AseAssessmentsStoreTest, TheListShowsTheAccountsAssessmentsNewestFirstWithCounts) {
    const std::string older = make_assessment("Older");
    make_assessment("Theirs", "other");
    // "Older" was created after the fixture's assessment, so its backdated updated_at is what must
    // put it second in the list.
    exec("UPDATE ase_assessments SET updated_at = '2020-01-01 00:00:00' WHERE id = '" + older + "'");
    make_student("Ann", "1");
    make_student("Bob", std::nullopt);
    make_bundle();
    ASSERT_TRUE(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "1. x", false));

    auto listed = db::list_assessments(conn(), kAccount);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->at(0).assessment.id, assessment_);
    const std::string json = core::Json(listed->at(0)).dump();
    // Two students and one sheet show that the counts are independent. Counting the rows of a
    // plain join of both tables would report 2 x 1 = 2 sheets instead of 1.
    EXPECT_TRUE(json.ends_with(R"("mode":"evaluate","student_count":2,"answer_sheet_count":1,"has_answer_key":true})")) << json;
    // An assessment with no students, sheets or key must still be listed, with zeros and false; an
    // inner join would lose it.
    EXPECT_TRUE(core::Json(listed->at(1)).dump().ends_with(R"("student_count":0,"answer_sheet_count":0,"has_answer_key":false})"));
    // An account without assessments gets an empty list, not an error.
    EXPECT_TRUE(db::list_assessments(conn(), "")->empty());
    // Another account's assessment and an unknown id give the same message, so a caller cannot
    // tell from it whether the id exists.
    EXPECT_EQ(db::load_owned_assessment(conn(), older, "other").error(), "Assessment not found for current user");
    EXPECT_EQ(db::load_owned_assessment(conn(), "missing", kAccount).error(), "Assessment not found for current user");

    // With the table renamed the query itself fails, which shows the database message being passed
    // on behind a prefix. This comes last because the store is unusable for assessments
    // afterwards.
    exec("ALTER TABLE ase_assessments RENAME TO moved");
    EXPECT_EQ(db::list_assessments(conn(), kAccount).error(), "List assessments failed: no such table: ase_assessments");
}

TEST_F(AseAssessmentsStoreTest, StudentsAreTrimmedAndTheirRollNumbersUniquePerAssessment) {
    const std::string other = make_assessment("Other");
    make_student("  zed  ", "R1");
    EXPECT_EQ(db::add_student(conn(), kAccount, assessment_, {" ", "R2", std::nullopt, std::nullopt}).error(),
              "Student full name is required");
    const std::string duplicate = db::add_student(conn(), kAccount, assessment_, {"Amy", "R1", std::nullopt, std::nullopt}).error();
    EXPECT_TRUE(duplicate.starts_with("Insert student failed: UNIQUE constraint failed")) << duplicate;
    make_student("Amy", "R1", other);
    // A missing roll number is stored as NULL, and SQLite's UNIQUE treats NULLs as distinct, so
    // Bea and Cid can both go without. An empty string is an ordinary value: Dee takes it and Eve
    // is then refused.
    make_student("Bea", std::nullopt);
    make_student("Cid", std::nullopt);
    make_student("Dee", "");
    EXPECT_TRUE(db::add_student(conn(), kAccount, assessment_, {"Eve", "", std::nullopt, std::nullopt})
                    .error()
                    .starts_with("Insert student failed: UNIQUE"));
    EXPECT_EQ(db::add_student(conn(), "other", assessment_, {"Mal", std::nullopt, std::nullopt, std::nullopt}).error(),
              "Assessment not found for current user");

    std::vector<std::string> names;
    const auto students = db::list_students(conn(), assessment_).value();
    for (const auto& s : students) names.push_back(s.full_name);
    // "zed" was added first and is listed last, so the order is by name. Had its leading spaces
    // been kept, it would sort first. Amy belongs to the other assessment and is absent.
    EXPECT_EQ(names, (std::vector<std::string>{"Bea", "Cid", "Dee", "zed"}));
    const auto dee = db::list_students(conn(), assessment_).value()[2];
    EXPECT_EQ(dee.roll_no, "");
    EXPECT_EQ(core::Json(db::list_students(conn(), assessment_).value()[0]).at("roll_no"), nullptr);

    // A roster: each row stands alone.
    auto roster = db::add_students(conn(), kAccount, other,
                                   {{"Finn", "F1", "7", "B"}, {"   ", "F2", std::nullopt, std::nullopt}, {" Gus ", "F1", std::nullopt, std::nullopt}});
    // The call succeeds although two rows were refused; their reasons travel in errors, not as the
    // call's own failure.
    ASSERT_TRUE(roster) << roster.error();
    ASSERT_EQ(roster->added.size(), 1u);
    ASSERT_EQ(roster->errors.size(), 2u);
    EXPECT_EQ(roster->errors[0], "Row 2: full name is required");
    EXPECT_TRUE(roster->errors[1].starts_with("Row 3 (Gus): UNIQUE constraint failed")) << roster->errors[1];
    const core::Json json = *roster;
    EXPECT_EQ(json.at("added").at(0).at("full_name"), "Finn");
    EXPECT_EQ(json.at("errors").size(), 2u);
    // The two are Amy, added above, and Finn.
    EXPECT_EQ(rows_of("ase_students", "assessment_id = '" + other + "'"), "2");
}

TEST_F(AseAssessmentsStoreTest, StudentUpdatesAndDeletesKeepTheSheetsTheyLinked) {
    const std::string ann = make_student("Ann", "A1");
    const std::string bob = make_student("Bob", "B1");
    // The sheet asks for roll number "a1" and is linked to Ann, whose number is "A1", so this
    // match ignores case.
    const auto sheet = make_bundle(std::nullopt, "a1");
    EXPECT_EQ(sheet.student_id, ann);

    // The student is looked up before ownership is checked, because the owner is known only
    // through the student's assessment. That is why a missing id and a foreign account get
    // different errors.
    EXPECT_EQ(db::update_student(conn(), kAccount, "missing", {.full_name = "x"}).error(), "Student not found");
    EXPECT_EQ(db::update_student(conn(), "other", ann, {.full_name = "x"}).error(), "Assessment not found for current user");
    EXPECT_EQ(db::update_student(conn(), kAccount, ann, {.full_name = "\n", .division = "C"}).error(),
              "Student full name cannot be empty");
    // The name is set before the roll number fails, and is rolled back with it.
    const std::string clash = db::update_student(conn(), kAccount, ann, {.full_name = "Anne", .roll_no = "B1"}).error();
    EXPECT_TRUE(clash.starts_with("Update roll_no failed: UNIQUE")) << clash;
    EXPECT_EQ(db::load_student(conn(), ann)->full_name, "Ann");
    auto updated = db::update_student(conn(), kAccount, ann, {.full_name = " Anne ", .class_name = "7"});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->full_name, "Anne");
    // A field left out of the update keeps its value.
    EXPECT_EQ(updated->roll_no, "A1");

    ASSERT_TRUE(db::delete_student(conn(), kAccount, ann));
    EXPECT_EQ(db::delete_student(conn(), kAccount, ann).error(), "Student not found");
    EXPECT_EQ(db::delete_student(conn(), "other", bob).error(), "Assessment not found for current user");
    // Deleting Ann clears the sheet's link but keeps the sheet and its match status. There is one
    // sheet in the store, so the query needs no filter.
    EXPECT_EQ(scalar(conn(), "SELECT coalesce(student_id, 'NULL') || '|' || match_status FROM ase_answer_sheets"), "NULL|matched");
}

TEST_F(AseAssessmentsStoreTest, DeletingAnAssessmentTakesEverythingUnderItAndItsFolderOnly) {
    const std::string kept = make_assessment("Kept");
    make_student("Ann", "1");
    const auto sheet = make_bundle("Ann");
    add_pages(sheet.id, 2);
    // Results, pages, a key and a student are put in place first, so that the zero counts after
    // the delete prove something.
    ASSERT_TRUE(db::save_question_results(conn(), kAccount, sheet.id, {{"1", "correct", 1, 1}}, {1, 1}));
    ASSERT_TRUE(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "key", false));
    make_student("Kay", "1", kept);
    testkit::write_file(data_dir() / "answer_sheet_eval" / kept / "sheets/x.jpg", "kept");
    // A link inside the folder that points outside it: removed as a link, its target untouched.
    const fs::path outside = temp_.path() / "outside";
    testkit::write_file(outside / "precious.txt", "keep");
    fs::create_symlink(outside, data_dir() / "answer_sheet_eval" / assessment_ / "link");

    EXPECT_EQ(db::delete_assessment(conn(), data_dir(), "other", assessment_).error(), "Assessment not found for current user");
    ASSERT_TRUE(db::delete_assessment(conn(), data_dir(), kAccount, assessment_));
    for (const char* table : {"ase_students", "ase_answer_keys", "ase_answer_sheets"}) {
        EXPECT_EQ(rows_of(table, "assessment_id = '" + assessment_ + "'"), "0") << table;
    }
    // Pages and results hang on a sheet and not directly on the assessment. The kept assessment
    // has no sheets, so the whole tables must be empty.
    EXPECT_EQ(rows_of("ase_sheet_pages"), "0");
    EXPECT_EQ(rows_of("ase_question_results"), "0");
    EXPECT_EQ(rows_of("ase_students"), "1");
    EXPECT_FALSE(fs::exists(data_dir() / "answer_sheet_eval" / assessment_));
    EXPECT_EQ(testkit::read_file(outside / "precious.txt"), "keep");
    EXPECT_EQ(files_of(kept), std::vector<std::string>{"sheets/x.jpg"});

    // A failing delete keeps the row and the folder.
    testkit::write_file(data_dir() / "answer_sheet_eval" / kept / "key/page_1.png", "k");
    dbtest::fail_writes_of(conn(), "ase_assessments", "DELETE");
    EXPECT_EQ(db::delete_assessment(conn(), data_dir(), kAccount, kept).error(), "Delete assessment failed: injected");
    // Both files survive the refused delete, so the folder may be removed only once the row's
    // deletion has gone through.
    EXPECT_EQ(files_of(kept), (std::vector<std::string>{"key/page_1.png", "sheets/x.jpg"}));
}

}  // namespace
