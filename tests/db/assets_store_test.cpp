// The asset library, the image browser and model files on a migrated store: the bucket-list rows,
// the paged asset listing, recording image entries once, deleting entries with their files (and
// never a file outside the data directory), the PDF clean-up and the JSON forms.
#include "db/rows_assets.h"
#include "db/tables_assets.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "db_test_support.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using dbtest::column_texts;
using dbtest::scalar;

// Runs the asset, image and model calls on a migrated SQLite store with a real data directory, and
// checks both sides: the rows by SQL and the files on disk. Image tests record entries, place
// matching files where the test needs them, then delete by id and see which files are left. The
// calls on image entries answer with the words SUCCESS or FAILURE, so a refused file or a
// duplicate has to be found in the rows, the folder or the log.
class AssetsStoreTest : public dbtest::MigratedStoreTest {
protected:
    // For ids known to be on record: the first star unwraps the call's result, the second the
    // optional entry inside it.
    db::Image entry(const std::string& id) { return **db::load_image(conn(), id); }

    // SUCCESS is also the answer when an equal entry already exists, so this does not prove that a
    // row was added. Tests about duplicates read the ids afterwards.
    void record(const char* id, const char* parent, const char* path, const char* name, const char* type) {
        auto recorded = db::insert_image_entry(conn(), {id, parent, path, name, type});
        ASSERT_TRUE(recorded) << recorded.error();
        EXPECT_EQ(*recorded, "SUCCESS");
    }

    // A file under the data directory, as a row would point to it.
    fs::path file(const std::string& relative) {
        testkit::write_file(data_dir() / relative, "x");
        return data_dir() / relative;
    }
};

// Assets are not merged by path: inserting the same one twice gives two rows with their own ids,
// unlike the image entries further down.
TEST_F(AssetsStoreTest, BucketListRowsKeepTheirTextFlagsAndLeaveAbsentColumnsNull) {
    auto first = db::insert_asset(conn(), db::bucketlist_asset_for_path("user/images/a.png"));
    auto second = db::insert_asset(conn(), db::bucketlist_asset_for_path("user/images/a.png"));
    auto glm = db::insert_asset(conn(), db::bucketlist_asset_for_glm("glm-7", "thumbs/g.png"));
    ASSERT_TRUE(first && second && glm);
    EXPECT_NE(first->id, second->id);
    // Flags are stored as the words "true" and "false", hence "falsefalse" for the last two
    // columns. "11" says that parent and font preview are both NULL. SQLite sorts NULL first,
    // which puts the row without a sub-type ahead of "glm".
    EXPECT_EQ(column_texts(conn(), "SELECT coalesce(sub_type, 'NULL') || '|' || path || '|' || name || '|' || extension || "
                                   "'|' || downloaded || '|' || meta || '|' || (parent_id IS NULL) || "
                                   "(font_preview_path IS NULL) || '|' || is_folder || is_system FROM assets WHERE id = '" +
                                       *second->id + "' OR id = '" + *glm->id + "' ORDER BY sub_type"),
              (std::vector<std::string>{"NULL|user/images/a.png|user/images/a.png||true||11|falsefalse",
                                        R"(glm|thumbs/g.png||glm|false|{"id":"glm-7"}|11|falsefalse)"}));

    auto downloaded = db::list_assets(conn(), {.downloaded = "true"});
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->size(), 2u);
    // The answer is the number of rows deleted. The twin with the same path stays, so deletion
    // goes by id.
    EXPECT_EQ(*db::delete_asset(conn(), *first->id), 1);
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM assets WHERE sub_type IS NULL"), std::vector<std::string>{*second->id});

    // One time has a fraction and one has none, because they are printed differently: ".5" becomes
    // ".500", while a whole second gets no fraction at all.
    exec("UPDATE assets SET inserted_at = '2026-04-23 10:11:12', updated_at = '2026-04-23 10:11:12.5' WHERE id = '" +
         *second->id + "'");
    const core::Json json = db::list_assets(conn(), {.downloaded = "true"})->at(0);
    EXPECT_EQ(json.dump(), R"({"id":")" + *second->id +
                               R"(","type_":"bucketlist","sub_type":null,"path":"user/images/a.png","name":"user/images/a.png",)"
                               R"("is_folder":"false","parent_id":null,"extension":"","is_system":"false","downloaded":"true",)"
                               R"("font_preview_path":null,"meta":"","inserted_at":"2026-04-23T10:11:12",)"
                               R"("updated_at":"2026-04-23T10:11:12.500"})");

    dbtest::fail_inserts_from(conn(), "assets", 0);
    EXPECT_EQ(db::insert_asset(conn(), db::bucketlist_asset_for_path("p")).error(), "Database error: injected");
}

// Paged listings are sorted by name and report counts; the plain listing is sorted by insertion
// time, newest first. The data is built so that these orders differ from the order of insertion.
TEST_F(AssetsStoreTest, AssetListingsFilterOrderAndPage) {
    // Counts down, so that an ascending listing cannot come from insertion order.
    for (int i = 25; i >= 1; --i) {
        db::Asset asset = db::bucketlist_asset_for_path("p");
        // The padding to two digits makes text order equal number order; otherwise "a10" would
        // sort before "a2".
        asset.name = (i < 10 ? "a0" : "a") + std::to_string(i);
        // Every fifth asset is a font: 5, 10, 15, 20 and 25, five of the 25.
        asset.sub_type = i % 5 == 0 ? std::optional<std::string>("font") : std::nullopt;
        ASSERT_TRUE(db::insert_asset(conn(), asset));
    }
    db::Asset other = db::bucketlist_asset_for_glm("g", "t");
    // A 26th asset of another type, which must not appear in the rows or in total_items.
    other.type = "background";
    ASSERT_TRUE(db::insert_asset(conn(), other));

    const auto names = [](const db::AssetPage& page) {
        std::vector<std::string> out;
        for (const auto& a : page.assets) out.push_back(a.name.value_or("NULL"));
        return out;
    };
    const auto request = [](std::optional<bool> paged, std::optional<std::int64_t> page, std::optional<std::int64_t> limit) {
        db::AssetPageRequest r;
        r.filter.type = "bucketlist";
        r.use_pagination = paged;
        r.page = page;
        r.limit = limit;
        return r;
    };
    // With 25 rows and 10 a page there are 3 pages, the last holding 25 - 20 = 5 rows from "a21".
    // The requested page is echoed as given, even 0 or one past the end. A limit of 0 gives 0
    // pages instead of a division by zero, and without pagination page and limit are ignored and
    // reported as null.
    const struct {
        const char* name;
        db::AssetPageRequest request;
        std::size_t rows;
        const char* first;
        const char* json_tail;  // total_items onwards
    } cases[] = {
        {"defaults", request(true, std::nullopt, std::nullopt), 10, "a01",
         R"("total_items":25,"total_pages":3,"current_page":1,"items_per_page":10})"},
        {"last page", request(true, 3, std::nullopt), 5, "a21",
         R"("total_items":25,"total_pages":3,"current_page":3,"items_per_page":10})"},
        {"past the end", request(true, 4, std::nullopt), 0, "",
         R"("total_items":25,"total_pages":3,"current_page":4,"items_per_page":10})"},
        {"page 0 reads the first page", request(true, 0, 10), 10, "a01",
         R"("total_items":25,"total_pages":3,"current_page":0,"items_per_page":10})"},
        {"limit 0 has no pages", request(true, 1, 0), 0, "",
         R"("total_items":25,"total_pages":0,"current_page":1,"items_per_page":0})"},
        {"no pagination reads all", request(std::nullopt, 2, 5), 25, "a01",
         R"("total_items":25,"total_pages":null,"current_page":null,"items_per_page":null})"},
    };
    for (const auto& c : cases) {
        auto page = db::list_assets_page(conn(), c.request);
        ASSERT_TRUE(page) << c.name << ": " << page.error();
        EXPECT_EQ(page->assets.size(), c.rows) << c.name;
        // Two cases return no rows, and there is no first name to look at then.
        if (c.rows > 0) {
            EXPECT_EQ(names(*page)[0], c.first) << c.name;
        }
        // Only the start and the end of the text are compared, because the assets in between carry
        // generated ids and times.
        const std::string json = core::Json(*page).dump();
        EXPECT_TRUE(json.starts_with(R"({"assets":[)")) << c.name;
        EXPECT_TRUE(json.ends_with(c.json_tail)) << c.name << ": " << json.substr(json.size() - 90);
    }

    // A sub-type narrows the count exactly as it narrows the rows.
    auto fonts = request(true, std::nullopt, std::nullopt);
    fonts.sub_type = "font";
    auto font_page = db::list_assets_page(conn(), fonts);
    ASSERT_TRUE(font_page);
    EXPECT_EQ(font_page->total_items, 5);
    EXPECT_EQ(names(*font_page), (std::vector<std::string>{"a05", "a10", "a15", "a20", "a25"}));

    // The unpaged listing is newest first; flags compare as exact text.
    exec("UPDATE assets SET inserted_at = '2026-01-01 00:00:' || substr(name, 2) WHERE type = 'bucketlist'");
    // The seconds were just set from the digits in the name, so "a25" at 00:00:25 is the newest.
    auto newest = db::list_assets(conn(), {.type = "bucketlist", .is_system = "false"});
    ASSERT_TRUE(newest);
    ASSERT_EQ(newest->size(), 25u);
    EXPECT_EQ(newest->front().name, "a25");
    EXPECT_TRUE(db::list_assets(conn(), {.is_system = "False"})->empty());
}

// A file is a duplicate when its path is already recorded, whatever its name. A folder is one when
// name and parent agree, whatever its path.
TEST_F(AssetsStoreTest, ImageEntriesAreRecordedOnceByPathOrByFolderNameAndParent) {
    record("f1", "0", "user/images/a.png", "a.png", "file");
    record("f2", "0", "user/images/a.png", "other name", "file");
    record("d1", "0", "", "Folder", "folder");
    record("d2", "0", "elsewhere", "Folder", "folder");
    record("d3", "d1", "", "Folder", "folder");
    // "f2" repeats the path of "f1", and "d2" repeats name and parent of "d1", so neither is
    // stored. "d3" has the same name and the same empty path as "d1" but another parent, so it is
    // kept.
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM images ORDER BY id"), (std::vector<std::string>{"d1", "d3", "f1"}));
    // In LIKE each underscore stands for exactly one character, and the closing % allows for a
    // fraction of a second.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM images WHERE inserted_at LIKE '____-__-__ __:__:__%'"), "3");

    auto pdf = db::create_pdf_folder(conn(), "Notes.pdf");
    ASSERT_TRUE(pdf) << pdf.error();
    // Asking again for the same PDF returns the existing folder's id instead of making a second
    // folder.
    EXPECT_EQ(*db::create_pdf_folder(conn(), "Notes.pdf"), *pdf);
    EXPECT_EQ(scalar(conn(), "SELECT parent_id || '|' || path || '|' || entry_type FROM images WHERE id = '" + *pdf + "'"),
              "0||folder");
    EXPECT_EQ(db::find_folders_named(conn(), "Folder")->size(), 2u);
    // A stored time in the form with "T" and "Z" must be readable too; the JSON drops the "Z".
    exec("UPDATE images SET inserted_at = '2026-04-23T10:11:12Z' WHERE id = 'f1'");
    EXPECT_EQ(core::Json(entry("f1")).dump(),
              R"({"id":"f1","parent_id":"0","path":"user/images/a.png","name":"a.png","entry_type":"file",)"
              R"("inserted_at":"2026-04-23T10:11:12"})");
    // The four are "d1", "d3", "f1" and the PDF folder.
    EXPECT_EQ(db::list_images(conn())->size(), 4u);

    dbtest::fail_inserts_from(conn(), "images", 0);
    EXPECT_EQ(db::insert_image_entry(conn(), {"n", "0", "new.png", "new.png", "file"}).error(),
              "Database insertion error: injected");
    // The path is already recorded, so the call answers before it reaches the insert that would
    // now fail.
    EXPECT_EQ(*db::insert_image_entry(conn(), {"n", "0", "user/images/a.png", "a.png", "file"}), "SUCCESS");
}

// The album holds two ordinary files, three entries that lead out of the data directory, and a
// subfolder. All their rows go, but only files inside may be removed.
TEST_F(AssetsStoreTest, DeletingAFolderTakesItsDirectChildrenAndTheirFilesOnly) {
    const fs::path kept_outside = temp_.path() / "outside.png";
    testkit::write_file(kept_outside, "keep");
    fs::create_directories(data_dir() / "user/images");
    // The link lies inside the images folder, but its target is outside. The target's contents are
    // checked at the end.
    fs::create_symlink(kept_outside, data_dir() / "user/images/link.png");

    record("dir", "0", "", "Album", "folder");
    record("a", "dir", file("user/images/a.png").string().c_str(), "a.png", "file");  // absolute, inside
    record("b", "dir", "user/images/b.png", "b.png", "file");
    file("user/images/b.png");
    // This and the next two entries leave the data directory in three ways: by an absolute path,
    // by ".." steps and through the link.
    record("out", "dir", kept_outside.string().c_str(), "outside.png", "file");
    record("dots", "dir", "user/../../outside.png", "dots.png", "file");
    record("link", "dir", "user/images/link.png", "link.png", "file");
    record("sub", "dir", "", "Sub", "folder");
    // A grandchild of the deleted folder. Deletion goes one level down, so both its row and its
    // file must still be there, even though its parent "sub" is gone.
    record("deep", "sub", "user/images/deep.png", "deep.png", "file");
    file("user/images/deep.png");

    EXPECT_EQ(db::delete_image(conn(), data_dir(), "dir"), "SUCCESS");
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM images"), std::vector<std::string>{"deep"});
    EXPECT_FALSE(fs::exists(data_dir() / "user/images/a.png"));
    EXPECT_FALSE(fs::exists(data_dir() / "user/images/b.png"));
    EXPECT_TRUE(fs::exists(data_dir() / "user/images/deep.png"));
    EXPECT_EQ(testkit::read_file(kept_outside), "keep");

    EXPECT_EQ(db::delete_image(conn(), data_dir(), "deep"), "SUCCESS");
    EXPECT_FALSE(fs::exists(data_dir() / "user/images/deep.png"));
    // The entry was deleted just before, so an id that is not on record answers FAILURE.
    EXPECT_EQ(db::delete_image(conn(), data_dir(), "deep"), "FAILURE");

    // A failing statement answers FAILURE and stops there.
    record("dir2", "0", "", "Album 2", "folder");
    record("c", "dir2", "user/images/c.png", "c.png", "file");
    dbtest::fail_writes_of(conn(), "images", "DELETE");
    EXPECT_EQ(db::delete_image(conn(), data_dir(), "dir2"), "FAILURE");
    // The two rows are the folder and its child: with DELETE blocked, neither is gone.
    EXPECT_EQ(scalar(conn(), "SELECT count(*) FROM images"), "2");
}

// An entry's path can be changed by the web interface (update_image_field), so deleting the entry
// must only ever remove a file of the image browser's own folder: never the store file itself,
// nor any other file of the data directory.
TEST_F(AssetsStoreTest, DeletingAnEntryRemovesOnlyFilesUnderTheImagesFolder) {
    // These files must really exist, or the later check that they are still there would mean
    // nothing.
    testkit::write_file(data_dir() / "app.db", "settings");
    testkit::write_file(data_dir() / "secure_sso_session.json", "session");
    testkit::write_file(data_dir() / "user/other/notes.txt", "notes");
    // The folder "user/images" itself is a case as well: only what lies below it may be removed.
    const struct {
        const char* path;
        bool removed;
    } cases[] = {
        {"db/database.sqlite", false},
        {"app.db", false},
        {"secure_sso_session.json", false},
        {"user/other/notes.txt", false},
        {"user/images", false},
        {"user/images/plain.png", true},
        {"user/images/documents/scan_page_1.png", true},
    };
    fs::create_directories(data_dir() / "user/images/documents");
    file("user/images/plain.png");
    file("user/images/documents/scan_page_1.png");
    // A row that no case touches; it shows at the end that the store still holds its data.
    record("keep", "0", "user/images/keep.png", "keep.png", "file");

    dbtest::LogCapture logs;
    for (const auto& c : cases) {
        // The same id and path can be used in every round because the round before deleted the
        // entry.
        record("i", "0", "user/images/i.png", "i.png", "file");
        // Recorded with an ordinary path and changed afterwards, so the check has to happen at
        // deletion and cannot rely on what was first recorded.
        ASSERT_EQ(db::update_image_fields(conn(), "i", {{"path", c.path}}), "SUCCESS") << c.path;
        // SUCCESS is about the row. When the file is refused the row still goes, and the refusal
        // shows only in the log.
        EXPECT_EQ(db::delete_image(conn(), data_dir(), "i"), "SUCCESS") << c.path;
        EXPECT_EQ(fs::exists(data_dir() / c.path), !c.removed) << c.path;
    }
    EXPECT_TRUE(logs.wait_for("Failed to delete image file: Path outside the data directory: db/database.sqlite"));
    // The store file is whole: its rows are still there for the next start.
    EXPECT_EQ(column_texts(conn(), "SELECT id FROM images"), std::vector<std::string>{"keep"});
    // A new connection has to find the file by its path. The one already open could go on reading
    // a file whose name had been removed.
    auto reopened = db::Connection::open(db::store_file(data_dir()));
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(scalar(*reopened, "SELECT count(*) FROM images"), "1");
}

// In SQLite's LIKE an underscore needs exactly one character and ASCII letters match in either
// case. "page.png" stays because nothing stands before "page", while "a page b.png" has a
// character on both sides.
TEST_F(AssetsStoreTest, PdfCleanupMatchesItsPatternsWithLikesRules) {
    const struct {
        const char* path;
        const char* name;
        bool deleted;
    } rows[] = {
        {"/Users/x/Documents/scan.png", "scan.png", true},  // "documents" in any case
        {"user/images/a.png", "a page b.png", true},       // any character each side of "page"
        {"user/images/b.png", "page.png", false},
        {"user/images/c.png", "Policy-Details.pdf", true},
        {"user/images/d.png", "xdurovuviz", true},
        {"user/images/e.png", "plain.png", false},
    };
    // The name doubles as the id, which works because every name in the table is different.
    for (const auto& r : rows) record(r.name, "0", r.path, r.name, "file");
    EXPECT_EQ(*db::cleanup_pdf_entries(conn()), 4);
    EXPECT_EQ(column_texts(conn(), "SELECT name FROM images ORDER BY name"),
              (std::vector<std::string>{"page.png", "plain.png"}));
}

// Column names cannot be bound as values in SQL, so they are checked first; the values themselves
// are bound.
TEST_F(AssetsStoreTest, ImageFieldUpdateChecksNamesAndBindsValues) {
    record("i", "0", "user/images/i.png", "i.png", "file");
    // One bad field rejects the whole map, so a valid name next to it is not written either.
    // "rowid" is refused although SQLite would accept it as a column, so the check does not rest
    // on SQLite. An empty map is a FAILURE too.
    const struct {
        db::ColumnMap fields;
        const char* answer;
    } cases[] = {
        {{{"name", "renamed'); DROP TABLE images; --"}}, "SUCCESS"},
        {{{"name", "x"}, {"nmae", "y"}}, "FAILURE"},
        {{{"", "x"}}, "FAILURE"},
        {{{"rowid", "5"}}, "FAILURE"},
        {{}, "FAILURE"},
        // A time the image list could not read back.
        {{{"name", "x"}, {"inserted_at", "yesterday"}}, "FAILURE"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::update_image_fields(conn(), "i", c.fields), c.answer);
    // The quote and the SQL text were stored letter for letter, and the table is still there. No
    // later case replaced the name with "x".
    EXPECT_EQ(scalar(conn(), "SELECT name FROM images"), "renamed'); DROP TABLE images; --");
    // One unreadable time would make the listing fail, so this confirms that "yesterday" never
    // reached the row.
    auto listed = db::list_images(conn());
    ASSERT_TRUE(listed) << listed.error();
}

// A model path is looked up by name, the list by any set of fields, and every field that is given
// must be equal.
TEST_F(AssetsStoreTest, ModelsAreOnlyReadAndFilteredByExactText) {
    EXPECT_TRUE(db::load_models(conn())->empty());
    // An unknown name is an empty answer, not an error. A known model whose path is NULL, such as
    // "b" below, looks the same to the caller.
    EXPECT_FALSE(db::load_model_path(conn(), "m")->has_value());
    exec("INSERT INTO models (id, path, url, name, extension, inserted_at) VALUES "
         "('1', 'models/a.gguf', 'http://h/a', 'a', 'gguf', '2026-04-23 10:11:12'), "
         "('2', NULL, 'http://h/b', 'b', 'onnx', NULL), ('3', 'models/a2.gguf', 'http://h/a2', 'a', 'gguf', NULL)");
    EXPECT_EQ(*db::load_model_path(conn(), "a"), "models/a.gguf");
    EXPECT_FALSE(db::load_model_path(conn(), "b")->has_value());
    // Two rows share the name "a" and the extension, so a name need not be unique. With no field
    // given all three rows are listed.
    EXPECT_EQ(db::list_models(conn(), {.name = "a", .extension = "gguf"})->size(), 2u);
    EXPECT_EQ(db::list_models(conn(), {})->size(), 3u);
    // The address asked for is also the beginning of another row's address, so equality is needed
    // to pick out the row with id 1.
    EXPECT_EQ(core::Json(db::list_models(conn(), {.url = "http://h/a"})->at(0)).dump(),
              R"({"id":"1","path":"models/a.gguf","url":"http://h/a","name":"a","extension":"gguf",)"
              R"("inserted_at":"2026-04-23T10:11:12","updated_at":null})");
}

}  // namespace
