// The image tree through the dispatcher: recording an entry once (also from many threads at once),
// importing a picked picture, deleting entries with their files, the upload name choice and the
// clean-up of generated-image rows.
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "image_tree_fixtures.h"
#include "handlers/content_test_support.h"
#include "handlers/image_tree/image_tree.h"
#include "handlers/image_tree/upload_names.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::make_png;
using image_tree_test::write_bytes;

// Checks the images table and the files under the data directory together, because inserting and
// deleting must keep the two in step. Rows come from the handlers, or straight from SQL where a
// test needs particular ids, times or paths. Source pictures lie in an outside folder beside the
// data directory, which also serves to show that a delete does not reach beyond it. Insert and
// delete report refusals as ordinary answers, so these are compared as values. The upload names
// are tested in a temporary folder of their own.
class ImageTree : public handlers_test::ContentTest {
protected:
    fs::path data() const { return app.data_dir(); }
    fs::path outside(const std::string& name) const { return app.data_dir().parent_path() / "outside" / name; }
};

TEST_F(ImageTree, RecordsEachPathAndEachFolderNameUnderOneParentOnce) {
    using handlers::image_tree::insert_image_entry;
    // A duplicate answers SUCCESS just like a new row, so only the count and the ids at the end
    // tell which entries were stored.
    EXPECT_EQ(insert_image_entry({"a", "0", "user/images/a.png", "a.png", "file"}), "SUCCESS");
    EXPECT_EQ(insert_image_entry({"b", "0", "user/images/a.png", "other.png", "file"}), "SUCCESS");
    // Folders here have empty paths, so they are told apart by parent and name: f2 repeats f1 and
    // is dropped, while f3 has the same name under another parent and stays.
    EXPECT_EQ(insert_image_entry({"f1", "0", "", "Docs", "folder"}), "SUCCESS");
    EXPECT_EQ(insert_image_entry({"f2", "0", "", "Docs", "folder"}), "SUCCESS");
    EXPECT_EQ(insert_image_entry({"f3", "f1", "", "Docs", "folder"}), "SUCCESS");
    // A file whose path equals a folder's empty path is a duplicate too.
    EXPECT_EQ(insert_image_entry({"c", "0", "", "x", "file"}), "SUCCESS");
    EXPECT_EQ(count_of("images"), 3);
    EXPECT_EQ(text_of("SELECT group_concat(id, ',') FROM (SELECT id FROM images ORDER BY id)"), "a,f1,f3");
}

TEST_F(ImageTree, ConcurrentRecordingsOfOnePathLeaveOneRow) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&answers, i] {
            answers[i] = handlers::image_tree::insert_image_entry(
                {"id" + std::to_string(i), "0", "user/images/same.png", "same.png", "file"});
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "SUCCESS");
    // The look-up and the insert must act as one step. Done separately, two threads could both
    // find the path free and both add a row.
    EXPECT_EQ(count_of("images"), 1);
}

TEST_F(ImageTree, ListIsEmptyArrayThenNewestFirst) {
    EXPECT_EQ(call("list_images"), Json::array());
    // The older row goes in first, so the reversed order below comes from sorting by time. Only
    // the newer one has a fraction of a second, which must survive when the space becomes a T.
    exec("INSERT INTO images VALUES ('old','0','p1','n1','file','2025-01-01 10:00:00'),"
         "('new','0','p2','n2','file','2025-01-02 10:00:00.250')");
    const Json rows = call("list_images");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], "new");
    EXPECT_EQ(rows[0]["inserted_at"], "2025-01-02T10:00:00.250");
}

TEST_F(ImageTree, InsertImageCopiesUnderUuidNameAndRecordsIt) {
    const fs::path picked = outside("photo.PNG");
    write_bytes(picked, make_png(8, 6, 3));
    EXPECT_EQ(call("insert_image", {{"filePath", picked.string()}}), "SUCCESS");
    const Json row = call("list_images")[0];
    const std::string name = row["name"];
    // 36 characters of UUID text plus the 4 of ".png": nothing of the picked name remains, and its
    // .PNG is turned to lower case.
    EXPECT_EQ(name.size(), 36u + 4u);
    EXPECT_TRUE(name.ends_with(".png"));
    EXPECT_EQ(row["path"], "user/images/" + name);
    EXPECT_EQ(row["parent_id"], "0");
    EXPECT_EQ(row["entry_type"], "file");
    // The copy equals the source byte for byte, so this path does not re-encode the picture as
    // import_file does.
    EXPECT_EQ(image_tree_test::read_bytes(data() / "user/images" / name), image_tree_test::read_bytes(picked));

    // A name of this form sends the copy to the exam_attachments subfolder instead of user/images
    // itself.
    const fs::path exam = outside("exam_attachment_image_1.jpg");
    write_bytes(exam, make_png(4, 4, 3));  // PNG bytes under .jpg still decode
    EXPECT_EQ(call("insert_image", {{"filePath", exam.string()}}), "SUCCESS");
    EXPECT_EQ(text_of("SELECT COUNT(*) FROM images WHERE path LIKE 'user/images/exam_attachments/%'"), "1");
}

TEST_F(ImageTree, InsertImageRefusesWithTheStepsTexts) {
    write_bytes(outside("pic.bmp"), "BM");
    write_bytes(outside("noext"), make_png(2, 2, 3));
    write_bytes(outside("broken.png"), "not a png");
    fs::create_directories(data() / "user/images");
    write_bytes(data() / "user/images/image_1.png", make_png(2, 2, 3));
    struct Case {
        std::string path, answer;
    };
    // The extension is judged before the content: pic.bmp is refused by its type, and noext is
    // refused although it holds a valid PNG. The empty name resolves to the outside folder itself,
    // which exists but is not a file. The last case is a picture already stored under user/images,
    // which is accepted as it is.
    const Case cases[] = {
        {outside("missing.png").string(), "File does not exist or is not a file."},
        {outside("").string(), "File does not exist or is not a file."},
        {"", "File does not exist or is not a file."},
        {std::string("a\0b.png", 7), "File does not exist or is not a file."},
        {outside("pic.bmp").string(), "Unsupported image format: bmp"},
        {outside("noext").string(), "Invalid image format"},
        {(data() / "user/images/image_1.png").string(), "SUCCESS"},
    };
    for (const Case& c : cases) EXPECT_EQ(call("insert_image", {{"filePath", c.path}}), c.answer) << c.path;
    EXPECT_TRUE(call("insert_image", {{"filePath", outside("broken.png").string()}})
                    .get<std::string>()
                    .starts_with("Failed to read image: "));
    // Zero rows, although one case answered SUCCESS: a picture already in place is not recorded.
    EXPECT_EQ(count_of("images"), 0);
}

TEST_F(ImageTree, InsertImageRemovesTheCopyWhenRecordingFails) {
    write_bytes(outside("a.png"), make_png(2, 2, 3));
    // With inserts into the table failing, the copy is already on disk when the error comes and
    // has to be taken back.
    fail_every("INSERT", "images");
    const std::string answer = call("insert_image", {{"filePath", outside("a.png").string()}});
    EXPECT_TRUE(answer.starts_with("Database error: Database insertion error: ")) << answer;
    // is_empty throws for a missing path, so this also proves that the folder was created before
    // the insert failed.
    EXPECT_TRUE(fs::is_empty(data() / "user/images"));
}

TEST_F(ImageTree, DeleteFolderTakesChildrenFilesAndDocumentFolderButNothingOutside) {
    write_bytes(data() / "user/images/documents/Report/Report.pdf", "%PDF");
    write_bytes(data() / "user/images/documents/Report/Report_page_1.png", "x");
    write_bytes(outside("keep.txt"), "keep");
    write_bytes(data() / "keep.db", "keep");
    // The rows cover each limit of a delete: evil points outside the data directory, store points
    // inside it but not under user/images, grand is a child of a child, and up is a folder whose
    // name means the parent directory.
    exec("INSERT INTO images (id, parent_id, path, name, entry_type) VALUES "
         "('dir','0','','Report','folder'),"
         "('p1','dir','user/images/documents/Report/Report_page_1.png','Report_page_1.png','file'),"
         "('evil','dir','../outside/keep.txt','keep.txt','file'),"
         "('store','dir','keep.db','keep.db','file'),"
         "('grand','p1','user/images/g.png','g.png','file'),"
         "('up','0','','..','folder')");
    EXPECT_EQ(call("delete_image", {{"imageId", "dir"}}), "SUCCESS");
    // The document folder is found by the row's name, Report, and goes as a whole, including the
    // PDF that has no row.
    EXPECT_FALSE(fs::exists(data() / "user/images/documents/Report"));
    EXPECT_TRUE(fs::exists(outside("keep.txt")));
    EXPECT_TRUE(fs::exists(data() / "keep.db"));
    // Deleting goes one level deep: dir and its direct children are gone, evil and store among
    // them although their files stay, while grand remains.
    EXPECT_EQ(text_of("SELECT group_concat(id) FROM images"), "grand,up");
    // Joined to the documents folder, the name ".." would mean user/images. The row may go, but no
    // directory may be removed for it.
    EXPECT_EQ(call("delete_image", {{"imageId", "up"}}), "SUCCESS");
    EXPECT_TRUE(fs::exists(data() / "user/images/documents"));
    for (const char* id : {"unknown", "", "../x", "/etc/passwd"}) {
        EXPECT_EQ(call("delete_image", {{"imageId", id}}), "FAILURE") << id;
    }
    EXPECT_EQ(count_of("images"), 1);
}

TEST_F(ImageTree, CopyToAssetFolderCopiesNothing) {
    EXPECT_EQ(call("images_copy_to_asset_folder", {{"images", {"user/images/a.png", "b.png"}}}), "images added");
    EXPECT_FALSE(fs::exists(data() / "data/components"));
    // "/" has no last part to use as a file name, and one such entry refuses the whole call.
    EXPECT_EQ(rejection("images_copy_to_asset_folder", {{"images", {"a.png", "/"}}}),
              "Failed to extract file name from path");
}

TEST_F(ImageTree, CleanupRemovesRowsWhoseFileNameIsAPrompt) {
    // These two stand on either side of the length limit: a file name of 100 characters is kept,
    // one of 101 is removed.
    const std::string long_name(101, 'x');
    const std::string ok_name(100, 'y');
    exec("INSERT INTO generated_images (id, url) VALUES ('long','https://h/" + long_name + "'),('ok','https://h/" +
         ok_name + "'),('ref','Use this image as reference.png'),('dubai','a/change the background to Dubai'),"
         "('space','a/Use this image x.png'),('plain','a/Use_this_image.png'),('nourl', NULL)");
    // The four are long, ref, dubai and space. plain stays because its words are joined by
    // underscores, and a row with a NULL url is left alone.
    EXPECT_EQ(call("cleanup_invalid_filenames"), "Cleaned up 4 invalid filenames");
    EXPECT_EQ(text_of("SELECT group_concat(id) FROM (SELECT id FROM generated_images ORDER BY id)"), "nourl,ok,plain");
}

TEST(UploadNames, ChoosesTheNextFreeNameAndCreatesItExclusively) {
    // The process id keeps test runs at the same time apart, and clearing the folder first removes
    // what an aborted run with the same id left.
    const fs::path folder = fs::temp_directory_path() / ("dz_upload_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::thread> threads;
    std::vector<std::string> names(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            auto chosen = handlers::image_tree::unique_upload_filename(folder, "web_image", "png");
            // An error text is stored like a name, so a failed thread shows up in the comparison
            // below.
            names[i] = chosen ? chosen->relative_path : chosen.error();
        });
    }
    for (auto& thread : threads) thread.join();
    const std::set<std::string> distinct(names.begin(), names.end());
    // Six threads get the bare name and the numbers 1 to 5 with no gap or repeat, since a name is
    // claimed by creating its file. The prefix is user/images/ whatever folder was passed in.
    EXPECT_EQ(distinct, (std::set<std::string>{"user/images/web_image.png", "user/images/web_image_1.png",
                                               "user/images/web_image_2.png", "user/images/web_image_3.png",
                                               "user/images/web_image_4.png", "user/images/web_image_5.png"}));
    // A missing folder is reported as an error.
    EXPECT_TRUE(handlers::image_tree::unique_upload_filename(folder / "missing", "a", "png")
                    .error()
                    .starts_with("Failed to create file: "));
    fs::remove_all(folder);
}

}  // namespace
