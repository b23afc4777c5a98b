// Writes to the asset library and the image browser, and the sequences the project commands run
// on them: adding to the bucket list, recording an image entry once, PDF folders, deleting an entry
// with its files, the PDF clean-up and the column-map update of an entry. The records and reads
// are in rows_assets.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/query.h"
#include "db/rows_assets.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Asset library -------------------------------------------------------------------------------

// The row `add_to_bucketlist` adds for a file: a new id, type "bucketlist", the path as path and
// name, is_folder and is_system "false", downloaded "true", extension and meta "".
Asset bucketlist_asset_for_path(std::string_view path);
// The row `add_glm_to_bucketlist` adds: a new id, type "bucketlist", sub_type and extension "glm",
// the thumbnail as path, name "", is_folder, is_system and downloaded "false", and meta the JSON
// object {"id":<glm id>} written compactly.
Asset bucketlist_asset_for_glm(std::string_view glm_id, std::string_view thumbnail);

// Stamps both times with the local wall clock (read twice) and inserts the row, leaving absent
// columns out; logs "Asset inserted successfully. Rows affected: <n>". Answers the stored row.
// Fails with "Database error: <cause>".
core::Result<Asset> insert_asset(Connection& conn, Asset asset);

// `remove_asset`: deletes the row with this id. Answers the rows deleted.
core::Result<std::int64_t> delete_asset(Connection& conn, std::string_view id);

// ---- Image browser -------------------------------------------------------------------------------

// What a feature records in the image browser.
struct ImageEntry {
    std::optional<std::string> id{};
    std::optional<std::string> parent_id{};
    std::optional<std::string> path{};
    std::optional<std::string> name{};
    std::optional<std::string> entry_type{};
};

// Records the entry unless one is there already: a folder ("folder") with the same name and parent,
// or any entry with the same path. A new entry gets inserted_at `now` (UTC). The look-up and the
// insert run in one immediate transaction (unless the connection is already inside one), so two
// callers at once cannot both insert; a failed look-up counts as no match. Answers "SUCCESS" either
// way; fails with "Database insertion error: <cause>".
core::Result<std::string> insert_image_entry(Connection& conn, const ImageEntry& entry, Timestamp now = utc_now());

// `create_pdf_folder`: the top-level folder entry named after the PDF, recorded (new id, parent
// "0", path "") when missing. Answers the folder's id. Fails with
// "Failed to lookup existing PDF folder: <cause>" or "Database insertion error: <cause>". A new
// entry gets inserted_at `now` (UTC).
core::Result<std::string> create_pdf_folder(Connection& conn, std::string_view pdf_name, Timestamp now = utc_now());

// `delete_image`: reads the entry; for a folder removes its direct children's files and their
// rows, then its own row; for a file removes the file, then the row. Files are resolved under the
// data directory's "user/images" folder: a path outside it (the store file, say, after
// update_image_field rewrote the path) or a file that cannot be removed is logged and skipped, and
// the rows are deleted all the same. Entries inside a subfolder stay. Answers "SUCCESS" when the
// entry's row was deleted, "FAILURE" when the entry is missing or a statement failed (the
// statements before it stay applied).
std::string delete_image(Connection& conn, const std::filesystem::path& data_dir, std::string_view image_id);

// `cleanup_pdf_entries`: deletes the entries whose path is LIKE "%documents%" or whose name is LIKE
// "%_page_%", "%Policy_Details%" or "%DUROVUVIZ%" (LIKE ignores ASCII case; "_" is any character).
// Answers the rows deleted.
core::Result<std::int64_t> cleanup_pdf_entries(Connection& conn);

// `update_image_field`: sets the named columns of the entry to the given texts. Every name must
// be a column of `images`; an unknown or empty name, or an empty map, changes nothing. Answers
// "SUCCESS" or "FAILURE".
std::string update_image_fields(Connection& conn, std::string_view id, const ColumnMap& fields);

}  // namespace db
