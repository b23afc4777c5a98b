// The asset folder index: the walk, the index document and the asset rows.
#include "handlers/assets/asset_folder_index.h"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/store.h"
#include "db/tables_assets.h"

namespace handlers::assets {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "DozezaViv::asset_index";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string file_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

}  // namespace

std::string asset_category(std::string_view item_path) {
    if (item_path.find("borders") != std::string_view::npos) return "border";
    if (item_path.find("background") != std::string_view::npos) return "background";
    if (item_path.find("image") != std::string_view::npos) return "image";
    if (item_path.find("stickers") != std::string_view::npos) return "sticker";
    return "font";
}

std::string asset_item_path(std::string_view path) {
    std::vector<std::string> components;
    std::string current;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) components.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) components.push_back(std::move(current));
    std::string out;
    bool after_assets = false;
    for (const std::string& component : components) {
        if (!after_assets) {
            after_assets = component == "assets";
            continue;
        }
        if (!out.empty()) out += '/';
        out += component;
    }
    return out;
}

core::Result<void> walk_asset_folder(const fs::path& folder, const std::string& path_so_far,
                                     std::vector<FolderIndexEntry>& entries, const std::string& parent_id) {
    std::error_code ec;
    // symlink_status: a link to a directory is not walked, so a loop of links cannot recurse.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || folder.filename() == "fonts") return {};
    const std::string name = folder.filename().string();
    std::string here = path_so_far;
    if (fs::path(here).filename().string() != name) here = (fs::path(here) / name).string();

    FolderIndexEntry item;
    item.id = core::uuid_v4();
    item.parent_id = parent_id;
    item.path = asset_item_path(here);
    item.name = name;
    item.entry_type = "folder";
    item.type = asset_category(item.path);
    item.created_at = now_seconds();

    fs::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::fail(ec.message());
        const fs::directory_entry& entry = *it;
        const std::string child_name = entry.path().filename().string();
        const bool is_file = entry.is_regular_file(ec);
        if (ec) return core::fail(ec.message());
        const std::string child_path = (fs::path(here) / child_name).string();
        if (is_file && lower(child_name) == "thumbnail.avif") {
            item.path = asset_item_path(child_path);
        } else if (is_file) {
            entries.push_back({core::uuid_v4(), item.id, asset_item_path(child_path), child_name, "file", item.type,
                               now_seconds()});
        } else if (auto walked = walk_asset_folder(entry.path(), here, entries, item.id); !walked) {
            return walked;
        }
    }
    if (ec) return core::fail(ec.message());
    entries.push_back(std::move(item));
    return {};
}

std::string folder_index_json(const std::vector<FolderIndexEntry>& entries, const std::string& folder) {
    core::Json assets = core::Json::array();
    for (const FolderIndexEntry& entry : entries) {
        assets.push_back({{"id", entry.id},
                          {"parent_id", entry.parent_id},
                          {"path", entry.path},
                          {"name", entry.name},
                          {"entry_type", entry.entry_type},
                          {"type_", entry.type},
                          {"createdAt", entry.created_at}});
    }
    const core::Json document = {{"assets", std::move(assets)}, {"meta", {{"type", "assets"}, {"path", folder}}}};
    return document.dump(2, ' ', false, core::Json::error_handler_t::replace);
}

void index_bundle_folder(const std::string& folder, platform::AppHandle) {
    std::vector<FolderIndexEntry> entries;
    if (auto walked = walk_asset_folder(folder, folder, entries, "0"); !walked) {
        core::log::error(kLogTarget, "Failed to index asset folder " + folder + ": " + walked.error());
        return;
    }
    const std::string text = folder_index_json(entries, folder);
    const fs::path target = fs::path(folder) / ("output_" + core::uuid_v4() + ".json");
    if (auto written = core::write_file_atomic(target, text); !written) {
        core::log::error(kLogTarget, "Failed to save JSON to file: " + written.error());
        return;
    }
    core::log::info(kLogTarget, "Saved asset index to " + target.string());

    // The rows come from the document as written, so the store and the file agree.
    const auto document = core::parse_json(text);
    if (!document) {
        core::log::error(kLogTarget, "Failed to read the asset index back: " + document.error());
        return;
    }
    auto conn = db::get_connection();
    if (!conn) {
        core::log::error(kLogTarget, "Failed to insert asset rows: " + conn.error());
        return;
    }
    for (const core::Json& item : (*document)["assets"]) {
        const std::string name = item.value("name", "");
        const bool is_folder = item.value("entry_type", "") == "folder";
        db::Asset row;
        row.id = item.value("id", "");
        row.type = item.value("type_", "");
        row.path = item.value("path", "");
        row.name = name;
        row.is_folder = is_folder ? "true" : "false";
        row.parent_id = item.value("parent_id", "");
        row.extension = is_folder ? std::string() : file_extension(name);
        row.is_system = "false";
        row.downloaded = "false";
        if (auto inserted = db::insert_asset(conn->get(), std::move(row)); !inserted) {
            core::log::error(kLogTarget, "Failed to insert asset " + name + ": " + inserted.error());
        }
    }
}

}  // namespace handlers::assets
