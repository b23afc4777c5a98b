// Read queries of the asset library, the image browser and model files.
#include "db/rows_assets.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

// Reads assets, images and model files, with filters built from optional request values. An absent
// value is handled in two ways: the asset and model listings leave its condition out and so return
// more rows, while the image lookups by name or path bind NULL and so match nothing. The paged
// asset read counts the filtered rows before it adds order and limit to the same query, so the
// total covers all pages. Lookups for one row return an empty optional when nothing matches, which
// keeps absence apart from a failed read.
constexpr std::int64_t kDefaultAssetPageSize = 10;

Column assets_column(const char* name) { return Column{"assets", name}; }
Column images_column(const char* name) { return Column{"images", name}; }
Column models_column(const char* name) { return Column{"models", name}; }

// Adds a condition when a value is present. An empty string counts as present, so it filters for
// rows whose column equals "", whereas std::nullopt leaves the query as it was.
void filter_if(Select& query, Column column, const std::optional<std::string>& value) {
    if (value) query.filter(eq(std::move(column), to_value(*value)));
}

// Shared by list_assets and list_assets_page, so a condition added here changes both. All the
// values are compared as text, including is_system and downloaded.
void add_asset_filter(Select& query, const AssetFilter& filter) {
    filter_if(query, assets_column("type"), filter.type);
    filter_if(query, assets_column("extension"), filter.extension);
    filter_if(query, assets_column("is_system"), filter.is_system);
    filter_if(query, assets_column("downloaded"), filter.downloaded);
    filter_if(query, assets_column("name"), filter.name);
}

// An equality that also works for an absent value: it binds NULL, which matches no row.
Predicate eq_optional(Column column, const std::optional<std::string>& value) {
    return eq(std::move(column), to_value(value));
}

// The one column the model-path read selects.
struct ModelPath {
    // Optional because the column may be NULL; load_model_path returns it as it is.
    std::optional<std::string> path;
};

}  // namespace
}  // namespace db

// A specialization has to be declared in a namespace that encloses the template, which the unnamed
// namespace around ModelPath does not, hence the qualified name at global scope. It must also
// stand before load_model_path, whose use of the record would otherwise instantiate the primary
// template.
template <>
struct db::RecordTraits<db::ModelPath> {
    // The table is the one ModelFile is read from; the single field below narrows the select to
    // the path column.
    static constexpr std::string_view table = "models";
    static constexpr auto fields = std::tuple{field("path", &ModelPath::path)};
};

namespace db {

void to_json(core::Json& out, const Asset& row) { out = record_to_json(row); }
void to_json(core::Json& out, const Image& row) { out = record_to_json(row); }
void to_json(core::Json& out, const ModelFile& row) { out = record_to_json(row); }

void to_json(core::Json& out, const AssetPage& page) {
    // An empty optional becomes an explicit null, so the three paging keys are present even when
    // no paging was asked for.
    const auto optional = [](const std::optional<std::int64_t>& v) { return v ? core::Json(*v) : core::Json(nullptr); };
    core::Json assets = core::Json::array();
    for (const auto& row : page.assets) assets.push_back(record_to_json(row));
    out = core::Json::object();
    out["assets"] = std::move(assets);
    out["total_items"] = page.total_items;
    out["total_pages"] = optional(page.total_pages);
    out["current_page"] = optional(page.current_page);
    out["items_per_page"] = optional(page.items_per_page);
}

// ---- Assets --------------------------------------------------------------------------------------

core::Result<std::vector<Asset>> list_assets(Connection& conn, const AssetFilter& filter) {
    Select query = select_records<Asset>();
    add_asset_filter(query, filter);
    // Newest insertions come first here, while the paged read sorts by name.
    query.order_by("inserted_at", Direction::Desc);
    return load_all<Asset>(conn, query);
}

core::Result<AssetPage> list_assets_page(Connection& conn, const AssetPageRequest& request) {
    Select query = select_records<Asset>();
    add_asset_filter(query, request.filter);
    // These four conditions apply to the paged read alone and join the shared ones before the
    // count, so total_items reflects them too.
    filter_if(query, assets_column("is_folder"), request.is_folder);
    filter_if(query, assets_column("parent_id"), request.parent_id);
    filter_if(query, assets_column("sub_type"), request.sub_type);
    filter_if(query, assets_column("font_preview_path"), request.font_preview_path);

    AssetPage result;
    // The count must run before limit and offset are set, because it stands for all matching rows
    // and total_pages is derived from it.
    auto total = count(conn, query);
    if (!total) return core::fail(total.error());
    result.total_items = *total;

    query.order_by("name", Direction::Asc);
    // Without the flag, page and limit are ignored and every matching asset is returned.
    if (request.use_pagination.value_or(false)) {
        // The page defaults to 1 and is reported back as requested, without being compared with
        // total_pages. A request with just the flag set gets page 1 with a size of 10.
        const std::int64_t page = request.page.value_or(1);
        // A negative size would read every row in the store's eyes; it holds nothing, like 0.
        const std::int64_t size = std::max(request.limit.value_or(kDefaultAssetPageSize), std::int64_t{0});
        result.current_page = page;
        result.items_per_page = size;
        result.total_pages = page_count(result.total_items, size);
        // Uses the clamped size, the same one reported in items_per_page: a limit of -5 becomes 0
        // in both places.
        query.limit(size).offset(page_offset(page, size));
    }
    auto rows = load_all<Asset>(conn, query);
    if (!rows) return core::fail(rows.error());
    result.assets = std::move(*rows);
    return result;
}

// ---- Images --------------------------------------------------------------------------------------

core::Result<std::vector<Image>> list_images(Connection& conn) {
    return load_all<Image>(conn, select_records<Image>().order_by("inserted_at", Direction::Desc));
}

core::Result<std::optional<Image>> load_image(Connection& conn, std::string_view id) {
    // An unknown id is a success with an empty optional, so callers must check the optional as
    // well as the result.
    return load_optional<Image>(conn, select_records<Image>().filter(eq(images_column("id"), to_value(id))));
}

core::Result<std::vector<Image>> load_images_in_folder(Connection& conn, std::string_view parent_id) {
    return load_all<Image>(conn, select_records<Image>().filter(eq(images_column("parent_id"), to_value(parent_id))));
}

core::Result<std::vector<Image>> find_images_by_name(Connection& conn, const std::optional<std::string>& name,
                                                     const std::optional<std::string>& parent_id,
                                                     const std::optional<std::string>& entry_type) {
    Select query = select_records<Image>();
    // All three conditions are set whether or not a value was given. With name "a" and no
    // parent_id the result is empty; it does not widen to every parent, as filter_if would make it
    // do.
    query.filter(eq_optional(images_column("name"), name))
        .filter(eq_optional(images_column("parent_id"), parent_id))
        .filter(eq_optional(images_column("entry_type"), entry_type));
    return load_all<Image>(conn, query);
}

core::Result<std::vector<Image>> find_images_by_path(Connection& conn, const std::optional<std::string>& path) {
    return load_all<Image>(conn, select_records<Image>().filter(eq_optional(images_column("path"), path)));
}

core::Result<std::optional<Image>> find_pdf_folder(Connection& conn, std::string_view pdf_name) {
    Select query = select_records<Image>();
    // The parent is compared with the text "0", so a folder of this name under another parent is
    // not found here; find_folders_named covers those.
    query.filter(eq(images_column("name"), to_value(pdf_name)))
        .filter(eq(images_column("parent_id"), to_value("0")))
        .filter(eq(images_column("entry_type"), to_value("folder")));
    return load_optional<Image>(conn, std::move(query));
}

core::Result<std::vector<Image>> find_folders_named(Connection& conn, std::string_view name) {
    Select query = select_records<Image>();
    // No condition on the parent, so folders with this name can come from several places, which is
    // why the result is a list.
    query.filter(eq(images_column("name"), to_value(name))).filter(eq(images_column("entry_type"), to_value("folder")));
    return load_all<Image>(conn, query);
}

// ---- Models --------------------------------------------------------------------------------------

core::Result<std::vector<ModelFile>> list_models(Connection& conn, const ModelFilter& filter) {
    Select query = select_records<ModelFile>();
    // Each absent value drops its condition, so an empty filter reads the same rows as
    // load_models.
    filter_if(query, models_column("url"), filter.url);
    filter_if(query, models_column("name"), filter.name);
    filter_if(query, models_column("path"), filter.path);
    filter_if(query, models_column("extension"), filter.extension);
    return load_all<ModelFile>(conn, query);
}

core::Result<std::vector<ModelFile>> load_models(Connection& conn) {
    return load_all<ModelFile>(conn, select_records<ModelFile>());
}

core::Result<std::optional<std::string>> load_model_path(Connection& conn, std::string_view name) {
    auto row = load_optional<ModelPath>(conn, select_records<ModelPath>().filter(eq(models_column("name"), to_value(name))));
    if (!row) return core::fail(row.error());
    // No model has this name. The call still succeeds, with an empty path.
    if (!*row) return std::optional<std::string>();
    // The path can itself be empty, so a model stored without a path looks the same to the caller
    // as an unknown name.
    return (*row)->path;
}

}  // namespace db
