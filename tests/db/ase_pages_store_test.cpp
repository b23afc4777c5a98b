// Answer-sheet pages on a migrated store, rows and image files together: importing a file as
// sheets, adding pages to a bundle, deleting one page with the others renumbered, clearing a
// bundle and deleting it; each failing step leaves the rows and the files as they were.
#include "db/tables_ase_pages.h"

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ase_support.h"
#include "kit/temp_dir.h"
#include "folder_in_the_way.h"

namespace {

namespace fs = std::filesystem;
using dbtest::as_text;
using dbtest::column_texts;
using dbtest::kAccount;
using dbtest::scalar;
using dbtest::tiny_jpeg;
using dbtest::tiny_png;

// These helpers read a sheet's summary and its page numbers as plain text, so a test can compare
// the state before and after a step in one line.
class AsePagesStoreTest : public dbtest::AseStoreTest {
protected:
    // Gives path|status|total|max. An ungraded total shows as NULL thanks to coalesce, and scores
    // print as floating numbers, such as 10.0.
    std::string sheet_row(const std::string& id) {
        return scalar(conn(), "SELECT file_path || '|' || processing_status || '|' || coalesce(total_score, 'NULL') || '|' || "
                              "coalesce(max_score, 'NULL') FROM ase_answer_sheets WHERE id = '" + id + "'");
    }
    // Pairs each page's id with its number, so a test sees which page got which number and not
    // just that the numbers run on.
    std::vector<std::string> page_numbers(const std::string& sheet) {
        return column_texts(conn(), "SELECT id || ':' || page_no FROM ase_sheet_pages WHERE answer_sheet_id = '" + sheet +
                                        "' ORDER BY page_no");
    }
    // Stores one result and a total of 2 out of 10, which sets the sheet to done, so that later
    // steps have a grading to reset or to keep. ASSERT_TRUE leaves just this helper when it fails;
    // the calling test carries on.
    void grade(const std::string& sheet) {
        ASSERT_TRUE(db::save_question_results(conn(), kAccount, sheet, {{"1", "correct", 2, 2}}, {2, 10, "fine"}));
    }
};

TEST_F(AsePagesStoreTest, AddingPagesNumbersThemAndTheFirstBecomesTheSheetsImage) {
    const auto sheet = make_bundle();
    grade(sheet.id);
    const auto first = add_pages(sheet.id, 1);
    ASSERT_EQ(first.size(), 1u);
    const std::string folder = "answer_sheet_eval/" + assessment_ + "/sheets/" + sheet.id + "/";
    // The image is named after the page's id, not its number, so renumbering pages needs no
    // renaming of files.
    EXPECT_EQ(first[0].file_path, folder + first[0].id + ".jpg");
    EXPECT_EQ(first[0].page_no, 1);
    EXPECT_EQ(testkit::read_file(data_dir() / first[0].file_path), as_text(tiny_jpeg()));
    // The grading is reset; the marks the sheet was out of stay.
    EXPECT_EQ(sheet_row(sheet.id), first[0].file_path + "|queued|NULL|10.0");
    EXPECT_EQ(rows_of("ase_question_results"), "0");

    // Backdated so that the second batch's effect on updated_at can be seen.
    exec("UPDATE ase_answer_sheets SET updated_at = '2020-01-01 00:00:00'");
    const auto more = add_pages(sheet.id, 2);
    ASSERT_EQ(more.size(), 2u);
    // Numbering goes on after the existing page 1, so the two new pages are 2 and 3. The sheet's
    // own image stays that of page 1.
    EXPECT_EQ(more[1].page_no, 3);
    EXPECT_EQ(scalar(conn(), "SELECT file_path FROM ase_answer_sheets"), first[0].file_path);
    EXPECT_NE(scalar(conn(), "SELECT updated_at FROM ase_answer_sheets"), "2020-01-01 00:00:00");
    EXPECT_EQ(files_of(assessment_).size(), 3u);
    EXPECT_EQ(core::Json(more[0]).dump().substr(0, 7), R"({"id":")");

    // The phone-scan server keeps a grading.
    grade(sheet.id);
    // With Keep the result row survives, whereas the first add_pages call above removed it.
    ASSERT_TRUE(db::add_bundle_pages(conn(), data_dir(), kAccount, sheet.id, {tiny_jpeg()}, db::ResultsAfterAdding::Keep));
    EXPECT_EQ(rows_of("ase_question_results"), "1");

    EXPECT_EQ(db::add_bundle_pages(conn(), data_dir(), kAccount, "missing", {tiny_jpeg()}).error(), "Answer sheet not found");
    EXPECT_EQ(db::add_bundle_pages(conn(), data_dir(), "other", sheet.id, {tiny_jpeg()}).error(),
              "Assessment not found for current user");
}

TEST_F(AsePagesStoreTest, AddingPagesThatFailsLeavesNoRowAndNoFile) {
    const auto sheet = make_bundle();
    add_pages(sheet.id, 1);
    grade(sheet.id);
    const auto files_before = files_of(assessment_);
    const std::string rows_before = scalar(conn(), "SELECT group_concat(id) FROM ase_sheet_pages");

    // One page is stored already, so a threshold of 2 lets the first new page in and stops the
    // second. The row and image of that first page must then be taken back.
    dbtest::fail_inserts_from(conn(), "ase_sheet_pages", 2);
    EXPECT_EQ(db::add_bundle_pages(conn(), data_dir(), kAccount, sheet.id, {tiny_jpeg(), tiny_jpeg()}).error(),
              "Insert page failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT group_concat(id) FROM ase_sheet_pages"), rows_before);
    EXPECT_EQ(files_of(assessment_), files_before);
    // The reset of the grading belongs to the same all-or-nothing step, so a failed add leaves it
    // in place.
    EXPECT_EQ(rows_of("ase_question_results"), "1");
    // Removed so that the failures below come from the folders and not from the trigger.
    exec("DROP TRIGGER inject_insert_ase_sheet_pages");

    // A file where the bundle's folder must go.
    const auto other = make_bundle();
    testkit::write_file(data_dir() / "answer_sheet_eval" / assessment_ / "sheets" / other.id, "in the way");
    auto blocked = db::add_bundle_pages(conn(), data_dir(), kAccount, other.id, {tiny_jpeg()});
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Failed to create sheet dir: ")) << blocked.error();
    EXPECT_EQ(rows_of("ase_sheet_pages", "answer_sheet_id = '" + other.id + "'"), "0");

    // A bundle folder that is a link out of the data directory.
    const auto linked = make_bundle();
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // As text the bundle's path lies inside the data directory, but it leads elsewhere once the
    // link is followed. The check has to resolve links before comparing.
    fs::create_directory_symlink(elsewhere, data_dir() / "answer_sheet_eval" / assessment_ / "sheets" / linked.id);
    auto escaped = db::add_bundle_pages(conn(), data_dir(), kAccount, linked.id, {tiny_jpeg()});
    ASSERT_FALSE(escaped);
    EXPECT_TRUE(escaped.error().starts_with("Failed to create sheet dir: Path outside the data directory")) << escaped.error();
    // Nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // A sheet whose id cannot be a folder name.
    exec("INSERT INTO ase_answer_sheets (id, assessment_id, file_path, upload_method) VALUES ('../../db', '" + assessment_ +
         "', '', 'x')");
    // The sheet id becomes a folder name below sheets, where "../../db" would climb two levels to
    // answer_sheet_eval/db. The id is refused even though the row exists and belongs to the
    // account.
    EXPECT_EQ(db::add_bundle_pages(conn(), data_dir(), kAccount, "../../db", {tiny_jpeg()}).error(),
              "Invalid answer sheet id: ../../db");
    EXPECT_FALSE(fs::exists(data_dir() / "db" / "x"));
}

TEST_F(AsePagesStoreTest, DeletingAPageRenumbersTheRestAndMovesTheFirstImage) {
    const auto sheet = make_bundle();
    const auto pages = add_pages(sheet.id, 3);
    grade(sheet.id);

    // Removing the middle page moves page 3 to 2 and leaves page 1 alone. The sheet's image
    // therefore stays, but the grading is still reset, since it covered a page that is gone.
    ASSERT_TRUE(db::delete_bundle_page(conn(), data_dir(), kAccount, pages[1].id));
    EXPECT_EQ(page_numbers(sheet.id), (std::vector<std::string>{pages[0].id + ":1", pages[2].id + ":2"}));
    EXPECT_EQ(sheet_row(sheet.id), pages[0].file_path + "|queued|NULL|10.0");
    EXPECT_FALSE(fs::exists(data_dir() / pages[1].file_path));
    // After the renumbering two pages remain, so the next one is 3, not 4.
    EXPECT_EQ(add_pages(sheet.id, 1).at(0).page_no, 3);

    // Now the first page goes, and the page that was third at the start becomes number 1 and
    // supplies the sheet's image.
    ASSERT_TRUE(db::delete_bundle_page(conn(), data_dir(), kAccount, pages[0].id));
    EXPECT_EQ(scalar(conn(), "SELECT file_path FROM ase_answer_sheets"), pages[2].file_path);
    EXPECT_EQ(db::delete_bundle_page(conn(), data_dir(), kAccount, pages[0].id).error(), "Page not found");
    EXPECT_EQ(db::delete_bundle_page(conn(), data_dir(), "other", pages[2].id).error(), "Assessment not found for current user");

    // Deleting the only page left empties the sheet.
    const auto single = make_bundle();
    const auto only = add_pages(single.id, 1);
    grade(single.id);
    ASSERT_TRUE(db::delete_bundle_page(conn(), data_dir(), kAccount, only[0].id));
    // The path becomes an empty string, not NULL, which would have made the whole joined text
    // NULL. The maximum of 10.0 is kept.
    EXPECT_EQ(sheet_row(single.id), "|queued|NULL|10.0");
    EXPECT_EQ(rows_of("ase_question_results", "answer_sheet_id = '" + single.id + "'"), "0");
}

TEST_F(AsePagesStoreTest, ADeleteWhoseRenumberingFailsChangesNothing) {
    const auto sheet = make_bundle();
    const auto pages = add_pages(sheet.id, 3);
    grade(sheet.id);
    const auto files_before = files_of(assessment_);
    const auto numbers_before = page_numbers(sheet.id);
    // The trigger stops updates of page_no alone, so the page's row can be deleted before the
    // failure and the rollback has something to restore. Deleting the first of three pages makes
    // sure there are numbers to change.
    exec("CREATE TRIGGER no_renumber BEFORE UPDATE OF page_no ON ase_sheet_pages BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(db::delete_bundle_page(conn(), data_dir(), kAccount, pages[0].id).error(), "Delete page failed: injected");
    EXPECT_EQ(page_numbers(sheet.id), numbers_before);
    EXPECT_EQ(files_of(assessment_), files_before);
    // The sheet still points to page 1 and keeps its status and total, so the reset was undone
    // along with the delete.
    EXPECT_EQ(sheet_row(sheet.id), pages[0].file_path + "|done|2.0|10.0");
}

TEST_F(AsePagesStoreTest, ClearingAndDeletingABundleRemoveItsFilesOnlyOnceTheRowsAreGone) {
    // This second bundle stays untouched; its single image is the one file left whenever the other
    // bundle has been emptied.
    const auto kept = make_bundle();
    add_pages(kept.id, 1);
    const auto sheet = make_bundle();
    add_pages(sheet.id, 2);
    grade(sheet.id);

    dbtest::fail_writes_of(conn(), "ase_sheet_pages", "DELETE");
    EXPECT_EQ(db::clear_bundle_pages(conn(), data_dir(), kAccount, sheet.id).error(), "Delete pages failed: injected");
    // One image of the kept bundle and two of this one: files may go only after their rows, or a
    // refused delete would leave rows without images.
    EXPECT_EQ(files_of(assessment_).size(), 3u);
    EXPECT_EQ(rows_of("ase_question_results"), "1");
    exec("DROP TRIGGER inject_DELETE_ase_sheet_pages");

    ASSERT_TRUE(db::clear_bundle_pages(conn(), data_dir(), kAccount, sheet.id));
    EXPECT_EQ(rows_of("ase_sheet_pages", "answer_sheet_id = '" + sheet.id + "'"), "0");
    EXPECT_EQ(sheet_row(sheet.id), "|queued|NULL|10.0");
    // What is left is the kept bundle's image.
    EXPECT_EQ(files_of(assessment_).size(), 1u);

    // Clearing left the sheet without pages or results, so both are put back before the delete is
    // tried.
    add_pages(sheet.id, 1);
    grade(sheet.id);
    dbtest::fail_writes_of(conn(), "ase_answer_sheets", "DELETE");
    EXPECT_EQ(db::delete_bundle(conn(), data_dir(), kAccount, sheet.id).error(), "Delete answer sheet failed: injected");
    // The kept image and the new page's image are both still there, since the sheet's row could
    // not be deleted.
    EXPECT_EQ(files_of(assessment_).size(), 2u);
    exec("DROP TRIGGER inject_DELETE_ase_answer_sheets");
    EXPECT_EQ(db::delete_bundle(conn(), data_dir(), "other", sheet.id).error(), "Assessment not found for current user");

    ASSERT_TRUE(db::delete_bundle(conn(), data_dir(), kAccount, sheet.id));
    EXPECT_EQ(rows_of("ase_answer_sheets", "id = '" + sheet.id + "'"), "0");
    EXPECT_EQ(rows_of("ase_sheet_pages", "answer_sheet_id = '" + sheet.id + "'"), "0");
    EXPECT_EQ(rows_of("ase_question_results"), "0");
    // Deleting the bundle takes its folder too, not just the images inside.
    EXPECT_FALSE(fs::exists(data_dir() / "answer_sheet_eval" / assessment_ / "sheets" / sheet.id));
    EXPECT_EQ(files_of(assessment_).size(), 1u);
    EXPECT_EQ(db::delete_bundle(conn(), data_dir(), kAccount, sheet.id).error(), "Answer sheet not found");
}

TEST_F(AsePagesStoreTest, PagePathsOutsideTheSheetsFolderAreNeverRemoved) {
    const auto sheet = make_bundle();
    testkit::write_file(data_dir() / "db/keep.txt", "keep");
    testkit::write_file(data_dir() / "answer_sheet_eval" / assessment_ / "key/page_1.png", "key");
    const std::string outside = (temp_.path() / "outside.jpg").string();
    testkit::write_file(outside, "outside");
    // The paths lead to a file outside the assessments, the assessment's own key, the same key by
    // way of "..", and a file outside the data directory. The third begins with the sheets folder
    // as text, so comparing prefixes is not enough: the path must be normalised first.
    const std::vector<std::string> paths = {"db/keep.txt", "answer_sheet_eval/" + assessment_ + "/key/page_1.png",
                                            "answer_sheet_eval/" + assessment_ + "/sheets/../key/page_1.png", outside};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The rows are inserted directly because add_bundle_pages chooses its own file paths. They
        // become pages h0 to h3, numbered 1 to 4.
        exec("INSERT INTO ase_sheet_pages (id, answer_sheet_id, page_no, file_path) VALUES ('h" + std::to_string(i) + "', '" +
             sheet.id + "', " + std::to_string(i + 1) + ", '" + paths[i] + "')");
    }
    // The first path goes through the single-page delete and the other three through clearing, so
    // both routes are covered. Both calls succeed: a path that is passed over is not an error.
    ASSERT_TRUE(db::delete_bundle_page(conn(), data_dir(), kAccount, "h0"));
    ASSERT_TRUE(db::clear_bundle_pages(conn(), data_dir(), kAccount, sheet.id));
    EXPECT_EQ(testkit::read_file(data_dir() / "db/keep.txt"), "keep");
    EXPECT_EQ(testkit::read_file(data_dir() / "answer_sheet_eval" / assessment_ / "key/page_1.png"), "key");
    EXPECT_EQ(testkit::read_file(outside), "outside");
}

TEST_F(AsePagesStoreTest, ImportingMakesOneSheetPerPageAllOrNothing) {
    // Here the caller states the format of each page, and the extensions checked below agree with
    // it. Two pages in one file make two sheets, not one sheet of two pages.
    const db::SheetImport import{"scan.pdf", "local_picker",
                                 {{db::ImportedPage::Format::Png, tiny_png()}, {db::ImportedPage::Format::Jpeg, tiny_jpeg()}}};
    auto sheets = db::import_answer_sheets(conn(), data_dir(), kAccount, assessment_, import);
    ASSERT_TRUE(sheets) << sheets.error();
    ASSERT_EQ(sheets->size(), 2u);
    const auto& first = sheets->at(0);
    // An imported image lies directly in the sheets folder under its sheet's id, whereas bundle
    // pages get a folder for each sheet.
    EXPECT_EQ(first.file_path, "answer_sheet_eval/" + assessment_ + "/sheets/" + first.id + ".png");
    EXPECT_TRUE(sheets->at(1).file_path.ends_with(".jpg"));
    EXPECT_EQ(first.original_filename, "scan.pdf");
    EXPECT_EQ(first.match_status, "pending");
    EXPECT_EQ(first.student_id, std::nullopt);
    // The page id is derived from the sheet id with "-p1" added, so an imported sheet and its
    // first page can be matched by name.
    EXPECT_EQ(page_numbers(first.id), std::vector<std::string>{first.id + "-p1:1"});
    EXPECT_EQ(testkit::read_file(data_dir() / first.file_path), as_text(tiny_png()));

    // The second sheet's page fails: neither sheet nor file of this import stays.
    const auto files_before = files_of(assessment_);
    // Two pages are stored from the first import. A threshold of 3 lets the repeated import insert
    // its first page and stops the second, so a complete sheet with its image has to be undone.
    dbtest::fail_inserts_from(conn(), "ase_sheet_pages", 3);
    EXPECT_EQ(db::import_answer_sheets(conn(), data_dir(), kAccount, assessment_, import).error(), "Insert page failed: injected");
    EXPECT_EQ(rows_of("ase_answer_sheets"), "2");
    EXPECT_EQ(files_of(assessment_), files_before);
    EXPECT_EQ(db::import_answer_sheets(conn(), data_dir(), "other", assessment_, import).error(),
              "Assessment not found for current user");

    // Deleting an imported sheet removes its image through its page row.
    ASSERT_TRUE(db::delete_bundle(conn(), data_dir(), kAccount, first.id));
    EXPECT_FALSE(fs::exists(data_dir() / first.file_path));
    // The other sheet's image shares the same folder, so deleting one imported sheet must not
    // clear that folder.
    EXPECT_TRUE(fs::exists(data_dir() / sheets->at(1).file_path));
}

// A file where the bundle's folder goes stops the new page's image for root too.
TEST_F(AsePagesStoreTest, AnUnwritableBundleFolderFailsThePageAndKeepsTheSheet) {
    const auto sheet = make_bundle();
    const auto pages = add_pages(sheet.id, 1);
    grade(sheet.id);
    dbtest::put_file_where_folder_goes(data_dir() / "answer_sheet_eval" / assessment_ / "sheets" / sheet.id);
    auto added = db::add_bundle_pages(conn(), data_dir(), kAccount, sheet.id, {tiny_jpeg()});
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with("Failed to create sheet dir: ")) << added.error();
    EXPECT_EQ(page_numbers(sheet.id), std::vector<std::string>{pages[0].id + ":1"});
    // The add failed, so the earlier result is still there and the sheet was not reset.
    EXPECT_EQ(rows_of("ase_question_results"), "1");
}

TEST_F(AsePagesStoreTest, PagesAddedFromTwoConnectionsAtOnceGetDistinctNumbers) {
    const auto sheet = make_bundle();
    std::thread threads[2];
    for (auto& thread : threads) {
        thread = std::thread([&] {
            // Each thread has its own connection, because a transaction belongs to a connection.
            // Sharing conn() would not make two writers compete for the store.
            auto own = db::Connection::open(db::store_file(data_dir()));
            ASSERT_TRUE(own);
            // SQLite keeps foreign key enforcement per connection, so a setting made on conn()
            // does not reach this one.
            ASSERT_TRUE(own->execute_batch("PRAGMA foreign_keys = ON"));
            // Waits up to 30 seconds for the other thread's lock instead of failing at once with a
            // busy error.
            ASSERT_TRUE(own->set_busy_timeout(30000));
            for (int i = 0; i < 5; ++i) {
                // Finding the next number and inserting the page must happen under one write lock.
                // Otherwise both threads could read 3 as the highest number and both insert page
                // 4.
                auto added = db::add_bundle_pages(*own, data_dir(), kAccount, sheet.id, {tiny_jpeg()});
                ASSERT_TRUE(added) << added.error();
            }
        });
    }
    // Both threads must finish before the rows are counted, and destroying a std::thread that was
    // not joined would end the program.
    for (auto& thread : threads) thread.join();
    // Two threads adding five pages give 1 to 10 without gaps or repeats. The inner query sorts
    // the numbers before they are joined into one text.
    EXPECT_EQ(column_texts(conn(), "SELECT group_concat(page_no) FROM (SELECT page_no FROM ase_sheet_pages ORDER BY page_no)"),
              std::vector<std::string>{"1,2,3,4,5,6,7,8,9,10"});
    // Ten images for ten rows: no file was overwritten by the other thread and none was left over.
    EXPECT_EQ(files_of(assessment_).size(), 10u);
}

}  // namespace

