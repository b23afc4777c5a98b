// The answer-sheet sequences that keep rows and page images in step under the assessment's folder:
// importing a file as one sheet per page, adding pages to a bundle, deleting one page (the others
// renumbered), clearing a bundle's pages and deleting a bundle. Each runs in one immediate
// transaction after the ownership check; new files are removed again when it fails, and old files
// are removed only after it is committed, so a failure leaves rows and files as they were. The
// records and reads are in rows_ase_sheets.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_ase_sheets.h"
#include "db/sqlite.h"

namespace db {

// A page image of an imported file: a PNG rasterised from a PDF, or a JPEG.
struct ImportedPage {
    enum class Format { Png, Jpeg };
    Format format = Format::Jpeg;
    Blob bytes{};
};

// A file imported as answer sheets (`ase_import_answer_sheet_from_path` and the Wi-Fi upload).
struct SheetImport {
    std::string original_filename{};
    std::string upload_method{};  // "local_picker" or "wifi"
    std::vector<ImportedPage> pages{};
};

// The import step: after the ownership check, the folder "answer_sheet_eval/<id>/sheets" (the
// texts of ensure_ase_folder, "Failed to create sheets dir: " last); per page a new sheet id u, the
// image as u.png or u.jpg ("Failed to write sheet: "), the sheet row ("Insert answer sheet failed:
// ") and its one page u-p1 ("Insert page failed: "), read back ("Fetch answer sheet failed: ").
// Answers the sheets in page order. All or nothing: a failure leaves no sheet and no file of it.
core::Result<std::vector<AseAnswerSheet>> import_answer_sheets(Connection& conn, const std::filesystem::path& data_dir,
                                                               std::string_view account_key,
                                                               std::string_view assessment_id, const SheetImport& import);

// Whether adding pages clears the sheet's grading (the commands do; the phone-scan server does not).
enum class ResultsAfterAdding { Reset, Keep };

// The add-page step for each JPEG in order: after the sheet read and the ownership check, the folder
// "answer_sheet_eval/<assessment>/sheets/<sheet id>" ("Failed to create sheet dir: "), the next
// page number (largest + 1; 1 without pages or when the read fails), the image as <new id>.jpg
// ("Failed to write page: "), its row ("Insert page failed: "), the sheet's file_path for page 1
// and updated_at otherwise (failures ignored), read back ("Fetch page failed: "); then, with
// Reset, the results reset. All or nothing. Answers the new pages.
core::Result<std::vector<AseSheetPage>> add_bundle_pages(Connection& conn, const std::filesystem::path& data_dir,
                                                         std::string_view account_key, std::string_view sheet_id,
                                                         const std::vector<Blob>& jpeg_pages,
                                                         ResultsAfterAdding results = ResultsAfterAdding::Reset);

// `ase_delete_bundle_page`: reads the page ("Page not found"), the sheet and the ownership check;
// deletes the row, numbers the remaining pages 1, 2, 3 ... in their order, sets the sheet's
// file_path to the first one's (or ""), runs the results reset ("Delete page failed: <cause>" for
// any of the row changes, which then all roll back); the image file goes after the commit.
core::Result<void> delete_bundle_page(Connection& conn, const std::filesystem::path& data_dir,
                                      std::string_view account_key, std::string_view page_id);

// `ase_clear_bundle_pages`: deletes every page row of the sheet ("Delete pages failed: "), sets
// file_path "" and runs the results reset; the image files go after the commit.
core::Result<void> clear_bundle_pages(Connection& conn, const std::filesystem::path& data_dir,
                                      std::string_view account_key, std::string_view sheet_id);

// `ase_delete_bundle`: deletes the sheet with its pages and results ("Delete answer sheet failed: ");
// after the commit its page files and its folder "sheets/<sheet id>" go.
core::Result<void> delete_bundle(Connection& conn, const std::filesystem::path& data_dir, std::string_view account_key,
                                 std::string_view sheet_id);

}  // namespace db
