// Asset references of a canvas document, as the project export needs them: the normal form of a
// reference (a path relative to the data folder, "/" separators), the walk that collects every
// referenced path, the place each file takes below the container's "assets/" folder, the walk that
// rewrites references to point there, and the URIs a glTF model names. Pure JSON work: no file is
// touched. Rewriting is idempotent: a document already in container form stays as it is.
//
// Records that carry references: "typeName" "asset" (props.src); "type" "VrqImage" or "image"
// (props.src, baseUrl, path, url); "type" "three-d" (props.modelUrl). Only text values count.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace handlers::container {

// The known prefixes of user content, in the order that decides every "first matching prefix".
inline constexpr std::string_view kKnownAssetPrefixes[] = {
    "user/images/project_assets/", "user/images/", "user/models/", "user/resources/imported_bundles/",
    "user/resources/assets/",      "assets/",      "projects/",    "memory/",
};

// The reference as a relative path with a known prefix, or nothing ("data:" and "blob:" URLs,
// empty texts, anything that names no user content). Strips one local asset URL prefix
// ("asset://localhost/", "https://asset.localhost/", "http://asset.localhost/",
// "dozezaviv://localhost/"), percent-decodes (kept undecoded when that is not UTF-8) and drops
// leading "/".
std::optional<std::string> normalize_asset_ref(std::string_view reference);

// Adds every path the document refers to. Each 3D model path added is logged.
void collect_asset_refs(const core::Json& editor_state, std::set<std::string>& paths);

// The last path component ("a/b/" gives "b"), or nothing (no component, or "..").
std::optional<std::string> last_path_component(std::string_view path);

// Where the export copies the file of `path` below "assets/": nothing for a path with no known
// prefix or one whose place needs a last component it lacks. A "projects/" path without an
// "/assets/" segment goes under its last component.
std::optional<std::string> container_place(std::string_view path);

// "asset://localhost/assets/<place>", or nothing: no place, an empty place, or a "projects/" path
// without an "/assets/" segment.
std::optional<std::string> exported_asset_url(std::string_view path);

// Rewrites one text value in place (a non-text value stays): to the container URL ("src",
// "url") or to "assets/<place>" ("baseUrl", "path"). Changes are logged.
void rewrite_asset_src(core::Json& value);
void rewrite_asset_rel_path(core::Json& value);

// Rewrites every reference of the document in place to its container form.
void rewrite_asset_refs(core::Json& editor_state);

// Every "uri" member (non-empty text, not "data:") anywhere in a glTF document, in document order.
std::vector<std::string> collect_gltf_uris(const core::Json& gltf);

}  // namespace handlers::container
