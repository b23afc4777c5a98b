// Repairing the image references of a canvas document.
#include "handlers/components/asset_repair.h"

#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "handlers/assets/placeholder.h"

namespace handlers::components {
namespace {

namespace fs = std::filesystem;

// The last "/"-separated piece of a local-file URL, as it stands (not percent-decoded).
std::string last_piece(std::string_view url) {
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Where a reference's file would be: a "user/" reference under the data directory, anything else
// as a path as it stands.
fs::path file_of(const std::string& src, const RepairFolders& folders) {
    if (src.starts_with("user/") && folders.data_dir) return *folders.data_dir / src;
    return fs::path(src);
}

// The new reference for `src`, or nothing to leave it.
std::optional<std::string> repaired(const std::string& src, const RepairFolders& folders) {
    if (src.starts_with("data:") || src.starts_with("blob:")) return std::nullopt;
    if (src.starts_with("http")) {
        if (src.find("asset.localhost") == std::string::npos) return std::nullopt;  // a web image
        const std::string piece = last_piece(src);
        if (piece.empty()) return std::nullopt;
        std::string fixed = "user/images/" + piece;
        core::print_line("Fixed asset URL: " + src + " -> " + fixed);
        return fixed;
    }
    const fs::path file = file_of(src, folders);
    std::error_code ec;
    if (fs::exists(file, ec)) {
        core::print_line("✅ Asset exists: " + src + " at " + file.string());
        return std::nullopt;
    }
    core::print_line("Asset not found at: " + file.string());
    if (!folders.data_dir) return std::nullopt;
    if (auto made = assets::ensure_user_placeholder(*folders.data_dir, folders.resource_dir); !made) {
        core::print_line("Failed to create or find placeholder image");
        return std::nullopt;
    }
    const std::string placeholder(assets::kPlaceholderReference);
    core::print_line("Using placeholder image: " + placeholder);
    core::print_line("Replaced missing asset: " + src + " -> " + placeholder);
    return placeholder;
}

}  // namespace

std::optional<std::string> repair_image_references(std::string_view sheet, const RepairFolders& folders) {
    // A sheet that does not parse (or is nested too deep to write back) is left as it is.
    core::Result<core::Json> parsed = core::parse_json(sheet);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    core::Json& document = *parsed;
    const auto store = document.find("store");
    if (store == document.end() || !store->is_object()) return std::nullopt;

    bool changed = false;
    for (auto& [key, record] : store->items()) {
        if (!key.starts_with("shape:") || !record.is_object()) continue;
        const auto type = record.find("type");
        if (type == record.end() || !type->is_string() || type->get_ref<const std::string&>() != "VrqImage") continue;
        const auto props = record.find("props");
        if (props == record.end() || !props->is_object()) continue;
        const auto src = props->find("src");
        if (src == props->end() || !src->is_string()) continue;
        if (std::optional<std::string> fixed = repaired(src->get<std::string>(), folders)) {
            *src = std::move(*fixed);
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return document.dump();
}

}  // namespace handlers::components
