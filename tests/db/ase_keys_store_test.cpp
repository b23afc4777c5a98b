// Answer keys on a migrated store: the key text's normalisation, saving a key with its page
// images (PNG or JPEG by their bytes), replacing it, and failures that leave the old key's row and
// files exactly as they were; editing the text in place and setting the rubric.
#include "db/tables_ase_keys.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ase_support.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dbtest::as_text;
using dbtest::kAccount;
using dbtest::scalar;
using dbtest::tiny_jpeg;
using dbtest::tiny_png;

// A stored key has two halves, its row and the page images in its folder. The helpers here let a
// test capture and compare both.
class AseKeysStoreTest : public dbtest::AseStoreTest {
protected:
    // Passes raw bytes without naming an image format, so the store has to recognise PNG and JPEG
    // by itself. It uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value; a failed save is recorded and an empty key returned.
    db::AseAnswerKey save_pages(std::vector<db::Blob> pages) {
        auto saved = db::save_answer_key(conn(), data_dir(), kAccount, assessment_, {"pdf", std::move(pages), std::nullopt});
        EXPECT_TRUE(saved) << saved.error();
        return saved ? *saved : db::AseAnswerKey{};
    }
    fs::path key_dir() { return data_dir() / "answer_sheet_eval" / assessment_ / "key"; }
    // Puts the whole table into one text for before-and-after comparison. The id is included, so a
    // replaced row shows even if its content is equal. Without coalesce, one NULL column would
    // make the row's text NULL and group_concat would leave the row out.
    std::string key_state() {
        return scalar(conn(), "SELECT group_concat(id || '|' || source_type || '|' || page_paths_json || '|' || "
                              "coalesce(question_rubric_json, 'NULL') || '|' || coalesce(text_content, 'NULL'), ';') "
                              "FROM ase_answer_keys");
    }
};

TEST_F(AseKeysStoreTest, KeyTextIsNormalisedLineByLine) {
    const std::string long_text(db::kAnswerKeyTextLimit + 5, 'a');
    // This is the limit minus one plus two letters of two bytes each, so limit + 3 bytes but limit
    // + 1 characters. The expected result keeps the first accented letter whole, so the limit
    // counts characters, not bytes.
    const std::string accents = std::string(db::kAnswerKeyTextLimit - 1, 'a') + "\xC3\xA9\xC3\xA9";  // ... é é
    // Lines are trimmed, "\r\n" becomes "\n", and a run of blank lines shrinks to one: the three
    // between "1. x" and "2. y" leave a single one. A line holding just spaces counts as blank,
    // and blank lines at either end go.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  1. x  \n\n\n\n2. y\t\r\n", "1. x\n\n2. y"},
        {"\n\n  \nfirst\n \nsecond\n\n", "first\n\nsecond"},
        {"a\r\nb", "a\nb"},
        {" \n\t\n", ""},
        {"", ""},
        {long_text, long_text.substr(0, db::kAnswerKeyTextLimit)},
        {accents, std::string(db::kAnswerKeyTextLimit - 1, 'a') + "\xC3\xA9"},
    };
    // The failure message shows 40 bytes at most, because two of the inputs are as long as the
    // limit.
    for (const auto& c : cases) EXPECT_EQ(db::normalize_answer_key_text(c.in), c.out) << c.in.substr(0, 40);
}

TEST_F(AseKeysStoreTest, SavingAgainReplacesTheRowAndOnlyTheNewPagesStay) {
    const auto first = save_pages({tiny_png(), tiny_jpeg()});
    const std::string folder = "answer_sheet_eval/" + assessment_ + "/key/";
    // Paths are stored relative to the data directory, pages are numbered from 1, and the
    // extension follows the bytes of each image.
    EXPECT_EQ(first.page_paths_json, R"([")" + folder + R"(page_1.png",")" + folder + R"(page_2.jpg"])");
    EXPECT_EQ(first.source_type, "pdf");
    EXPECT_EQ(testkit::read_file(key_dir() / "page_1.png"), as_text(tiny_png()));
    // The rubric is stored as the text it is given, with no check that it is JSON.
    ASSERT_TRUE(db::update_answer_key_rubric(conn(), kAccount, first.id, "not json at all"));
    EXPECT_EQ(db::load_answer_key(conn(), first.id)->question_rubric_json, "not json at all");

    const auto second = save_pages({tiny_jpeg()});
    // Replacing makes a new row, so an id held from before no longer finds the key and the old
    // rubric does not carry over.
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(second.question_rubric_json, std::nullopt);
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM ase_answer_keys"), "1");
    // The new first page is a JPEG, so it does not overwrite page_1.png. The old PNG and the old
    // second page must both be removed by name.
    EXPECT_EQ(files_of(assessment_), std::vector<std::string>{"key/page_1.jpg"});
    EXPECT_EQ(testkit::read_file(key_dir() / "page_1.jpg"), as_text(tiny_jpeg()));

    // The same name again: the old file is replaced by the new one, not removed after it.
    save_pages({tiny_jpeg(), tiny_png()});
    EXPECT_EQ(files_of(assessment_), (std::vector<std::string>{"key/page_1.jpg", "key/page_2.png"}));

    const core::Json json = *db::load_answer_key_of(conn(), assessment_).value();
    // In the JSON form the page list is still a string that holds an array, so a reader has to
    // parse it a second time.
    EXPECT_EQ(json.at("page_paths_json").get<std::string>().front(), '[');
    EXPECT_EQ(json.at("question_rubric_json"), nullptr);
    EXPECT_EQ(db::save_answer_key(conn(), data_dir(), kAccount, assessment_, {"image", {}, std::nullopt}).error(),
              "The answer key has no pages");
    EXPECT_EQ(db::save_answer_key(conn(), data_dir(), "other", assessment_, {"pdf", {tiny_png()}, std::nullopt}).error(),
              "Assessment not found for current user");
}

TEST_F(AseKeysStoreTest, AFailedSaveLeavesTheOldKeyRowAndFilesAsTheyWere) {
    const auto old = save_pages({tiny_png(), tiny_png()});
    // The rubric makes the old row distinguishable: a save that wrongly replaced it would lose
    // "[]" and change key_state().
    ASSERT_TRUE(db::update_answer_key_rubric(conn(), kAccount, old.id, "[]"));
    const std::string before = key_state();
    const auto files_before = files_of(assessment_);

    // The cases run one after another on the same key, so each undo must restore what its arrange
    // changed before the next case starts.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        const char* error_start;
    } failures[] = {
        {"the insert fails", [&] { dbtest::fail_inserts_from(conn(), "ase_answer_keys", 0); },
         [&] { exec("DROP TRIGGER inject_insert_ase_answer_keys"); }, "Insert answer key failed: injected"},
        {"a folder where the first page must go",
         [&] {
             fs::remove(key_dir() / "page_1.png");
             // A file cannot take the place of a directory, so writing the first page fails here.
             fs::create_directory(key_dir() / "page_1.png");
         },
         [&] {
             fs::remove(key_dir() / "page_1.png");
             testkit::write_file(key_dir() / "page_1.png", as_text(tiny_png()));
         },
         "Failed to write key page: "},
    };
    for (const auto& f : failures) {
        f.arrange();
        // The new pages would be page_1.png, which clashes with an old name, and page_2.jpg, which
        // is new. A leftover of either kind would show in the old contents or in the file list.
        auto saved = db::save_answer_key(conn(), data_dir(), kAccount, assessment_, {"pdf", {tiny_png(), tiny_jpeg()}, std::nullopt});
        ASSERT_FALSE(saved) << f.name;
        EXPECT_TRUE(saved.error().starts_with(f.error_start)) << f.name << ": " << saved.error();
        // The row is compared before the undo and the files after it, since the folder case itself
        // took the old first page away.
        EXPECT_EQ(key_state(), before) << f.name;
        f.undo();
        EXPECT_EQ(files_of(assessment_), files_before) << f.name << ": no temporary file is left either";
    }

    // A file where the key folder must go.
    fs::remove_all(key_dir());
    // key_dir() is now an ordinary file, so the folder cannot be created and the save must stop
    // with the old row intact.
    testkit::write_file(key_dir(), "in the way");
    auto blocked = db::save_answer_key(conn(), data_dir(), kAccount, assessment_, {"pdf", {tiny_png()}, std::nullopt});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Failed to create key dir: ")) << blocked.error();
    EXPECT_EQ(key_state(), before);
}

TEST_F(AseKeysStoreTest, OldPagesAreRemovedOnlyInsideTheKeyFolder) {
    const std::string other = make_assessment("Other");
    testkit::write_file(data_dir() / "answer_sheet_eval" / other / "key/page_1.png", "other key");
    testkit::write_file(data_dir() / "user/notes.txt", "notes");
    // The old list names another assessment's key, a user file, a path above the data directory,
    // an absolute path and a number. The save must get past them and still succeed, without
    // removing the two files checked below.
    exec("INSERT INTO ase_answer_keys (id, assessment_id, source_type, page_paths_json) VALUES ('k', '" + assessment_ +
         R"(', 'pdf', '["answer_sheet_eval/)" + other + R"(/key/page_1.png", "user/notes.txt", "../outside", "/etc/hostname", 7]'))");
    save_pages({tiny_png()});
    EXPECT_EQ(testkit::read_file(data_dir() / "answer_sheet_eval" / other / "key/page_1.png"), "other key");
    EXPECT_EQ(testkit::read_file(data_dir() / "user/notes.txt"), "notes");

    // A list that does not parse is passed over.
    exec("UPDATE ase_answer_keys SET page_paths_json = 'not json'");
    save_pages({tiny_png()});
    EXPECT_EQ(files_of(assessment_), std::vector<std::string>{"key/page_1.png"});
}

TEST_F(AseKeysStoreTest, KeyTextIsEditedInPlaceOrReplacesTheKey) {
    // There is no key yet, so blank text has nothing to edit and is refused, even without asking
    // for a replacement.
    EXPECT_EQ(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, " \n ", false).error(),
              "The answer key is empty.");
    EXPECT_EQ(db::save_answer_key_text(conn(), data_dir(), "other", assessment_, "x", false).error(),
              "Assessment not found for current user");
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM ase_answer_keys"), "0");

    const auto paged = save_pages({tiny_png()});
    ASSERT_TRUE(db::update_answer_key_rubric(conn(), kAccount, paged.id, R"([{"question_no":"1"}])"));
    // With false and an existing key, just the text changes: id, rubric and pages stay.
    auto edited = db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "  Q1: 42  \n\n\n", false);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->id, paged.id);
    EXPECT_EQ(edited->text_content, "Q1: 42");
    EXPECT_EQ(edited->question_rubric_json, R"([{"question_no":"1"}])");
    EXPECT_EQ(edited->page_paths_json, paged.page_paths_json);
    // On an existing key, blank text clears the stored text to NULL. With true the same input is
    // an error, because it would create an empty key.
    EXPECT_EQ(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "\n", false)->text_content, std::nullopt);
    EXPECT_EQ(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "", true).error(), "The answer key is empty.");

    // With true a new text key takes over: new id, no pages, no rubric, and the old page image is
    // gone from disk.
    auto replaced = db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "Q1: 43", true);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_NE(replaced->id, paged.id);
    EXPECT_EQ(replaced->source_type, "text");
    EXPECT_EQ(replaced->page_paths_json, "[]");
    EXPECT_EQ(replaced->question_rubric_json, std::nullopt);
    EXPECT_TRUE(files_of(assessment_).empty());

    EXPECT_EQ(db::update_answer_key_rubric(conn(), kAccount, "missing", "[]").error(), "Answer key not found");
    EXPECT_EQ(db::update_answer_key_rubric(conn(), "other", replaced->id, "[]").error(), "Assessment not found for current user");
    dbtest::fail_writes_of(conn(), "ase_answer_keys", "UPDATE");
    EXPECT_EQ(db::save_answer_key_text(conn(), data_dir(), kAccount, assessment_, "x", false).error(),
              "Save answer key text failed: injected");
    EXPECT_EQ(db::update_answer_key_rubric(conn(), kAccount, replaced->id, "[]").error(), "Update rubric failed: injected");
}

TEST_F(AseKeysStoreTest, AKeyRowWithDeeplyNestedPagePathsIsPassedOver) {
    // The value is well-formed JSON nested 100000 deep. Code that recurses once per level could
    // exhaust the stack on it, so the save must cope with such a list without walking it that way.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    exec("INSERT INTO ase_answer_keys (id, assessment_id, source_type, page_paths_json) VALUES ('k', '" + assessment_ +
         "', 'pdf', '" + nested + "')");
    const auto saved = save_pages({tiny_png()});
    EXPECT_EQ(saved.source_type, "pdf");
    // The row 'k' has been replaced, so its unusable page list did not block the save.
    EXPECT_EQ(dbtest::scalar(conn(), "SELECT count(*) FROM ase_answer_keys"), "1");
}

}  // namespace

