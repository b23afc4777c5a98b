/*
 * Checks the sheet, collects the normalised images in memory and passes them to the db in one
 * call, so a failure in the first two steps comes before any write.
 */
#include "handlers/answer_sheets/bundle_pages.h"

#include "db/rows_ase_sheets.h"
#include "handlers/answer_sheets/page_images.h"

namespace handlers::answer_sheets {

core::Result<std::vector<db::AseSheetPage>> add_page_images(db::Connection& conn, const std::filesystem::path& data_dir,
                                                            std::string_view account_key, std::string_view sheet_id,
                                                            const std::vector<std::string>& images,
                                                            db::ResultsAfterAdding results) {
    // The sheet is checked before any image is decoded.
    if (auto sheet = db::load_owned_answer_sheet(conn, sheet_id, account_key); !sheet) return core::fail(sheet.error());
    std::vector<db::Blob> jpegs;
    jpegs.reserve(images.size());
    for (const std::string& image : images) {
        auto jpeg = normalize_page_image(image);
        if (!jpeg) return core::fail(jpeg.error());
        jpegs.emplace_back(jpeg->begin(), jpeg->end());
    }
    // Without images the db call is skipped, so `results` has no effect either: even with Reset,
    // the sheet's grading stays as it was.
    if (jpegs.empty()) return std::vector<db::AseSheetPage>{};
    return db::add_bundle_pages(conn, data_dir, account_key, sheet_id, jpegs, results);
}

}  // namespace handlers::answer_sheets
