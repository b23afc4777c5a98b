// Row records and read queries of the asset library (`assets`), the image browser (`images`: image
// files and the folders that group them) and model files (`models`). The writes are in
// tables_assets.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// An entry of the asset library. Flags are the texts "true" and "false"; `meta` is JSON text,
// passed on unparsed. In JSON the type is under the key "type_".
struct Asset {
    std::optional<std::string> id;
    std::optional<std::string> type;
    std::optional<std::string> sub_type;
    std::optional<std::string> path;
    std::optional<std::string> name;
    std::optional<std::string> is_folder;
    std::optional<std::string> parent_id;
    std::optional<std::string> extension;
    std::optional<std::string> is_system;
    std::optional<std::string> downloaded;
    std::optional<std::string> font_preview_path;
    std::optional<std::string> meta;
    std::optional<Timestamp> inserted_at;  // local wall-clock time
    std::optional<Timestamp> updated_at;   // local wall-clock time
};

template <>
struct RecordTraits<Asset> {
    static constexpr std::string_view table = "assets";
    static constexpr auto fields = std::tuple{
        field("id", &Asset::id),
        field("type", &Asset::type, std::string_view("type_")),
        field("sub_type", &Asset::sub_type),
        field("path", &Asset::path),
        field("name", &Asset::name),
        field("is_folder", &Asset::is_folder),
        field("parent_id", &Asset::parent_id),
        field("extension", &Asset::extension),
        field("is_system", &Asset::is_system),
        field("downloaded", &Asset::downloaded),
        field("font_preview_path", &Asset::font_preview_path),
        field("meta", &Asset::meta),
        field("inserted_at", &Asset::inserted_at),
        field("updated_at", &Asset::updated_at),
    };
};

// An entry of the image browser: a file, or a folder ("folder") grouping entries whose parent_id
// is its id; "0" is the top level.
struct Image {
    std::optional<std::string> id;
    std::optional<std::string> parent_id;
    std::optional<std::string> path;
    std::optional<std::string> name;
    std::optional<std::string> entry_type;
    std::optional<Timestamp> inserted_at;  // UTC
};

template <>
struct RecordTraits<Image> {
    static constexpr std::string_view table = "images";
    static constexpr auto fields = std::tuple{
        field("id", &Image::id),
        field("parent_id", &Image::parent_id),
        field("path", &Image::path),
        field("name", &Image::name),
        field("entry_type", &Image::entry_type),
        field("inserted_at", &Image::inserted_at),
    };
};

// A model file record; nothing in the app writes `models`.
struct ModelFile {
    std::optional<std::string> id;
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::optional<std::string> name;
    std::optional<std::string> extension;
    std::optional<Timestamp> inserted_at;
    std::optional<Timestamp> updated_at;
};

template <>
struct RecordTraits<ModelFile> {
    static constexpr std::string_view table = "models";
    static constexpr auto fields = std::tuple{
        field("id", &ModelFile::id),
        field("path", &ModelFile::path),
        field("url", &ModelFile::url),
        field("name", &ModelFile::name),
        field("extension", &ModelFile::extension),
        field("inserted_at", &ModelFile::inserted_at),
        field("updated_at", &ModelFile::updated_at),
    };
};

// {"id", "type_", "sub_type", "path", "name", "is_folder", "parent_id", "extension", "is_system",
//  "downloaded", "font_preview_path", "meta", "inserted_at", "updated_at"}
void to_json(core::Json& out, const Asset& row);
// {"id", "parent_id", "path", "name", "entry_type", "inserted_at"}
void to_json(core::Json& out, const Image& row);
// {"id", "path", "url", "name", "extension", "inserted_at", "updated_at"}
void to_json(core::Json& out, const ModelFile& row);

// ---- Assets --------------------------------------------------------------------------------------

// The filters of `list_assets`; each present one is an exact text equality, joined by AND in this order.
struct AssetFilter {
    std::optional<std::string> type{};  // assetType
    std::optional<std::string> extension{};
    std::optional<std::string> is_system{};  // isSystem
    std::optional<std::string> downloaded{};
    std::optional<std::string> name{};
};

// Matching assets, newest first (`list_assets`).
core::Result<std::vector<Asset>> list_assets(Connection& conn, const AssetFilter& filter);

// The arguments of `list_assests_with_pagination`.
struct AssetPageRequest {
    AssetFilter filter{};                             // the first five filters, as above
    std::optional<std::string> is_folder{};           // isFolder
    std::optional<std::string> parent_id{};           // parentId
    std::optional<std::string> sub_type{};            // subTypes
    std::optional<std::string> font_preview_path{};   // previewPath
    std::optional<bool> use_pagination{};             // usePagination
    std::optional<std::int64_t> page{};
    std::optional<std::int64_t> limit{};
};

struct AssetPage {
    std::vector<Asset> assets;
    std::int64_t total_items = 0;
    // Without pagination these three are absent (null).
    std::optional<std::int64_t> total_pages;
    std::optional<std::int64_t> current_page;
    std::optional<std::int64_t> items_per_page;
};
// {"assets", "total_items", "total_pages", "current_page", "items_per_page"}
void to_json(core::Json& out, const AssetPage& page);

// Counts the matching assets, then reads them by name: with pagination `limit` (10) rows of page
// `page` (1), neither corrected (page 0 reads the first page); otherwise all. A limit of 0 or
// below reads no rows and gives 0 pages.
core::Result<AssetPage> list_assets_page(Connection& conn, const AssetPageRequest& request);

// ---- Images --------------------------------------------------------------------------------------

// Every entry, newest first (`list_images`).
core::Result<std::vector<Image>> list_images(Connection& conn);
// The entry with this id, if any.
core::Result<std::optional<Image>> load_image(Connection& conn, std::string_view id);
// The direct children of a folder entry.
core::Result<std::vector<Image>> load_images_in_folder(Connection& conn, std::string_view parent_id);
// Entries with this name, parent and entry type.
core::Result<std::vector<Image>> find_images_by_name(Connection& conn, const std::optional<std::string>& name,
                                                     const std::optional<std::string>& parent_id,
                                                     const std::optional<std::string>& entry_type);
// Entries with this path.
core::Result<std::vector<Image>> find_images_by_path(Connection& conn, const std::optional<std::string>& path);
// The top-level folder entry named after a PDF, if any (`create_pdf_folder`).
core::Result<std::optional<Image>> find_pdf_folder(Connection& conn, std::string_view pdf_name);
// Folder entries with this name, anywhere (`sync_pdf_folders_from_filesystem`).
core::Result<std::vector<Image>> find_folders_named(Connection& conn, std::string_view name);

// ---- Models --------------------------------------------------------------------------------------

// The filters of `list_models`, exact equalities joined by AND in this order.
struct ModelFilter {
    std::optional<std::string> url{};
    std::optional<std::string> name{};
    std::optional<std::string> path{};
    std::optional<std::string> extension{};
};

// Matching model records, in the store's order (`list_models`).
core::Result<std::vector<ModelFile>> list_models(Connection& conn, const ModelFilter& filter);
// Every model record (`get_llm_models`, `get_downloaded_models`).
core::Result<std::vector<ModelFile>> load_models(Connection& conn);
// The path of the first model with this name (`get_model_path`); nothing when there is none or
// its path is NULL.
core::Result<std::optional<std::string>> load_model_path(Connection& conn, std::string_view name);

}  // namespace db
