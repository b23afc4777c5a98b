// Pointing the asset references of a canvas document at files that exist now: after an import the
// references name places inside the container ("asset://localhost/assets/…", "assets/models/…"),
// after a move they name the old place. Given the files that were placed (the available asset
// keys), each reference is rewritten in place; references that match nothing are left as they
// are. Nothing here fails.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace handlers::import {

// Where a file an import placed really went, both relative to the data directory:
// "user/models/chair.glb" -> "user/models/chair_1.glb" when the user already had a different
// chair.glb; "projects/<id>/assets/photos/cat.png" -> "projects/<id>/assets/photos/cat_1.png" when
// its copy in the user's image folder had to be named cat_1.png (the project's copy takes the same
// name, so the two stay one picture). An entry that maps a path to itself records that the import
// placed it there.
using RenameMap = std::map<std::string, std::string>;

// Everything one remapping works with. Keys are data-directory-relative "/"-separated paths that
// begin with "projects/<project id>/assets/" or "user/models/".
struct RemapContext {
    std::string project_id;
    std::vector<std::string> keys;
    // Where `user/images/` is looked up for the fallback; none skips the fallback.
    std::optional<std::filesystem::path> data_dir;
    RenameMap renames;
};

// The look-ups built from the keys: the last segment of every key (a later key wins), and the
// path below "projects/<project id>/assets/" of every key that begins so; from the rename map, the
// new file name of each file of the project's folder that was placed under another name.
struct AssetMaps {
    std::unordered_map<std::string, std::string> by_filename;
    std::unordered_map<std::string, std::string> by_relative_path;
    std::unordered_map<std::string, std::string> renamed_filenames;
};
AssetMaps build_asset_maps(const RemapContext& context);

// The rule for one image or file reference. Values beginning with "http", "data:" or "blob:"
// stay. Others are percent-decoded (when the result is UTF-8), cleaned of the webview's asset
// prefixes and leading "/", and pointed at "https://asset.localhost/projects/<id>/assets/<path>"
// (relative path known, also where the rename map sent it), "https://asset.localhost/projects/
// <id>/assets/<file name>" (file name known, or renamed) or "https://asset.localhost/user/images/<file name>" (such a file exists there).
void remap_asset_url(std::string& value, const AssetMaps& maps, const RemapContext& context);

// The rule for the "modelUrl" of a 3D shape: the model name found in the value becomes
// "user/models/<model name>" when a placed file matches it (or where the rename map says that
// file went). A value that already names a placed model stays.
void remap_model_url(std::string& value, const AssetMaps& maps, const RemapContext& context);

// Rewrites the references of every record of a canvas store object in place: "src" of asset
// records; "src", "url", "baseUrl" and "path" of image shapes ("VrqImage", "image"); "modelUrl"
// of "three-d" shapes. Running it twice changes nothing the first run did not.
void remap_asset_urls(core::Json& records, const RemapContext& context);

// Points the picture references of an imported bundle's document at where its pictures were
// placed (`renames`: "user/images/<name the document knows>" -> "user/images/<placed name>"). Every
// text member "src", "url", "baseUrl" or "path", at any depth, whose reference in normal form
// (normalize_asset_ref) ends in the name of a placed picture is pointed at the placed file,
// unless it already names it as "user/images/<placed name>" or "https://asset.localhost/user/
// images/<placed name>": a data-relative reference ("user/...") becomes the placed path itself,
// any other (a local-file URL of the machine the bundle came from) the "https://asset.localhost/"
// form. Web images ("http..." without "asset.localhost"), "data:" and "blob:" stay. Answers whether
// anything changed; a second run changes nothing.
bool point_at_placed_pictures(core::Json& document, const RenameMap& renames);

}  // namespace handlers::import
