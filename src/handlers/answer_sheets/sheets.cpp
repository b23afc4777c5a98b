/*
 * Turns the answer-sheet commands into calls on the database layer and wraps each outcome as JSON
 * or a failure text. The commands that touch stored rows first fetch the current account key, then
 * either load the owned assessment or sheet themselves or hand the key to the database call. File
 * imports go from raw bytes through document_to_page_images to a PageImageSet, which import_pages
 * stores. Bundle uploads gather their images first and then go through add_page_images. No state
 * is kept between calls: connection, app handle and data folder arrive as arguments.
 */
#include "handlers/answer_sheets/sheets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base64.h"
#include "core/json_record.h"
#include "core/whole_file.h"
#include "db/ase_files.h"
#include "db/data_files.h"
#include "db/rows_ase_sheets.h"
#include "db/tables_ase_pages.h"
#include "handlers/answer_sheets/bundle_pages.h"
#include "handlers/answer_sheets/json_answers.h"
#include "handlers/answer_sheets/page_images.h"

namespace handlers::answer_sheets {

namespace fs = std::filesystem;

namespace {

// Stores the pages of an uploaded file as one-page sheets.
core::Result<core::Json> import_pages(db::Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                      std::string_view assessment_id, std::string name, std::string upload_method,
                                      const PageImageSet& set) {
    // name and upload_method are taken by value so they can be moved in here; the third member
    // starts as an empty page list.
    db::SheetImport import{std::move(name), std::move(upload_method), {}};
    // The kind decides the format for the whole set: "pdf" marks the pages as PNG, and every other
    // kind marks them as JPEG. A caller that builds a set by hand must therefore pick the kind
    // that fits its bytes, since the bytes are not inspected here.
    const auto format = set.kind == "pdf" ? db::ImportedPage::Format::Png : db::ImportedPage::Format::Jpeg;
    // Pages keep the order of the set. Each one is copied into a blob, because the set is only
    // borrowed.
    for (const std::string& page : set.pages) import.pages.push_back({format, db::Blob(page.begin(), page.end())});
    return as_json(db::import_answer_sheets(conn, data_dir, account_key, assessment_id, import));
}

}  // namespace

// Reads one question's marks through a RecordReader. The 9 equals the number of field calls below,
// so a new field means changing both. As the record may also arrive as a plain array of nine
// values, keep the order of the calls too.
core::Result<ResultInput> ResultInput::from_json(const core::Json& json) {
    core::RecordReader reader(json, "QuestionResultInput", 9);
    ResultInput out;
    reader.field("question_no", out.question_no)
        .field("status", out.status)
        .field("score", out.score)
        .field("max_score", out.max_score)
        .field("ai_comment", out.ai_comment)
        .field("mark_x", out.mark_x)
        .field("mark_y", out.mark_y)
        .field("page_no", out.page_no)
        .field("original_score", out.original_score);
    // The outcome of the whole chain is settled here: the caller gets either the filled record or
    // an error, so the fields read above must not be used before this point.
    return reader.finish(std::move(out));
}

// Compares the leading bytes with one signature after another; the first match wins. Input that is
// empty or too short matches nothing and reaches the fallback. The returned views point at string
// literals, so they stay valid after the bytes are gone.
std::string_view image_mime_type(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("\x89PNG"sv)) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (bytes.starts_with("GIF8")) return "image/gif";
    // A RIFF file holds its length in bytes 4 to 7, so the format name sits at offset 8. The size
    // test comes first because substr throws when the offset lies beyond the end. "RIFF" followed
    // by "WAVE" at offset 8 falls through to the later checks.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.starts_with("BM")) return "image/bmp";
    // The sv suffix keeps the zero bytes: as plain C strings these would end at the first zero,
    // leaving "II*" and "MM". The two forms are the little-endian and big-endian TIFF headers.
    if (bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv)) return "image/tiff";
    // Without sv this literal would be an empty C string, which every input starts with, and
    // everything reaching this line would be called an icon.
    if (bytes.starts_with("\0\0\1\0"sv)) return "image/x-icon";
    // In this container the first four bytes are a box size, then comes "ftyp", then the brand at
    // offset 8. Only the major brand is looked at: "avif" for still images, "avis" for sequences.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis")) {
        return "image/avif";
    }
    return "image/png";
}

// Checks ownership before touching the disk, then reads the file, splits it into page images and
// stores them. Each step returns on failure, so nothing is stored unless all pages were produced.
core::Result<core::Json> ase_import_answer_sheet_from_path(const std::string& assessment_id,
                                                           const std::string& source_path, platform::AppHandle app,
                                                           db::PooledConnection conn, platform::DataFolder data) {
    const std::string key = current_account_key_or_empty(app);
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, key); !owned) return core::fail(owned.error());
    auto bytes = core::read_whole_file(source_path);
    if (!bytes) return core::fail("Failed to read file: " + bytes.error());
    std::string name = fs::path(source_path).filename().string();
    // filename() is empty for a path that ends in a separator, such as "scans/", so a fixed name
    // stands in.
    if (name.empty()) name = "sheet";
    auto set = document_to_page_images(*bytes, name);
    if (!set) return core::fail(set.error());
    // name is moved only here, after document_to_page_images has used it. "local_picker" records
    // the way of upload, where the other import command passes "wifi".
    return import_pages(*conn, data.path, key, assessment_id, std::move(name), "local_picker", *set);
}

// Accepts two shapes of upload. A regular file is handled like a picked file; anything else is
// taken as a folder of ready-made page images, which skips document_to_page_images. Both ways end
// in import_pages with "wifi" and the original filename.
core::Result<core::Json> ase_import_answer_sheet_from_wifi_upload(const std::string& assessment_id,
                                                                  const std::string& source_file_path,
                                                                  const std::string& original_filename,
                                                                  platform::AppHandle app, db::PooledConnection conn,
                                                                  platform::DataFolder data) {
    const std::string key = current_account_key_or_empty(app);
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, key); !owned) return core::fail(owned.error());
    std::error_code ec;
    // With the error code overload a failed lookup gives false instead of throwing, so a missing
    // path goes on to the folder branch and gets its "not found" message there.
    if (fs::is_regular_file(source_file_path, ec)) {
        auto bytes = core::read_whole_file(source_file_path);
        if (!bytes) return core::fail("Failed to read uploaded file: " + bytes.error());
        auto set = document_to_page_images(*bytes, original_filename);
        if (!set) return core::fail(set.error());
        return import_pages(*conn, data.path, key, assessment_id, original_filename, "wifi", *set);
    }
    // A PDF upload: its folder of page images under the uploads' folder, and nowhere else.
    const bool absolute = fs::path(source_file_path).is_absolute();
    // A relative name is put under the images folder first: "job1" becomes "user/images/job1". An
    // absolute one goes in unchanged, and in both cases the resolver decides whether the place is
    // allowed.
    auto folder = db::resolve_stored_path_in(data.path, "user/images",
                                             absolute ? source_file_path : "user/images/" + source_file_path);
    // The order matters: folder may be dereferenced only once it is known to hold a path. A
    // refused path, a missing one and one that is no directory all give the same message.
    if (!folder || !fs::is_directory(*folder, ec)) return core::fail("Uploaded file not found at " + source_file_path);
    fs::directory_iterator it(*folder, ec);
    if (ec) return core::fail("Failed to read uploaded PDF pages: " + ec.message());
    std::vector<fs::path> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The comparison is case-sensitive, so "p1.PNG" is passed over, as are files of other
        // types.
        if (it->path().extension() == ".png") files.push_back(it->path());
    }
    // Directory iteration has no defined order, so this sort alone fixes the page order. Names
    // compare as text: "page_10.png" comes before "page_2.png", while "page_02.png" comes before
    // "page_10.png".
    std::sort(files.begin(), files.end());
    // The kind "pdf" makes import_pages label these bytes as PNG, which is what the folder holds.
    PageImageSet set{"pdf", {}};
    // All pages are read into memory before the import starts, so one unreadable file ends the
    // command with nothing stored.
    for (const fs::path& file : files) {
        auto bytes = core::read_whole_file(file);
        if (!bytes) return core::fail("Failed to read page image: " + bytes.error());
        set.pages.push_back(std::move(*bytes));
    }
    // A folder without PNG files is a success with an empty list; import_pages is not reached.
    if (set.pages.empty()) return core::Json::array();
    return import_pages(*conn, data.path, key, assessment_id, original_filename, "wifi", set);
}

// Returns a pair of MIME type and base64 text. The type comes from the content through
// image_mime_type, not from the file extension. No account key is involved: access is limited by
// location alone.
core::Result<core::Json> ase_get_image_base64(const std::string& path, platform::DataFolder data) {
    // Only the images of this feature, named relative to the data directory.
    if (path.empty() || fs::path(path).is_absolute()) return core::fail("Failed to read image: not allowed");
    // Resolves the name against the data directory and the feature's folder. A refusal gives the
    // same text as the test above, so the caller can't tell which rule applied; only a failed read
    // carries a cause.
    auto file = db::resolve_stored_path_in(data.path, db::kAseFolder, path);
    if (!file) return core::fail("Failed to read image: not allowed");
    auto bytes = core::read_whole_file(*file);
    if (!bytes) return core::fail("Failed to read image: " + bytes.error());
    return core::Json::array({std::string(image_mime_type(*bytes)), core::base64_encode(*bytes)});
}

core::Result<core::Json> ase_list_answer_sheets(const std::string& assessment_id, platform::AppHandle app,
                                                db::PooledConnection conn) {
    // The listing call below receives no account key, so this check is what ties the assessment to
    // the current account and has to stay in front of it.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, current_account_key_or_empty(app)); !owned) {
        return core::fail(owned.error());
    }
    return as_json(db::list_answer_sheets(*conn, assessment_id));
}

// Does no lookup of its own: the account key travels with the sheet id into the database call.
// Success carries no data and becomes JSON null.
core::Result<core::Json> ase_set_sheet_processing_status(const std::string& sheet_id,
                                                         const std::string& processing_status,
                                                         const std::optional<std::string>& error_message,
                                                         platform::AppHandle app, db::PooledConnection conn) {
    return as_null(db::set_sheet_processing_status(*conn, current_account_key_or_empty(app), sheet_id, processing_status,
                                                   error_message));
}

core::Result<core::Json> ase_set_sheet_match(const std::string& sheet_id, const std::optional<std::string>& student_id,
                                             const std::string& match_status,
                                             const std::optional<double>& match_confidence,
                                             const std::optional<std::string>& detected_text_json,
                                             platform::AppHandle app, db::PooledConnection conn) {
    // Filled by position, so the arguments must follow the member order of db::SheetMatch. Absent
    // optionals are passed on as absent, not as empty text or zero.
    const db::SheetMatch match{student_id, match_status, match_confidence, detected_text_json};
    return as_null(db::set_sheet_match(*conn, current_account_key_or_empty(app), sheet_id, match));
}

// Hands the question rows and the sheet totals over in a single call, which lets them be saved
// together. The totals are taken as sent; they are not compared with the sum of the rows here.
core::Result<core::Json> ase_save_question_results(const std::string& sheet_id, const std::vector<ResultInput>& results,
                                                   double total_score, double max_score,
                                                   const std::optional<std::string>& overall_comment,
                                                   const std::optional<double>& original_total,
                                                   platform::AppHandle app, db::PooledConnection conn) {
    // A vector of the derived type doesn't convert to a vector of its base, so each element is
    // copied as its base part. ResultInput adds only a static function, so nothing is lost; a data
    // member added to it would be dropped here.
    const std::vector<db::QuestionResultInput> rows(results.begin(), results.end());
    // total_score and max_score are neighbouring doubles filled by position, so swapping them
    // would still compile.
    const db::SheetTotals totals{total_score, max_score, overall_comment, original_total};
    return as_null(db::save_question_results(*conn, current_account_key_or_empty(app), sheet_id, rows, totals));
}

// Addresses one stored question result by its own id, without the sheet id. Both overrides are
// optional and go through unchanged, so the database call sees which of them were left out.
core::Result<core::Json> ase_update_question_result(const std::string& result_id,
                                                    const std::optional<double>& teacher_override_score,
                                                    const std::optional<std::string>& teacher_override_comment,
                                                    platform::AppHandle app, db::PooledConnection conn) {
    return as_json(db::update_question_result(*conn, current_account_key_or_empty(app), result_id,
                                              teacher_override_score, teacher_override_comment));
}

core::Result<core::Json> ase_get_sheet_results(const std::string& sheet_id, platform::AppHandle app,
                                               db::PooledConnection conn) {
    // Here the loaded sheet is more than an ownership check: it is moved into sheet_results below,
    // which builds on that row. Don't use it after the move.
    auto sheet = db::load_owned_answer_sheet(*conn, sheet_id, current_account_key_or_empty(app));
    if (!sheet) return core::fail(sheet.error());
    return as_json(db::sheet_results(*conn, std::move(*sheet)));
}

core::Result<core::Json> ase_get_assessment_results(const std::string& assessment_id, platform::AppHandle app,
                                                    db::PooledConnection conn) {
    // assessment_results gets only the assessment id, so ownership has to be settled before it is
    // called.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, current_account_key_or_empty(app)); !owned) {
        return core::fail(owned.error());
    }
    return as_json(db::assessment_results(*conn, assessment_id));
}

core::Result<core::Json> ase_create_bundle(const std::string& assessment_id, const std::optional<std::string>& student_name,
                                           const std::optional<std::string>& roll_no,
                                           const std::optional<std::string>& label, const std::string& upload_method,
                                           platform::AppHandle app, db::PooledConnection conn) {
    // student_name, roll_no and label are three optional strings in a row, filled by position; a
    // changed order would compile and store them in the wrong places.
    const db::NewBundle bundle{student_name, roll_no, label, upload_method};
    return as_json(db::create_bundle(*conn, current_account_key_or_empty(app), assessment_id, bundle));
}

// Reads every file before handing the list over in one call, so an unreadable third file means the
// first two aren't added either. The failure names the path, since several are given.
core::Result<core::Json> ase_add_bundle_pages_from_paths(const std::string& sheet_id,
                                                         const std::vector<std::string>& paths,
                                                         platform::AppHandle app, db::PooledConnection conn,
                                                         platform::DataFolder data) {
    const std::string key = current_account_key_or_empty(app);
    if (auto sheet = db::load_owned_answer_sheet(*conn, sheet_id, key); !sheet) return core::fail(sheet.error());
    std::vector<std::string> images;
    images.reserve(paths.size());
    for (const std::string& path : paths) {
        auto bytes = core::read_whole_file(path);
        if (!bytes) return core::fail("Failed to read " + path + ": " + bytes.error());
        images.push_back(std::move(*bytes));
    }
    return as_json(add_page_images(*conn, data.path, key, sheet_id, images));
}

// Adds one page by sending a list of one through the same add_page_images as the path command,
// then unwraps the single result. Ownership is checked before the text is decoded.
core::Result<core::Json> ase_add_bundle_page_base64(const std::string& sheet_id, const std::string& data_text,
                                                    platform::AppHandle app, db::PooledConnection conn,
                                                    platform::DataFolder data) {
    const std::string key = current_account_key_or_empty(app);
    if (auto sheet = db::load_owned_answer_sheet(*conn, sheet_id, key); !sheet) return core::fail(sheet.error());
    auto bytes = decode_page_data(data_text);
    if (!bytes) return core::fail(bytes.error());
    auto pages = add_page_images(*conn, data.path, key, sheet_id, {std::move(*bytes)});
    if (!pages) return core::fail(pages.error());
    // front() on an empty list is undefined behaviour, so an empty result has to become a failure
    // before the next line.
    if (pages->empty()) return core::fail("Insert page failed: no page was added");
    return core::Json(pages->front());
}

core::Result<core::Json> ase_list_bundles(const std::string& assessment_id, platform::AppHandle app,
                                          db::PooledConnection conn) {
    // list_bundles is called without the account key, so the check must come first, as in the
    // other listings by assessment.
    if (auto owned = db::load_owned_assessment(*conn, assessment_id, current_account_key_or_empty(app)); !owned) {
        return core::fail(owned.error());
    }
    return as_json(db::list_bundles(*conn, assessment_id));
}

core::Result<core::Json> ase_update_bundle(const std::string& sheet_id, const std::optional<std::string>& student_name,
                                           const std::optional<std::string>& roll_no, platform::AppHandle app,
                                           db::PooledConnection conn) {
    return as_json(db::update_bundle_student(*conn, current_account_key_or_empty(app), sheet_id, student_name, roll_no));
}

// Stores a detected student together with its confidence and the detected text, whereas
// ase_update_bundle passes just the name and roll number. Both return the updated sheet.
core::Result<core::Json> ase_save_identification(const std::string& sheet_id,
                                                 const std::optional<std::string>& student_name,
                                                 const std::optional<std::string>& roll_no,
                                                 const std::optional<double>& confidence,
                                                 const std::optional<std::string>& detected_text_json,
                                                 platform::AppHandle app, db::PooledConnection conn) {
    const db::Identification identification{student_name, roll_no, confidence, detected_text_json};
    return as_json(db::save_identification(*conn, current_account_key_or_empty(app), sheet_id, identification));
}

// The database call gets the data folder as well as the connection, as the two delete commands
// below do.
core::Result<core::Json> ase_clear_bundle_pages(const std::string& sheet_id, platform::AppHandle app,
                                                db::PooledConnection conn, platform::DataFolder data) {
    return as_null(db::clear_bundle_pages(*conn, data.path, current_account_key_or_empty(app), sheet_id));
}

// Only the page id is given; the sheet it belongs to is left for the database call to find.
core::Result<core::Json> ase_delete_bundle_page(const std::string& page_id, platform::AppHandle app,
                                                db::PooledConnection conn, platform::DataFolder data) {
    return as_null(db::delete_bundle_page(*conn, data.path, current_account_key_or_empty(app), page_id));
}

core::Result<core::Json> ase_delete_bundle(const std::string& sheet_id, platform::AppHandle app,
                                           db::PooledConnection conn, platform::DataFolder data) {
    return as_null(db::delete_bundle(*conn, data.path, current_account_key_or_empty(app), sheet_id));
}

// Unlike the other commands that change sheets, this one works on a whole assessment, and its JSON
// result is a count, not a sheet.
core::Result<core::Json> ase_reset_interrupted(const std::string& assessment_id, platform::AppHandle app,
                                               db::PooledConnection conn) {
    return as_json(db::reset_interrupted_sheets(*conn, current_account_key_or_empty(app), assessment_id));
}

}  // namespace handlers::answer_sheets
