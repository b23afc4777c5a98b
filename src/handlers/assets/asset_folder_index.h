// The index of an asset folder that arrived on disk (an unpacked bundle, the core collection, a
// downloaded asset pack): every folder and file classified by its path into border, sticker,
// image, font or background, written as `output_<uuid>.json` into the folder, and recorded as
// rows of the asset library. It has no command of its own: the bodies that unpack asset folders
// call it (upload_bundle through the owners' hook).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::assets {

// One indexed item. JSON keys: "id", "parent_id", "path", "name", "entry_type", "type_", "createdAt".
struct FolderIndexEntry {
    std::string id;         // a new UUID v4
    std::string parent_id;  // the containing folder's id; "0" for the indexed folder itself
    std::string path;       // after the first component named `assets`, "/"-separated; "" without one
    std::string name;       // the last path component
    std::string entry_type; // "folder" or "file"
    std::string type;       // "border", "sticker", "image", "font" or "background"
    std::int64_t created_at = 0;  // seconds since 1970 when indexed
};

// The category of an item path: "borders" -> border, "background" -> background, "image" ->
// image, "stickers" -> sticker (first match, case-sensitive substring), otherwise font.
std::string asset_category(std::string_view item_path);

// The components of `path` after its first component named `assets`, joined with "/" ("\" counts
// as a separator too); "" when there is no such component.
std::string asset_item_path(std::string_view path);

// Walks `folder` into `entries`, every folder after its contents. A folder named `fonts` (at any
// depth, the first one included) and anything that is not a directory give nothing; a link to a
// directory is not followed, so a link loop cannot recurse for ever. A file named thumbnail.avif
// (any case) gives no item: its path becomes its folder's path. Fails with the file-system error
// that stopped the walk.
core::Result<void> walk_asset_folder(const std::filesystem::path& folder, const std::string& path_so_far,
                                     std::vector<FolderIndexEntry>& entries, const std::string& parent_id);

// The index document: {"assets": [...], "meta": {"type": "assets", "path": <folder>}}, indented
// with two spaces.
std::string folder_index_json(const std::vector<FolderIndexEntry>& entries, const std::string& folder);

// Indexes `folder`: walks it, writes output_<uuid>.json into it and adds one asset row per item
// (is_system and downloaded "false"; sub_type, font_preview_path and meta left NULL). A failed
// walk or write is logged and leaves no file and no row; a failed insert is logged and the next
// item is tried. Answers nothing: callers do not change their answer for it.
void index_bundle_folder(const std::string& folder, platform::AppHandle app);

}  // namespace handlers::assets
