// The asset library's commands: list entries with filters (all, or paged by name), remove one
// row, turn a data-folder-relative path into an absolute one, and make sure the placeholder image
// exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_assets.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::assets {

// list_assets (assetType, extension, isSystem, downloaded, name; each optional): the matching
// entries, newest first. Fails with "error assets: <cause>".
core::Result<std::vector<db::Asset>> list_assets(std::optional<std::string> asset_type,
                                                 std::optional<std::string> extension,
                                                 std::optional<std::string> is_system,
                                                 std::optional<std::string> downloaded, std::optional<std::string> name,
                                                 db::PooledConnection conn);

// list_assests_with_pagination: the entries matching every given filter by name; with
// usePagination true one page (`limit` 10 per page, page `page` 1), else all of them. Fails with
// "error assets: <cause>".
core::Result<db::AssetPage> list_assests_with_pagination(
    std::optional<std::string> asset_type, std::optional<std::string> sub_types, std::optional<std::string> extension,
    std::optional<std::string> is_system, std::optional<std::string> downloaded, std::optional<std::string> name,
    std::optional<std::string> is_folder, std::optional<std::string> parent_id, std::optional<std::string> preview_path,
    std::optional<std::uint32_t> page, std::optional<bool> use_pagination, std::optional<std::uint32_t> limit,
    db::PooledConnection conn);

// remove_asset (id): deletes the row, not its files. "Done"; fails with "Error deleting Asset: <cause>".
core::Result<std::string> remove_asset(const std::string& id, db::PooledConnection conn);

// get_asset_path (path): the data directory joined with `path` (an absolute path stays as it is);
// not looked up on disk. Fails with "Failed to get app data directory".
std::string get_asset_path(const std::string& path, const platform::DataFolder& data);

// ensure_essential_assets: makes the placeholder image when it is missing (placeholder.h). Fails
// with "Failed to get app data directory" or the placeholder's error.
core::Result<void> ensure_essential_assets(platform::AppHandle app, const platform::DataFolder& data);

}  // namespace handlers::assets
