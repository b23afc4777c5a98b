// The AI memory catalogue on a migrated store: subjects scoped by account and made once per name
// and kind, the listings and their orders, adding a chapter with its page images (bytes or files
// on disk) as one unit of rows and files, and the cascades of the deletes.
#include "db/rows_memory.h"
#include "db/tables_memory.h"

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "image_fixtures.h"
#include "kit/temp_dir.h"
#include "folder_in_the_way.h"

namespace {

namespace fs = std::filesystem;
using dbtest::column_texts;
using dbtest::scalar;

// The base class supplies the migrated store and its data folder. Adding a chapter touches both,
// so the helpers here let a test compare the rows with the files that are left on disk.
class MemoryStoreTest : public dbtest::MigratedStoreTest {
protected:
    // Creating the same name and kind again for one account returns the existing id, so a test
    // that wants separate subjects must vary one of the three arguments.
    std::string subject(const std::string& name, const std::string& key = "acct", const char* kind = "textbook") {
        auto made = db::create_memory_subject(conn(), key, {name, kind, std::nullopt, ""});
        EXPECT_TRUE(made) << made.error();
        return made ? made->id : "";
    }

    // The PDF path is only text in the row: no such file is written, and the tests do not need
    // one. Passing nullopt as `pages` stores a source whose length is unknown.
    std::string source(const std::string& subject_id, std::optional<std::int32_t> pages = 40) {
        auto id = db::insert_memory_source(conn(), {subject_id, "book.pdf", "memory/u/" + subject_id + "/book.pdf", pages});
        EXPECT_TRUE(id) << id.error();
        return id ? *id : "";
    }

    // The title is padded with spaces so that a successful add also shows the trimming. The page
    // range counts both ends, so 12 to 16 needs five images.
    db::NewMemoryChapter chapter(const std::string& subject_id, const std::string& source_id, std::int32_t from,
                                 std::int32_t to) {
        return {subject_id, source_id, 1, "  Cells  ", std::nullopt, from, to, "memory/u/" + subject_id};
    }

    std::vector<db::Blob> images(std::size_t count) { return std::vector<db::Blob>(count, dbtest::tiny_jpeg()); }

    // Every file and folder under the subject's folder, relative to it, sorted.
    std::vector<std::string> files_under(const std::string& subject_id) {
        std::vector<std::string> out;
        const fs::path root = data_dir() / "memory/u" / subject_id;
        // A missing folder gives an empty list, while a folder holding an empty "chapters" gives
        // one entry. The rollback tests rely on that difference.
        if (!fs::exists(root)) return out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string rows_of(const std::string& table) { return scalar(conn(), "SELECT count(*) FROM " + table); }
};

TEST_F(MemoryStoreTest, SubjectsAreMadeOncePerAccountNameAndKind) {
    // The last field names an account too, but the one passed as an argument wins: the subject is
    // stored under "acct". The name is trimmed before it is looked up or stored, which is why
    // plain "Biology" finds the same subject again below.
    auto first = db::create_memory_subject(conn(), "acct", {"  Biology ", "textbook", "cells", "ignored"});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->name, "Biology");
    EXPECT_EQ(first->license_key, "acct");
    EXPECT_EQ(db::create_memory_subject(conn(), "acct", {"Biology", "textbook", std::nullopt, ""})->id, first->id);
    EXPECT_NE(db::create_memory_subject(conn(), "acct", {"Biology", "note", std::nullopt, ""})->id, first->id);
    EXPECT_NE(db::create_memory_subject(conn(), "other", {"Biology", "textbook", std::nullopt, ""})->id, first->id);
    const std::string unowned = subject("Loose", "");
    // The four rows are the textbook and the note of "acct", the textbook of "other", and "Loose"
    // with the empty account. The repeated create added none.
    EXPECT_EQ(rows_of("memory_subjects"), "4");

    // The kind is matched exactly, capitals included, and an empty kind is refused as well. The
    // blank name contains an ideographic space (U+3000), so trimming has to know more than the
    // ASCII blanks.
    const struct {
        const char* name;
        const char* kind;
        const char* error;
    } refused[] = {
        {"X", "Textbook", "Invalid kind: Textbook"},
        {"X", "", "Invalid kind: "},
        {" \t\u3000", "note", "Subject name is required"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(db::create_memory_subject(conn(), "acct", {r.name, r.kind, std::nullopt, ""}).error(), r.error) << r.kind;
    }
    // The store's own constraint still holds for a direct insert.
    EXPECT_NE(db::insert_memory_subject(conn(), {"Biology", "textbook", std::nullopt, "acct"}).error().find("UNIQUE"),
              std::string::npos);

    // The subjects were made almost at the same moment. Moving the note back in time settles the
    // order of the listing, which puts the last updated one first.
    exec("UPDATE memory_subjects SET updated_at = '2026-01-01 00:00:00' WHERE kind = 'note'");
    const auto names = [&](std::optional<std::string_view> kind, const char* key) {
        std::vector<std::string> out;
        // The list is held in a variable before the loop. Looping directly over value() of a
        // temporary result could leave the loop with a reference to a list that is already gone.
        const auto subjects = db::list_memory_subjects(conn(), key, kind).value();
        for (const auto& s : subjects) out.push_back(s.name + "/" + s.kind);
        return out;
    };
    EXPECT_EQ(names(std::nullopt, "acct"), (std::vector<std::string>{"Biology/textbook", "Biology/note"}));
    EXPECT_EQ(names("note", "acct"), std::vector<std::string>{"Biology/note"});
    // The empty account lists its own subjects and is not a wildcard for all of them.
    EXPECT_EQ(names(std::nullopt, ""), std::vector<std::string>{"Loose/textbook"});
    EXPECT_TRUE(db::list_memory_subjects(conn(), "nobody", std::nullopt)->empty());
    EXPECT_EQ(*db::list_memory_subject_ids(conn(), ""), std::vector<std::string>{unowned});

    // The first dereference opens the result and the second asks whether a subject was found. A
    // wrong account, the empty one included, gives an empty answer without an error, whereas
    // loading by id alone reports a missing record.
    EXPECT_TRUE(*db::load_owned_memory_subject(conn(), first->id, "acct"));
    EXPECT_FALSE(*db::load_owned_memory_subject(conn(), first->id, "other"));
    EXPECT_FALSE(*db::load_owned_memory_subject(conn(), first->id, ""));
    EXPECT_EQ(db::load_memory_subject(conn(), "missing").error(), "Record not found");

    // Fixed times make the whole JSON text comparable. One has a fraction and one does not: whole
    // seconds are written without a fraction and .5 is written as .500.
    exec("UPDATE memory_subjects SET created_at = '2026-04-23 10:11:12', updated_at = '2026-04-23 10:11:12.5' WHERE id = '" +
         first->id + "'");
    EXPECT_EQ(core::Json(db::load_memory_subject(conn(), first->id).value()).dump(),
              R"({"id":")" + first->id + R"(","name":"Biology","kind":"textbook","description":"cells",)"
              R"("created_at":"2026-04-23T10:11:12","updated_at":"2026-04-23T10:11:12.500","license_key":"acct"})");
}

TEST_F(MemoryStoreTest, SubjectUpdatesNeedTheOwnerAndMoveTheSubjectUp) {
    const std::string id = subject("Physics");
    // Moves the subject into the past, so that the later check on updated_at proves the update
    // wrote a new time and did not just find a recent one.
    exec("UPDATE memory_subjects SET updated_at = '2020-01-01 00:00:00'");
    EXPECT_EQ(db::update_memory_subject(conn(), "other", id, "Stolen", std::nullopt).error(),
              "Subject not found for current user");
    // An argument left out keeps the stored value, so the name stays "Physics" while the
    // description is set.
    auto updated = db::update_memory_subject(conn(), "acct", id, std::nullopt, "mechanics");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(updated->name, "Physics");
    EXPECT_EQ(updated->description, "mechanics");
    EXPECT_GT(updated->updated_at, db::make_timestamp(2020, 1, 1, 0, 0, 0));

    // A failing step changes nothing: the name set before it is rolled back.
    exec("UPDATE memory_subjects SET updated_at = '2020-01-01 00:00:00'");
    // The trigger fires only when the description is updated, so setting the name gets through
    // first. The old name and the old time afterwards show that all steps share one transaction.
    exec("CREATE TRIGGER no_description BEFORE UPDATE OF description ON memory_subjects BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(db::update_memory_subject(conn(), "acct", id, "Renamed", "x").error(), "Update subject failed: injected");
    EXPECT_EQ(scalar(conn(), "SELECT name || '|' || updated_at FROM memory_subjects"), "Physics|2020-01-01 00:00:00");
}

TEST_F(MemoryStoreTest, ListingsKeepTheirOrdersAndCounts) {
    const std::string s = subject("Chemistry");
    // A subject without anything in it gives zero counts and empty lists, not errors.
    EXPECT_EQ(*db::count_memory_chapters(conn(), s), 0);
    EXPECT_EQ(*db::count_memory_sources(conn(), s), 0);
    EXPECT_TRUE(db::list_memory_sources(conn(), s)->empty());
    EXPECT_TRUE(db::list_memory_chapters(conn(), s)->empty());

    const std::string late = source(s);
    const std::string early = source(s, std::nullopt);
    // Gives the source that was inserted second the earlier date. The listing must follow
    // created_at, oldest first, and not the order of insertion.
    exec("UPDATE memory_sources SET created_at = '2026-01-0' || (CASE id WHEN '" + early + "' THEN 1 ELSE 2 END) || ' 00:00:00'");
    const auto sources = *db::list_memory_sources(conn(), s);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].id, early);
    // An unknown page count is written as null and the key is still present; at() would throw if
    // it were left out.
    EXPECT_EQ(core::Json(sources[0]).at("total_pages"), nullptr);
    EXPECT_EQ(core::Json(sources[1]).at("total_pages"), 40);

    // Chapters straight into the table: (index, from, created) chosen to tell the two orders apart.
    const struct {
        const char* id;
        int index;
        int from;
        const char* created;
    } chapters[] = {{"c1", 2, 1, "2026-01-01"}, {"c2", 1, 30, "2026-01-03"}, {"c3", 1, 10, "2026-01-04"}, {"c4", 1, 20, "2026-01-02"}};
    // The rows bypass add_memory_chapter, which would create files and set the times itself. Here
    // the page range and created_at must be chosen freely.
    for (const auto& c : chapters) {
        exec("INSERT INTO memory_chapters (id, subject_id, source_id, chapter_index, title, page_from, page_to, created_at) "
             "VALUES ('" + std::string(c.id) + "', '" + s + "', '" + late + "', " + std::to_string(c.index) + ", 't', " +
             std::to_string(c.from) + ", " + std::to_string(c.from) + ", '" + c.created + " 00:00:00')");
    }
    const auto ids = [](const std::vector<db::MemoryChapter>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    // Within a subject, chapters go by index and then by creation time: c4, c2 and c3 share index
    // 1 and were made on the 2nd, 3rd and 4th. c1 was made first but has index 2, so it comes
    // last.
    EXPECT_EQ(ids(*db::list_memory_chapters(conn(), s)), (std::vector<std::string>{"c4", "c2", "c3", "c1"}));
    // Within a book, equal indexes are ordered by first page: c3 starts at 10, c4 at 20, c2 at 30.
    // The index still comes first, so c1 stays last although it starts on page 1.
    EXPECT_EQ(ids(*db::list_memory_book_chapters(conn(), late)), (std::vector<std::string>{"c3", "c4", "c2", "c1"}));
    EXPECT_EQ(*db::count_memory_chapters(conn(), s), 4);
    EXPECT_EQ(*db::count_memory_sources(conn(), s), 2);
    subject("Empty");
    // Back-dated so that it is sure to come second. A subject with no sources and chapters must
    // still appear in the listing, with both counts at 0.
    exec("UPDATE memory_subjects SET updated_at = '2020-01-01 00:00:00' WHERE name = 'Empty'");
    const auto entries = db::list_memory_subject_entries(conn(), "acct", std::nullopt).value();
    ASSERT_EQ(entries.size(), 2u);
    // Only the end of the text is compared, because the id and the times before it differ from run
    // to run. The counts follow the subject's own fields.
    EXPECT_TRUE(core::Json(entries[0]).dump().ends_with(R"("license_key":"acct","source_count":2,"chapter_count":4})"));
    EXPECT_TRUE(core::Json(entries[1]).dump().ends_with(R"("source_count":0,"chapter_count":0})"));

    // Inserted out of order, so that the ascending list below can only come from sorting by page
    // number.
    for (int n : {3, 1, 2}) {
        exec("INSERT INTO memory_chapter_pages (id, chapter_id, page_number, image_path) VALUES ('p" + std::to_string(n) +
             "', 'c1', " + std::to_string(n) + ", 'x')");
    }
    std::vector<int> numbers;
    const auto listed = db::list_memory_chapter_pages(conn(), "c1").value();
    for (const auto& p : listed) numbers.push_back(p.page_number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    // A source that exists but belongs to a different subject is reported as not found through an
    // empty value.
    EXPECT_FALSE(*db::load_memory_source_of_subject(conn(), late, "another subject"));
    EXPECT_EQ(db::load_memory_source_of_subject(conn(), late, s).value()->id, late);

    ASSERT_TRUE(db::set_memory_source_book_pdf_path(conn(), late, "memory/u/book.pdf"));
    ASSERT_TRUE(db::set_memory_chapter_pdf_path(conn(), "c1", "memory/u/c1.pdf"));
    ASSERT_TRUE(db::set_memory_chapter_page_thumb_path(conn(), "p1", "memory/u/p1_thumb.jpg"));
    EXPECT_EQ(db::load_memory_source(conn(), late)->book_pdf_path, "memory/u/book.pdf");
    EXPECT_EQ(db::load_memory_chapter(conn(), "c1")->pdf_path, "memory/u/c1.pdf");
    // The JSON shows the thumbnail path set on p1 just before, and that page 1 is at the front.
    EXPECT_EQ(core::Json(db::list_memory_chapter_pages(conn(), "c1")->front()).dump(),
              R"({"id":"p1","chapter_id":"c1","page_number":1,"image_path":"x","thumb_path":"memory/u/p1_thumb.jpg"})");
}

TEST_F(MemoryStoreTest, AddingAChapterStoresEachPageUnderItsNumberInTheSource) {
    const std::string s = subject("Biology");
    const std::string src = source(s);
    // Both times are moved back, so it can be seen afterwards that a new chapter changes
    // updated_at and leaves created_at alone.
    exec("UPDATE memory_subjects SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

    auto added = db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, src, 12, 16), images(5));
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->title, "Cells");
    EXPECT_EQ(added->description, std::nullopt);
    const auto pages = *db::list_memory_chapter_pages(conn(), added->id);
    ASSERT_EQ(pages.size(), 5u);
    // Pages are numbered by their place in the source, not from 1: with the range 12 to 16, the
    // image at position 0 becomes page 12 in page_12.png and the one at position 4 becomes
    // page_16.png. The path in the row is relative to the data folder, which is why it is joined
    // to data_dir() for reading.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string name = "page_" + std::to_string(12 + i) + ".png";
        EXPECT_EQ(pages[i].page_number, static_cast<int>(12 + i));
        EXPECT_EQ(pages[i].image_path, "memory/u/" + s + "/chapters/" + added->id + "/" + name);
        // JPEG bytes are kept byte for byte under the ".png" name.
        EXPECT_EQ(testkit::read_file(data_dir() / pages[i].image_path), dbtest::as_text(dbtest::tiny_jpeg()));
    }
    EXPECT_EQ(scalar(conn(), "SELECT created_at FROM memory_subjects"), "2020-01-01 00:00:00");
    EXPECT_NE(scalar(conn(), "SELECT updated_at FROM memory_subjects"), "2020-01-01 00:00:00");

    // One page from a single-page range; a trailing "/" on the subject folder changes nothing.
    auto single = chapter(s, src, 3, 3);
    single.subject_dir += "/";
    auto one = db::add_memory_chapter(conn(), data_dir(), "acct", single, {dbtest::tiny_png()});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(db::list_memory_chapter_pages(conn(), one->id)->at(0).image_path,
              "memory/u/" + s + "/chapters/" + one->id + "/page_3.png");
}

TEST_F(MemoryStoreTest, RefusedChaptersTouchNothing) {
    const std::string s = subject("Biology");
    const std::string src = source(s);
    // The other account has a subject of the same name with a source of its own. That allows real
    // ids which are merely out of reach to be tried as well as ids that do not exist.
    const std::string theirs = subject("Biology", "other");
    const std::string their_source = source(theirs);
    // Starts from a chapter that would be accepted with two images and applies the given change,
    // so the expected error can be traced to that change or to the number of images.
    const auto with = [&](auto change) {
        auto c = chapter(s, src, 1, 2);
        change(c);
        return c;
    };
    // The order of the checks shows too: the backward range comes with no images, and the range is
    // what gets reported. In the huge range, pages 1 to 2147483647 make exactly 2147483647 pages,
    // which still fits a signed 32-bit number.
    const struct {
        const char* name;
        db::NewMemoryChapter chapter;
        std::size_t images;
        const char* error;
    } cases[] = {
        {"first page 0", with([](auto& c) { c.page_from = 0; c.page_to = 0; }), 1, "Invalid page range: 0 - 0"},
        {"range backwards", with([](auto& c) { c.page_from = 5; c.page_to = 4; }), 0, "Invalid page range: 5 - 4"},
        {"blank title", with([](auto& c) { c.title = " \n "; }), 2, "Chapter title is required"},
        {"no images", with([](auto&) {}), 0, "Expected 2 page images, got 0"},
        {"too many images", with([](auto&) {}), 3, "Expected 2 page images, got 3"},
        {"huge range", with([](auto& c) { c.page_to = 2147483647; }), 2, "Expected 2147483647 page images, got 2"},
        {"another account's subject", with([&](auto& c) { c.subject_id = theirs; c.source_id = their_source; }), 2,
         "Subject not found for current user"},
        {"missing subject", with([](auto& c) { c.subject_id = ""; }), 2, "Subject not found for current user"},
        {"source of another subject", with([&](auto& c) { c.source_id = their_source; }), 2, "Source not found"},
        {"subject folder leaves the memory folder", with([](auto& c) { c.subject_dir = "memory/../db"; }), 2,
         "Create chapter dir failed: Path outside the data directory: memory/../db"},
        {"subject folder elsewhere", with([](auto& c) { c.subject_dir = "user/x"; }), 2,
         "Create chapter dir failed: Path outside the data directory: user/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::add_memory_chapter(conn(), data_dir(), "acct", c.chapter, images(c.images)).error(), c.error) << c.name;
    }
    EXPECT_EQ(rows_of("memory_chapters"), "0");
    // Refusal comes before any folder is made. The second path checked below is where
    // "memory/../db" would have led if the folder had been created as given.
    EXPECT_FALSE(fs::exists(data_dir() / "memory/u" / s));
    EXPECT_FALSE(fs::exists(data_dir() / "db/chapters"));
}

TEST_F(MemoryStoreTest, AChapterThatFailsPartWayLeavesNoRowsAndNoFiles) {
    const std::string s = subject("Biology");
    const std::string src = source(s);

    // The third page row fails: the two before it, the chapter row and the files all go.
    dbtest::fail_inserts_from(conn(), "memory_chapter_pages", 2);
    // The trigger lets two page rows in and stops the third. By then the chapter row has been
    // inserted as well, so rows of two tables have to be undone along with the files.
    EXPECT_EQ(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, src, 1, 5), images(5)).error(),
              "Insert chapter page failed: injected");
    EXPECT_EQ(rows_of("memory_chapters"), "0");
    EXPECT_EQ(rows_of("memory_chapter_pages"), "0");
    // The chapter's own folder is removed, while the shared "chapters" folder above it stays
    // behind empty.
    EXPECT_EQ(files_under(s), std::vector<std::string>{"chapters"});
    exec("DROP TRIGGER inject_insert_memory_chapter_pages");

    // The chapter row itself fails.
    dbtest::fail_inserts_from(conn(), "memory_chapters", 0);
    EXPECT_EQ(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, src, 1, 1), images(1)).error(),
              "Insert chapter failed: injected");
    // The same state is left when the chapter row itself is refused: no folder for the chapter
    // remains.
    EXPECT_EQ(files_under(s), std::vector<std::string>{"chapters"});
    exec("DROP TRIGGER inject_insert_memory_chapters");

    // A "chapters" link that leads out of the memory folder.
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // fs::remove takes away a folder only when it is empty, so this step also depends on the
    // cleanup of the failures above.
    fs::remove(data_dir() / "memory/u" / s / "chapters");
    fs::create_directory_symlink(elsewhere, data_dir() / "memory/u" / s / "chapters");
    auto escaped = db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, src, 1, 1), images(1));
    ASSERT_FALSE(escaped);
    // Checking the text of the path would not be enough, since "memory/u/.../chapters" looks like
    // a path inside the data folder; the link has to be resolved. The target staying empty shows
    // that the refusal came before anything was written.
    EXPECT_TRUE(escaped.error().starts_with("Create chapter dir failed: Path outside the data directory")) << escaped.error();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Removes the link itself and leaves the folder it points to.
    fs::remove(data_dir() / "memory/u" / s / "chapters");
    fs::create_directory(data_dir() / "memory/u" / s / "chapters");

    // A file where the chapters folder must go.
    fs::remove(data_dir() / "memory/u" / s / "chapters");
    testkit::write_file(data_dir() / "memory/u" / s / "chapters", "not a folder");
    auto blocked = db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, src, 1, 1), images(1));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Create chapter dir failed: ")) << blocked.error();
    // The cleanup after the failure must not delete what was there before, so the file keeps its
    // content.
    EXPECT_EQ(testkit::read_file(data_dir() / "memory/u" / s / "chapters"), "not a folder");
    EXPECT_EQ(rows_of("memory_chapters"), "0");
    // The subject's time did not move either.
    EXPECT_EQ(scalar(conn(), "SELECT updated_at = created_at FROM memory_subjects"), "1");
}

TEST_F(MemoryStoreTest, ChapterFromPathsMovesTheFilesOnlyWhenItIsCommitted) {
    const std::string s = subject("Biology");
    const std::string src = source(s);
    const fs::path picked = temp_.path() / "picked";
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back((picked / ("scan" + std::to_string(i) + ".png")).string());
        // Each file gets its own content, which later shows whether an image ended up under the
        // right page.
        testkit::write_file(paths.back(), "image " + std::to_string(i));
    }

    // The second file is a folder: the copy fails and the given files stay where they were.
    auto with_folder = paths;
    // The first path is still a proper file, so the failure comes at the second of three, after
    // the work has begun.
    with_folder[1] = picked.string();
    auto copied = db::add_memory_chapter_from_paths(conn(), data_dir(), "acct", chapter(s, src, 7, 9), with_folder);
    ASSERT_FALSE(copied);
    EXPECT_TRUE(copied.error().starts_with("Copy page image failed: ")) << copied.error();
    EXPECT_EQ(db::add_memory_chapter_from_paths(conn(), data_dir(), "acct", chapter(s, src, 7, 9), {paths[0]}).error(),
              "Expected 3 page paths, got 1");

    // The last page row fails.
    dbtest::fail_inserts_from(conn(), "memory_chapter_pages", 2);
    EXPECT_EQ(db::add_memory_chapter_from_paths(conn(), data_dir(), "acct", chapter(s, src, 7, 9), paths).error(),
              "Insert chapter page failed: injected");
    exec("DROP TRIGGER inject_insert_memory_chapter_pages");
    // The images had to be in place before the page rows were refused, yet the given files are all
    // still there with their content. The originals may therefore be removed only once the
    // transaction has been committed.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testkit::read_file(paths[i]), "image " + std::to_string(i));
    EXPECT_EQ(files_under(s), std::vector<std::string>{"chapters"});
    EXPECT_EQ(rows_of("memory_chapters"), "0");

    auto added = db::add_memory_chapter_from_paths(conn(), data_dir(), "acct", chapter(s, src, 7, 9), paths);
    ASSERT_TRUE(added) << added.error();
    // After success the given files are gone, so for the caller this is a move.
    for (const auto& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    const auto pages = *db::list_memory_chapter_pages(conn(), added->id);
    ASSERT_EQ(pages.size(), 3u);
    // The order of the paths decides the page numbers: with the range 7 to 9, the third path,
    // "image 2", becomes page 9.
    EXPECT_EQ(testkit::read_file(data_dir() / pages[2].image_path), "image 2");
    EXPECT_TRUE(pages[2].image_path.ends_with("/page_9.png"));
}

TEST_F(MemoryStoreTest, DeletesCascadeThroughEverythingBelow) {
    const std::string s = subject("Biology");
    const std::string kept = subject("History");
    const std::string first = source(s);
    const std::string second = source(s);
    ASSERT_TRUE(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, first, 1, 7), images(7)));
    ASSERT_TRUE(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, first, 8, 14), images(7)));
    ASSERT_TRUE(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(s, second, 1, 6), images(6)));
    ASSERT_TRUE(db::add_memory_chapter(conn(), data_dir(), "acct", chapter(kept, source(kept), 1, 1), images(1)));
    // 7 + 7 + 6 pages for Biology and 1 for History make 21. The different sizes let the later
    // counts tell which chapters were deleted.
    EXPECT_EQ(rows_of("memory_chapter_pages"), "21");

    // Deleting a source takes its chapters and their pages.
    EXPECT_EQ(*db::delete_memory_source(conn(), second), 1);
    // The second source had one chapter with 6 pages, so 3 chapters and 15 pages remain.
    EXPECT_EQ(rows_of("memory_chapters"), "3");
    EXPECT_EQ(rows_of("memory_chapter_pages"), "15");
    // Another account cannot delete the subject.
    EXPECT_EQ(*db::delete_memory_subject(conn(), s, "other"), 0);
    // The number of deleted rows is the answer: 1 for the owner, 0 for another account, which gets
    // no error. Only the subject itself is counted, not the rows that go with it.
    EXPECT_EQ(*db::delete_memory_subject(conn(), s, "acct"), 1);
    for (const char* table : {"memory_sources", "memory_chapters"}) {
        EXPECT_EQ(scalar(conn(), std::string("SELECT count(*) FROM ") + table + " WHERE subject_id = '" + s + "'"), "0");
    }
    // Biology's remaining 14 pages went with the subject, and the one page of History is
    // untouched.
    EXPECT_EQ(rows_of("memory_chapter_pages"), "1");
    // A single chapter is left in the table, so the query needs no condition to find it.
    const std::string last = scalar(conn(), "SELECT id FROM memory_chapters");
    EXPECT_EQ(*db::delete_memory_chapter(conn(), last), 1);
    EXPECT_EQ(rows_of("memory_chapter_pages"), "0");
    // A source for a subject that does not exist fails on the foreign key.
    EXPECT_NE(db::insert_memory_source(conn(), {"nothing", "f", "p", std::nullopt}).error().find("FOREIGN KEY"),
              std::string::npos);
}

TEST_F(MemoryStoreTest, TwoCreatesAtOnceMakeOneSubject) {
    // Each thread writes to its own slot and the slots are read after both joins, so no lock is
    // needed around them.
    std::string ids[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop variable moves on while the thread runs;
        // the rest is captured by reference and outlives the threads, which are joined below.
        threads[i] = std::thread([&, i] {
            // Each thread opens its own connection to the same store file, so the two creates
            // compete as separate database clients would.
            auto own = db::Connection::open(db::store_file(data_dir()));
            ASSERT_TRUE(own);
            // One writer at a time may change the store. With the timeout the second one waits for
            // the first to finish, where it could otherwise fail with a busy error.
            ASSERT_TRUE(own->set_busy_timeout(30000));
            auto made = db::create_memory_subject(*own, "acct", {"Same", "note", std::nullopt, ""});
            ASSERT_TRUE(made) << made.error();
            ids[i] = made->id;
        });
    }
    for (auto& t : threads) t.join();
    // Both callers must be given the same subject, and the row count below confirms that one was
    // made: the loser of the race finds the winner's row instead of reporting the UNIQUE conflict.
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(rows_of("memory_subjects"), "1");
}

// A file where the chapters folder goes stops the chapter's folder for root too.
TEST_F(MemoryStoreTest, AnUnwritableChaptersFolderFailsTheChapterAndKeepsTheGivenFiles) {
    const std::string s = subject("Biology");
    const std::string src = source(s);
    const std::string picked = (temp_.path() / "picked/scan.png").string();
    testkit::write_file(picked, "scan");
    // The helper also creates the missing parent folders, so the subject's folder exists and the
    // obstacle is "chapters" alone.
    dbtest::put_file_where_folder_goes(data_dir() / "memory/u" / s / "chapters");
    auto added = db::add_memory_chapter_from_paths(conn(), data_dir(), "acct", chapter(s, src, 1, 1), {picked});
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with("Create chapter dir failed: ")) << added.error();
    // The folder could not be made, so the picked file must still be in place with its content,
    // and no chapter row may remain.
    EXPECT_EQ(testkit::read_file(picked), "scan");
    EXPECT_EQ(rows_of("memory_chapters"), "0");
}

}  // namespace

