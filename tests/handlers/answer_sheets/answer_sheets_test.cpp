// The answer-sheet commands through the dispatcher, on a real store, real files, the real codecs
// module and the real pdftoppm: keys from PDFs and photos, bundle pages, the folder scan, hostile
// paths and pictures, and the scoping of every command to the account that owns the assessment.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/whole_file.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"
#include "secure_store/account_key.h"

#include "../memory_pages/page_fixtures.h"
#include "hostile_images.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

// Drives the commands by name through one TestApp and then looks at the files they left in its
// data folder. The helpers build the usual chain, an assessment and then a bundle in it, whose
// sheet id the page commands take.
class AnswerSheetsTest : public ::testing::Test {
protected:
    // Belongs to the fixture object, so each test starts its own app and shares no assessments
    // with the others.
    testkit::TestApp app;

    // A failure is recorded but does not stop the test; the null returned instead makes a later
    // conversion to a string or number throw. The error text is read only when there is one.
    Json ok(const std::string& name, Json args = Json::object()) {
        auto reply = app.invoke(name, std::move(args));
        EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
        return reply ? *reply : Json();
    }
    // Returns empty text when the command wrongly succeeds, so a comparison with the expected text
    // fails as well.
    std::string error(const std::string& name, Json args) {
        auto reply = app.invoke(name, std::move(args));
        EXPECT_FALSE(reply) << name << " should fail";
        return reply ? std::string() : reply.error();
    }
    std::string assessment() {
        return ok("ase_create_assessment", {{"name", " Physics "}, {"maxScore", 50}, {"aiProvider", "ollama"},
                                            {"aiModel", "m"}})["id"];
    }
    // The id returned is that of the bundle's sheet. The bundle starts without pages, so the first
    // page added to it gets number 1.
    std::string bundle(const std::string& assessment_id) {
        return ok("ase_create_bundle", {{"assessmentId", assessment_id}, {"studentName", "Amy"}, {"rollNo", nullptr},
                                        {"label", nullptr}, {"uploadMethod", "local_picker"}})["id"];
    }
    // Creates the parent folders, so a name may contain subfolders. The temporary stream closes at
    // the end of its statement, so the bytes are on disk before the path is returned.
    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = app.temp() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Takes a path as the commands answer it, relative to the data folder. Decoding the file shows
    // that a real picture was stored, which the file name alone would not.
    memory_pages_test::Decoded stored(const std::string& rel) {
        auto bytes = core::read_whole_file(app.data_dir() / rel);
        EXPECT_TRUE(bytes) << rel;
        return memory_pages_test::decode(bytes ? *bytes : std::string());
    }
};

// Saves a key twice for the same assessment, so the second save also shows what becomes of the
// first one's files.
TEST_F(AnswerSheetsTest, KeysFromAFourPagePdfAndAPhotoStoreTheirPagesUnderTheKeyFolder) {
    const std::string id = assessment();
    const fs::path pdf = app.temp() / "key.pdf";
    memory_pages_test::text_pdf(pdf, 4);
    const Json key = ok("ase_save_answer_key", {{"assessmentId", id}, {"sourcePath", pdf.string()}});
    EXPECT_EQ(key["source_type"], "pdf");
    // The field is a string that holds a JSON array, so it needs a parse of its own.
    const Json paths = Json::parse(key["page_paths_json"].get<std::string>());
    ASSERT_EQ(paths.size(), 4u);
    for (int n = 1; n <= 4; ++n) {
        // Page files are numbered from 1 while the array starts at 0: page_1.png is paths[0].
        const std::string expected = "answer_sheet_eval/" + id + "/key/page_" + std::to_string(n) + ".png";
        EXPECT_EQ(paths[n - 1], expected);
        // This is the name of the libvips loader that recognised the bytes, so the content is PNG
        // and not merely named so.
        EXPECT_EQ(stored(expected).loader, "pngload_buffer");
    }
    const fs::path photo = write("photo.png", memory_pages_test::picture(640, 480));
    const Json again = ok("ase_save_answer_key", {{"assessmentId", id}, {"sourcePath", photo.string()}});
    EXPECT_EQ(again["source_type"], "image");
    // The photo came in as a PNG but is stored as a JPEG, while the PDF pages above stayed PNG.
    EXPECT_EQ(again["page_paths_json"], "[\"answer_sheet_eval/" + id + "/key/page_1.jpg\"]");
    // The old key had four pages and the new one has one. Leftover pages must go, or the folder
    // would mix two keys.
    EXPECT_FALSE(fs::exists(app.data_dir() / "answer_sheet_eval" / id / "key" / "page_2.png"));
    EXPECT_EQ(ok("ase_get_answer_key", {{"assessmentId", id}})["id"], again["id"]);
}

TEST_F(AnswerSheetsTest, BundlePagesAreNormalisedAndADataUrlStoresWhatTheBareTextStores) {
    const std::string id = assessment();
    const std::string sheet = bundle(id);
    const std::string base64 = core::base64_encode(memory_pages_test::picture(4000, 3000, {200, 30, 30, 255}, ".jpg"));
    // Both calls carry the same picture: this one behind a data URL prefix, the next as bare
    // base64 with a space and a line break around it. Neither wrapping may change what is stored.
    const Json first = ok("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", "data:image/jpeg;base64," + base64}});
    const Json second = ok("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", " " + base64 + "\n"}});
    EXPECT_EQ(first["page_no"], 1);
    EXPECT_EQ(second["page_no"], 2);
    const auto a = stored(first["file_path"]);
    // The long side is brought down to 2200 and the shape is kept: 4000 x 0.55 = 2200 and 3000 x
    // 0.55 = 1650.
    EXPECT_EQ(a.width, 2200);
    EXPECT_EQ(a.height, 1650);
    EXPECT_EQ(core::read_whole_file(app.data_dir() / first["file_path"].get<std::string>()).value(),
              core::read_whole_file(app.data_dir() / second["file_path"].get<std::string>()).value());
    const Json bundles = ok("ase_list_bundles", {{"assessmentId", id}});
    ASSERT_EQ(bundles.size(), 1u);
    // The sheet's own file_path points at its first page, so the two must stay in step.
    EXPECT_EQ(bundles[0]["sheet"]["file_path"], first["file_path"]);
    EXPECT_EQ(bundles[0]["pages"].size(), 2u);
    const Json image = ok("ase_get_image_base64", {{"path", first["file_path"]}});
    // The answer is an array whose first element is the media type.
    EXPECT_EQ(image[0], "image/jpeg");

    // Paths: all or nothing, so a bad second file adds no page.
    const fs::path good = write("p1.png", memory_pages_test::picture(300, 200));
    // The name says PNG but the bytes are text. The content decides, so the file is refused.
    const fs::path bad = write("p2.png", "not a picture");
    EXPECT_EQ(error("ase_add_bundle_pages_from_paths", {{"sheetId", sheet}, {"paths", {good.string(), bad.string()}}}),
              "Not a readable image: unsupported image format");
    EXPECT_EQ(ok("ase_list_bundles", {{"assessmentId", id}})[0]["pages"].size(), 2u);
    // The page number goes on at 3: the refused call stored nothing and used up no number,
    // although its first file was good.
    EXPECT_EQ(ok("ase_add_bundle_pages_from_paths", {{"sheetId", sheet}, {"paths", {good.string()}}})[0]["page_no"], 3);
    // An empty list of paths is accepted and answers an empty list.
    EXPECT_EQ(ok("ase_add_bundle_pages_from_paths", {{"sheetId", sheet}, {"paths", Json::array()}}), Json::array());
    // The stream creates no folders, so this relies on the assessment's folder already being
    // there. Bytes of no known picture type are still answered, with image/png as the fallback
    // type.
    const fs::path unknown = app.data_dir() / "answer_sheet_eval" / id / "note.bin";
    std::ofstream(unknown) << "plain bytes";
    EXPECT_EQ(ok("ase_get_image_base64", {{"path", "answer_sheet_eval/" + id + "/note.bin"}})[0], "image/png");
}

TEST_F(AnswerSheetsTest, AnImportedPhotoIsOneSheetAndAFourPagePdfFourSheets) {
    const std::string id = assessment();
    const fs::path pdf = app.temp() / "class.pdf";
    memory_pages_test::text_pdf(pdf, 4);
    // A PDF brought in this way is taken as a whole class, one sheet per page, unlike a key, where
    // the pages belong together.
    const Json sheets = ok("ase_import_answer_sheet_from_path", {{"assessmentId", id}, {"sourcePath", pdf.string()}});
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_TRUE(sheets[0]["file_path"].get<std::string>().ends_with(".png"));
    const fs::path photo = write("photo.jpg", memory_pages_test::picture(800, 600, {1, 2, 3, 255}, ".jpg"));
    const Json one = ok("ase_import_answer_sheet_from_path", {{"assessmentId", id}, {"sourcePath", photo.string()}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0]["file_path"].get<std::string>().ends_with(".jpg"));
    // Four sheets from the PDF and one from the photo; the second import adds to the first.
    EXPECT_EQ(ok("ase_list_answer_sheets", {{"assessmentId", id}}).size(), 5u);

    // A PDF the phone upload received: its folder of page images under user/images, in name order.
    const fs::path uploads = app.data_dir() / "user" / "images" / "documents" / "class";
    fs::create_directories(uploads);
    // The two pictures have different widths, 20 and 10, so the width of a stored sheet tells
    // which file it came from.
    std::ofstream(uploads / "page-2.png", std::ios::binary) << memory_pages_test::picture(20, 10);
    // Name order compares characters, so page-10 comes before page-2 because '1' sorts before '2'.
    std::ofstream(uploads / "page-10.png", std::ios::binary) << memory_pages_test::picture(10, 20);
    // The PDF lies beside its page images and must not become a sheet: two sheets are expected
    // from three files.
    std::ofstream(uploads / "class.pdf", std::ios::binary) << "%PDF-1.4";
    const Json wifi = ok("ase_import_answer_sheet_from_wifi_upload",
                         {{"assessmentId", id}, {"sourceFilePath", "documents/class"}, {"originalFilename", "class.pdf"}});
    ASSERT_EQ(wifi.size(), 2u);
    EXPECT_EQ(wifi[0]["upload_method"], "wifi");
    EXPECT_EQ(stored(wifi[0]["file_path"]).width, 10);  // page-10.png sorts first
    // A missing folder, a path that climbs out of the uploads and an absolute path get the same
    // answer, which repeats the path as it was sent.
    for (const std::string bad : {"documents/none", "../../db", "/etc"}) {
        EXPECT_EQ(error("ase_import_answer_sheet_from_wifi_upload",
                        {{"assessmentId", id}, {"sourceFilePath", bad}, {"originalFilename", "x.pdf"}}),
                  "Uploaded file not found at " + bad);
    }
}

TEST_F(AnswerSheetsTest, TheFolderScanGivesOneEntryPerStudentFileOrFolder) {
    write("class/12_Amy_Lee.pdf", "%PDF-1.4");
    // p2 is written before p1, so the expected order p1, p2 must come from sorting and not from
    // the order of creation.
    write("class/Amy Lee 12/p2.jpg", "x");
    write("class/Amy Lee 12/p1.jpg", "x");
    write("class/Amy Lee 12/.DS_Store", "x");
    write("class/notes.txt", "x");
    // The extension is matched whatever its case. The hidden file and the .txt beside it give no
    // entry.
    write("class/page.JPEG", "x");
    const Json entries = ok("ase_scan_folder", {{"path", (app.temp() / "class").string()}});
    const fs::path folder = app.temp() / "class";
    // A number before or after the name becomes the roll number, and underscores become spaces:
    // both 12_Amy_Lee and "Amy Lee 12" give Amy Lee with 12. Without a number, roll_no is null.
    // The label keeps the name as written, less the extension.
    const Json expected = Json::array({
        {{"label", "12_Amy_Lee"}, {"student_name", "Amy Lee"}, {"roll_no", "12"},
         {"files", {(folder / "12_Amy_Lee.pdf").string()}}},
        {{"label", "Amy Lee 12"}, {"student_name", "Amy Lee"}, {"roll_no", "12"},
         {"files", {(folder / "Amy Lee 12" / "p1.jpg").string(), (folder / "Amy Lee 12" / "p2.jpg").string()}}},
        {{"label", "page"}, {"student_name", "page"}, {"roll_no", nullptr}, {"files", {(folder / "page.JPEG").string()}}},
    });
    EXPECT_EQ(entries, expected);
    // The path names a file, not a folder. What follows the prefix is left open.
    EXPECT_TRUE(error("ase_scan_folder", {{"path", (folder / "notes.txt").string()}}).starts_with("Failed to read folder: "));
}

// First builds one real row of each kind as the owner, then switches the account and tries the
// commands on them. Real ids matter, because many calls name just a sheet, student, key, result or
// page, from which the command must find its way to the assessment.
TEST_F(AnswerSheetsTest, AnotherAccountsAssessmentIsRefusedByEveryCommandNamingOne) {
    const std::string id = assessment();
    const std::string sheet = bundle(id);
    const Json page = ok("ase_add_bundle_page_base64",
                         {{"sheetId", sheet}, {"data", core::base64_encode(memory_pages_test::picture(20, 20))}});
    ok("ase_save_question_results", {{"sheetId", sheet},
                                     {"results", Json::array({{{"question_no", "1"}, {"status", "correct"}, {"score", 2},
                                                               {"max_score", 2}}})},
                                     {"totalScore", 2}, {"maxScore", 2}, {"overallComment", nullptr},
                                     {"originalTotal", nullptr}});
    const std::string result = ok("ase_get_sheet_results", {{"sheetId", sheet}})["questions"][0]["id"];
    const std::string student = ok("ase_add_student", {{"assessmentId", id}, {"fullName", "Amy"}})["id"];
    const std::string key_id = ok("ase_save_answer_key_text", {{"assessmentId", id}, {"text", "1. b"}, {"replace", true}})["id"];
    const fs::path photo = write("photo.png", memory_pages_test::picture(30, 30));
    // From here on the app runs as another account, so everything set up must be created above
    // this line.
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), "OTHER-ACCOUNT"));

    const std::string not_owned = "Assessment not found for current user";
    const Json a = {{"assessmentId", id}};
    const Json s = {{"sheetId", sheet}};
    // A new command that names an assessment, directly or through one of its rows, belongs in this
    // list. Some arguments would fail by themselves, such as "AAAA", which is valid base64 but no
    // picture; the ownership text must still win, so that check has to come before the payload is
    // read.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"ase_update_assessment", {{"id", id}, {"name", "x"}}},
        {"ase_delete_assessment", {{"id", id}}},
        {"ase_add_student", {{"assessmentId", id}, {"fullName", "Ben"}}},
        {"ase_bulk_add_students", {{"assessmentId", id}, {"students", Json::array()}}},
        {"ase_update_student", {{"id", student}, {"fullName", "Ben"}}},
        {"ase_delete_student", {{"id", student}}},
        {"ase_list_students", a},
        {"ase_save_answer_key", {{"assessmentId", id}, {"sourcePath", photo.string()}}},
        {"ase_get_answer_key", a},
        {"ase_update_answer_key_rubric", {{"id", key_id}, {"questionRubricJson", "[]"}}},
        {"ase_import_answer_sheet_from_path", {{"assessmentId", id}, {"sourcePath", photo.string()}}},
        {"ase_import_answer_sheet_from_wifi_upload",
         {{"assessmentId", id}, {"sourceFilePath", photo.string()}, {"originalFilename", "p.png"}}},
        {"ase_list_answer_sheets", a},
        {"ase_set_sheet_processing_status", {{"sheetId", sheet}, {"processingStatus", "grading"}}},
        {"ase_set_sheet_match", {{"sheetId", sheet}, {"matchStatus", "manual"}}},
        {"ase_save_question_results",
         {{"sheetId", sheet}, {"results", Json::array()}, {"totalScore", 0}, {"maxScore", 0}}},
        {"ase_update_question_result", {{"resultId", result}, {"teacherOverrideScore", 1}}},
        {"ase_get_sheet_results", s},
        {"ase_get_assessment_results", a},
        {"ase_save_answer_key_pages", {{"assessmentId", id}, {"pagesBase64", {"AAAA"}}}},
        {"ase_save_answer_key_text", {{"assessmentId", id}, {"text", "x"}, {"replace", true}}},
        {"ase_create_bundle", {{"assessmentId", id}, {"uploadMethod", "folder"}}},
        {"ase_add_bundle_pages_from_paths", {{"sheetId", sheet}, {"paths", {photo.string()}}}},
        {"ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", "AAAA"}}},
        {"ase_list_bundles", a},
        {"ase_update_bundle", {{"sheetId", sheet}, {"studentName", "x"}}},
        {"ase_save_identification", {{"sheetId", sheet}, {"studentName", "x"}}},
        {"ase_clear_bundle_pages", s},
        {"ase_delete_bundle_page", {{"pageId", page["id"]}}},
        {"ase_delete_bundle", s},
        {"ase_reset_interrupted", a},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), not_owned) << name;
    // This command names no assessment, so it has nothing to refuse; it leaves out what the
    // account does not own.
    EXPECT_TRUE(ok("ase_list_assessments").empty());
    // Nothing changed for the owner.
    ASSERT_TRUE(secure_store::record_account_key(app.data_dir(), ""));
    const Json bundles = ok("ase_list_bundles", a);
    ASSERT_EQ(bundles.size(), 1u);
    // One page is left, so neither the refused additions nor the refused deletions touched the
    // bundle.
    EXPECT_EQ(bundles[0]["pages"].size(), 1u);
    // The status is the one from before the switch; the refused change to "grading" did not reach
    // it.
    EXPECT_EQ(bundles[0]["sheet"]["processing_status"], "done");
}

using answer_sheets_test::png_header;

TEST_F(AnswerSheetsTest, HostilePathsAndPicturesAreRefusedAndTheAppGoesOn) {
    const std::string id = assessment();
    const std::string sheet = bundle(id);
    // Creating a symbolic link does not create its parent folder, so the folder has to exist
    // first.
    fs::create_directories(app.data_dir() / "answer_sheet_eval" / id);
    // Through this link a path can stay inside the assessment's folder by its text and still lead
    // to the database folder.
    fs::create_symlink(app.data_dir() / "db", app.data_dir() / "answer_sheet_eval" / id / "out");
    // Four ways out: climbing with "..", an absolute path, the link, and ".." after a valid start.
    // Comparing the beginning of the path would let the last two through, so the resolved location
    // has to decide.
    for (const std::string& path : {std::string("../db/database.sqlite"), (app.data_dir() / "app.db").string(),
                                    "answer_sheet_eval/" + id + "/out/database.sqlite", std::string("answer_sheet_eval/../app.db")}) {
        EXPECT_EQ(error("ase_get_image_base64", {{"path", path}}), "Failed to read image: not allowed") << path;
    }
    // Dimensions of 30000 by 30000 come to 900 million pixels. The same limit must hold for bundle
    // pages and for key pages, which arrive through different commands.
    const std::string huge = core::base64_encode(png_header(30000, 30000));
    EXPECT_EQ(error("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", huge}}), "Not a readable image: too large");
    EXPECT_EQ(error("ase_save_answer_key_pages", {{"assessmentId", id}, {"pagesBase64", {huge}}}),
              "Not a readable image: too large");
    // A well-formed SVG is refused too: being a picture is not enough, the format must be one that
    // is accepted.
    const std::string svg = core::base64_encode(std::string("<svg xmlns='http://www.w3.org/2000/svg'/>"));
    EXPECT_EQ(error("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", svg}}),
              "Not a readable image: unsupported image format");
    // "@" is not in the base64 alphabet, so this fails at decoding, with a text of its own, before
    // any picture is looked at.
    EXPECT_TRUE(error("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", "@@"}}).starts_with("Invalid page data: "));
    EXPECT_TRUE(ok("ase_list_bundles", {{"assessmentId", id}})[0]["pages"].empty());
    // After the refusals a good picture is still accepted, and as page 1, so the failed attempts
    // took no page numbers.
    EXPECT_EQ(ok("ase_add_bundle_page_base64", {{"sheetId", sheet}, {"data", core::base64_encode(memory_pages_test::picture(10, 10))}})["page_no"], 1);
}

}  // namespace
