// Command bodies of the asset library.
#include "handlers/assets/asset_library.h"

#include <filesystem>

#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_assets.h"
#include "handlers/assets/placeholder.h"

namespace handlers::assets {

core::Result<std::vector<db::Asset>> list_assets(std::optional<std::string> asset_type,
                                                 std::optional<std::string> extension,
                                                 std::optional<std::string> is_system,
                                                 std::optional<std::string> downloaded, std::optional<std::string> name,
                                                 db::PooledConnection conn) {
    const db::AssetFilter filter{std::move(asset_type), std::move(extension), std::move(is_system),
                                 std::move(downloaded), std::move(name)};
    core::Result<std::vector<db::Asset>> rows = db::list_assets(*conn, filter);
    if (!rows) return core::fail("error assets: " + rows.error());
    return rows;
}

core::Result<db::AssetPage> list_assests_with_pagination(
    std::optional<std::string> asset_type, std::optional<std::string> sub_types, std::optional<std::string> extension,
    std::optional<std::string> is_system, std::optional<std::string> downloaded, std::optional<std::string> name,
    std::optional<std::string> is_folder, std::optional<std::string> parent_id, std::optional<std::string> preview_path,
    std::optional<std::uint32_t> page, std::optional<bool> use_pagination, std::optional<std::uint32_t> limit,
    db::PooledConnection conn) {
    db::AssetPageRequest request;
    request.filter = db::AssetFilter{std::move(asset_type), std::move(extension), std::move(is_system),
                                     std::move(downloaded), std::move(name)};
    request.is_folder = std::move(is_folder);
    request.parent_id = std::move(parent_id);
    request.sub_type = std::move(sub_types);
    request.font_preview_path = std::move(preview_path);
    request.use_pagination = use_pagination;
    if (page) request.page = *page;
    if (limit) request.limit = *limit;
    core::Result<db::AssetPage> result = db::list_assets_page(*conn, request);
    if (!result) return core::fail("error assets: " + result.error());
    return result;
}

core::Result<std::string> remove_asset(const std::string& id, db::PooledConnection conn) {
    if (core::Result<std::int64_t> deleted = db::delete_asset(*conn, id); !deleted) {
        return core::fail("Error deleting Asset: " + deleted.error());
    }
    return std::string("Done");
}

std::string get_asset_path(const std::string& path, const platform::DataFolder& data) {
    return (data.path / path).string();
}

core::Result<void> ensure_essential_assets(platform::AppHandle app, const platform::DataFolder& data) {
    std::optional<std::filesystem::path> resources;
    if (core::Result<std::filesystem::path> found = app.shell().resource_dir()) resources = *found;
    return ensure_user_placeholder(data.path, resources);
}

}  // namespace handlers::assets
