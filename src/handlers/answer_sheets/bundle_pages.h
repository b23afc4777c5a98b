// The page store of a bundle: received page images normalised (page_images.h) and added to one
// student's script (db::add_bundle_pages). Every image is normalised before anything is written,
// so a bad one adds no page at all. Public for every writer of bundle pages (the commands and the
// phone scan).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/tables_ase_pages.h"

namespace handlers::answer_sheets {

// The pages added, in the order of `images`; the first image that does not normalise ends it with
// that image's error and nothing is stored. `results` says whether the sheet's grading is reset.
core::Result<std::vector<db::AseSheetPage>> add_page_images(db::Connection& conn, const std::filesystem::path& data_dir,
                                                            std::string_view account_key, std::string_view sheet_id,
                                                            const std::vector<std::string>& images,
                                                            db::ResultsAfterAdding results = db::ResultsAfterAdding::Reset);

}  // namespace handlers::answer_sheets
