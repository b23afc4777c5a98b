// Write statements and sequences of the asset library and the image browser.
#include "db/tables_assets.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "db/store.h"

namespace db {
namespace {

Column images_column(const char* name) { return Column{"images", name}; }

Asset bucketlist_asset() {
    Asset row;
    row.id = core::uuid_v4();
    row.type = "bucketlist";
    row.is_folder = "false";
    row.is_system = "false";
    return row;
}

// The folder of the data directory that every image-browser file lies in (page images of PDFs
// in its "documents" folder). An entry's path can be rewritten by update_image_field, so a path
// anywhere else (the store file, the settings file, key or session files) is never removed.
constexpr std::string_view kImagesFolder = "user/images";

// Removes the file an entry points to; a failure is logged and the deletion goes on.
void remove_entry_file(const std::filesystem::path& data_dir, const Image& entry) {
    if (entry.entry_type == "folder" || !entry.path || entry.path->empty()) return;
    if (auto removed = remove_stored_file_in(data_dir, kImagesFolder, *entry.path); !removed) {
        core::log::warn(kLogTarget, "Failed to delete image file: " + removed.error());
    }
}

core::Result<std::int64_t> delete_images_where(Connection& conn, const char* column, std::string_view value) {
    return execute(conn, Delete("images").filter(eq(images_column(column), to_value(value))));
}

}  // namespace

// ---- Asset library -------------------------------------------------------------------------------

Asset bucketlist_asset_for_path(std::string_view path) {
    Asset row = bucketlist_asset();
    row.path = std::string(path);
    row.name = std::string(path);
    row.extension = "";
    row.downloaded = "true";
    row.meta = "";
    return row;
}

Asset bucketlist_asset_for_glm(std::string_view glm_id, std::string_view thumbnail) {
    Asset row = bucketlist_asset();
    row.sub_type = "glm";
    row.path = std::string(thumbnail);
    row.name = "";
    row.extension = "glm";
    row.downloaded = "false";
    core::Json meta = core::Json::object();
    meta["id"] = std::string(glm_id);
    row.meta = meta.dump();
    return row;
}

core::Result<Asset> insert_asset(Connection& conn, Asset asset) {
    asset.inserted_at = local_now();
    asset.updated_at = local_now();
    auto inserted = execute(conn, insert_record(asset));
    if (!inserted) return core::fail("Database error: " + inserted.error());
    core::log::info(kLogTarget, "Asset inserted successfully. Rows affected: " + std::to_string(*inserted));
    return asset;
}

core::Result<std::int64_t> delete_asset(Connection& conn, std::string_view id) {
    return execute(conn, Delete("assets").filter(eq(Column{"assets", "id"}, to_value(id))));
}

// ---- Image browser -------------------------------------------------------------------------------

core::Result<std::string> insert_image_entry(Connection& conn, const ImageEntry& entry, Timestamp now) {
    const auto failed = [](const std::string& cause) { return core::fail("Database insertion error: " + cause); };
    core::log::info(kLogTarget, "Starting database entry creation");
    // The look-up and the insert hold the write lock together, so two callers recording the same
    // path at once leave one row, not two. A connection already inside a transaction (a caller's
    // own sequence) is covered by that one.
    std::optional<Transaction> transaction;
    if (!conn.in_transaction()) {
        auto begun = Transaction::begin_immediate(conn);
        if (!begun) return failed(begun.error());
        transaction.emplace(std::move(*begun));
    }
    auto existing = entry.entry_type == "folder" ? find_images_by_name(conn, entry.name, entry.parent_id, entry.entry_type)
                                                 : find_images_by_path(conn, entry.path);
    // A failed look-up counts as finding nothing: the insert is still attempted.
    if (existing && !existing->empty()) {
        core::log::info(kLogTarget, "Found existing entry with the same identifier (path or name+parent)");
        return std::string("SUCCESS");
    }

    const Image row{entry.id, entry.parent_id, entry.path, entry.name, entry.entry_type, now};
    if (auto inserted = execute(conn, insert_record(row)); !inserted) {
        core::log::error(kLogTarget, "Database insertion error: " + inserted.error());
        return failed(inserted.error());
    }
    if (transaction) {
        if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    }
    core::log::info(kLogTarget, "Database insertion successful for path: " + entry.path.value_or(""));
    return std::string("SUCCESS");
}

core::Result<std::string> create_pdf_folder(Connection& conn, std::string_view pdf_name, Timestamp now) {
    auto existing = find_pdf_folder(conn, pdf_name);
    if (!existing) return core::fail("Failed to lookup existing PDF folder: " + existing.error());
    if (*existing && (*existing)->id) return *(*existing)->id;

    const ImageEntry folder{core::uuid_v4(), "0", "", std::string(pdf_name), "folder"};
    if (auto recorded = insert_image_entry(conn, folder, now); !recorded) return core::fail(recorded.error());
    return *folder.id;
}

std::string delete_image(Connection& conn, const std::filesystem::path& data_dir, std::string_view image_id) {
    const std::string failure = "FAILURE";
    auto entry = load_image(conn, image_id);
    if (!entry || !*entry) return failure;

    if ((*entry)->entry_type == "folder") {
        auto children = load_images_in_folder(conn, image_id);
        if (!children) return failure;
        for (const auto& child : *children) remove_entry_file(data_dir, child);
        if (!delete_images_where(conn, "parent_id", image_id)) return failure;
    } else {
        remove_entry_file(data_dir, **entry);
    }
    auto deleted = delete_images_where(conn, "id", image_id);
    return deleted && *deleted > 0 ? "SUCCESS" : failure;
}

core::Result<std::int64_t> cleanup_pdf_entries(Connection& conn) {
    const Predicate filter = either(either(either(like(images_column("path"), "%documents%"),
                                                  like(images_column("name"), "%_page_%")),
                                           like(images_column("name"), "%Policy_Details%")),
                                    like(images_column("name"), "%DUROVUVIZ%"));
    return execute(conn, Delete("images").filter(filter));
}

std::string update_image_fields(Connection& conn, std::string_view id, const ColumnMap& fields) {
    return update_record_columns<Image>(conn, id, fields) ? "SUCCESS" : "FAILURE";
}

}  // namespace db
