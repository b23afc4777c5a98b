// PDF documents in the image tree through the dispatcher: the folder entry reused, the stored PDF
// and page images with their rows, refused names, the bulk clean-up and the folder repair.
#include <filesystem>

#include <gtest/gtest.h>

#include "handlers/image_tree/image_tree_fixtures.h"
#include "handlers/content_test_support.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::read_bytes;
using image_tree_test::write_bytes;

class PdfDocuments : public handlers_test::ContentTest {
protected:
    // This is the folder on disk; the rows and the answers hold the same place relative to the
    // data folder, as user/images/documents/...
    fs::path docs() const { return app.data_dir() / "user/images/documents"; }
};

TEST_F(PdfDocuments, FolderIsCreatedOnceAndReused) {
    const Json first = call("create_pdf_folder", {{"pdfName", "Report"}});
    EXPECT_EQ(call("create_pdf_folder", {{"pdfName", "Report"}}), first);
    EXPECT_EQ(count_of("images"), 1);
    // In SQL a NULL operand makes the whole concatenation NULL, so this also shows that a folder's
    // path is stored as an empty string. Parent "0" is the top level.
    EXPECT_EQ(text_of("SELECT parent_id || '|' || path || '|' || name || '|' || entry_type FROM images"), "0||Report|folder");
}

TEST_F(PdfDocuments, PagesAndTheOriginalAreStoredInTheDocumentFolder) {
    const std::string folder = call("create_pdf_folder", {{"pdfName", "Report"}});
    // The four numbers are the bytes of "%PDF".
    EXPECT_EQ(call("save_original_pdf", {{"pdfData", {37, 80, 68, 70}}, {"pdfName", "Report"}}),
              "user/images/documents/Report/Report.pdf");
    EXPECT_EQ(read_bytes(docs() / "Report/Report.pdf"), "%PDF");
    // The one row is still the folder: storing the original PDF adds no row of its own.
    EXPECT_EQ(count_of("images"), 1);

    // pdfName decides the folder on disk, while folderId only becomes the parent_id of the row.
    const Json args = {{"imageData", {1, 2, 3}}, {"pdfName", "Report"}, {"pageNumber", 3}, {"folderId", folder}};
    const std::string page = call("save_pdf_page_image", args);
    EXPECT_EQ(read_bytes(docs() / "Report/Report_page_3.png"), "\x01\x02\x03");
    EXPECT_EQ(text_of("SELECT parent_id || '|' || path || '|' || name FROM images WHERE id = '" + page + "'"),
              folder + "|user/images/documents/Report/Report_page_3.png|Report_page_3.png");
    // A repeated page overwrites its file and answers the row that exists.
    Json again = args;
    again["imageData"] = {9};
    EXPECT_EQ(call("save_pdf_page_image", again), page);
    // One byte now stands where there were three, so the old file was replaced in full and not
    // just overwritten at its start.
    EXPECT_EQ(read_bytes(docs() / "Report/Report_page_3.png"), "\x09");
    EXPECT_EQ(count_of("images"), 2);
}

TEST_F(PdfDocuments, HostileNamesAreRefusedBeforeAnythingIsWritten) {
    // The explicit length keeps the NUL inside the last name; built from the plain literal, the
    // string would end after "a".
    const std::vector<std::string> names = {"", ".", "..", "../x", "/etc/passwd", "a/b", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : names) {
        EXPECT_EQ(rejection("create_pdf_folder", {{"pdfName", name}}), "Invalid PDF name: " + name);
        EXPECT_EQ(rejection("save_original_pdf", {{"pdfData", {1}}, {"pdfName", name}}), "Invalid PDF name: " + name);
        // The folder id "f" has no row, yet the error is about the name, so the name is checked
        // first.
        EXPECT_EQ(rejection("save_pdf_page_image",
                            {{"imageData", {1}}, {"pdfName", name}, {"pageNumber", 1}, {"folderId", "f"}}),
                  "Invalid PDF name: " + name);
    }
    EXPECT_EQ(count_of("images"), 0);
    // Not even the top folder may appear, which shows that the check runs before any directory is
    // created.
    EXPECT_FALSE(fs::exists(app.data_dir() / "user"));
}

TEST_F(PdfDocuments, PageWhoseRowFailsLeavesNoFile) {
    // With inserts into images failing, the command must not leave a page image on disk that no
    // row refers to.
    fail_every("INSERT", "images");
    EXPECT_TRUE(rejection("save_pdf_page_image", {{"imageData", {1}}, {"pdfName", "R"}, {"pageNumber", 1}, {"folderId", "f"}})
                    .starts_with("Database error: Database insertion error: "));
    EXPECT_FALSE(fs::exists(docs() / "R/R_page_1.png"));
}

TEST_F(PdfDocuments, CleanupDeletesPdfRowsAndKeepsFiles) {
    write_bytes(docs() / "R/R_page_1.png", "x");
    // Rows a to d each match for a different reason: a by its page-style name although its path
    // lies elsewhere, b by the documents folder in its path in another letter case, c and d by
    // name alone. Row e is an ordinary image, and f has "page" twice but without underscores, so
    // both stay.
    exec("INSERT INTO images (id, path, name) VALUES ('a','x/Notes_page_1.png','Notes_page_1.png'),"
         "('b','user/images/DOCUMENTS/x.png','x.png'),('c','p','my_RHOVENPAX_file'),('d','p2','Policy_Details.png'),"
         "('e','user/images/keep.png','keep.png'),('f','p3','pagexpage')");
    EXPECT_EQ(call("cleanup_pdf_entries"), "Deleted 4 PDF entries");
    // The inner ORDER BY feeds group_concat in id order, so the result can be compared as one
    // string.
    EXPECT_EQ(text_of("SELECT group_concat(id) FROM (SELECT id FROM images ORDER BY id)"), "e,f");
    EXPECT_TRUE(fs::exists(docs() / "R/R_page_1.png"));
}

TEST_F(PdfDocuments, SyncRecreatesMissingFolderRowsOnly) {
    // A documents folder that does not exist yet gives an empty list and no error.
    EXPECT_EQ(call("sync_pdf_folders_from_filesystem"), Json::array());
    fs::create_directories(docs() / "A");
    fs::create_directories(docs() / "B");
    write_bytes(docs() / "file.pdf", "x");
    // The row for A sits under another parent and still counts as present, so only B is missing.
    // The plain file beside the folders must not get a row either.
    exec("INSERT INTO images (id, parent_id, path, name, entry_type) VALUES ('x','deep','','A','folder')");
    EXPECT_EQ(call("sync_pdf_folders_from_filesystem"), Json::array({"B"}));
    // A second run finds the row that the first one made for B and adds nothing.
    EXPECT_EQ(call("sync_pdf_folders_from_filesystem"), Json::array());
    EXPECT_EQ(text_of("SELECT parent_id FROM images WHERE name = 'B'"), "0");
}

}  // namespace
