// Bundle files and their export. A bundle is a folder of JSON and images packed into a ZIP archive
// (zip_directory) and encrypted as a whole with the large-file stream cipher under the shared
// large-file key and nonce, with no header of its own.
//   Template bundle: assets/, assets/data.json (the document as given), assets/images/ with each
//     image as <stem>_<uuid>.<extension>.
//   Component bundle: components/, components/components.json (as given), components/images/
//     with each image under its own name.
// Both are built in the folder "data" of the data folder (data/resources/assets, data/assets.zip,
// data/assets.<kind>; data/components, data/components.zip, data/components.vrq). One lock keeps
// two bundle exports from sharing those folders at once.
//
// Image paths are relative to the data folder (an absolute one must lie inside it) and must name a
// file of the user's content (db::kContentFolders). A path with "..", a NUL, one that resolves
// outside those folders (links included) or names the app's own files (the store, keys) is not
// packed: it is logged as "Invalid asset path format" and the export goes on without it.
//
// The bundle's destination is a core::FullPath, checked before anything is staged: it must lie
// outside the data folder or inside its temp folder (platform::resolve_export_target), else the
// export answers that error. The finished bundle is written beside its destination and renamed
// into place, so an existing file is replaced whole and a failed export leaves no partial file.
//
// Commands (inline; each answers a text and never rejects):
//   export (jsonData, images, path, dataType): "Export successful", or "PDF export successful"
//     when dataType is "pdf" (jsonData is then only checked as a folder-scan document, `path` is
//     not looked at and nothing is written); otherwise the first failure's text, a `path` that is
//     not a full path (core::FullPath's texts) included.
//   export_custom (data, images, name): "sucess" (spelled so), or the first failure's text, a
//     `name` that is not a full path included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/full_path.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::exporter {

// Held by every export or import that works in the data folder's "data/" staging folders.
std::mutex& bundle_staging_lock();

// The staging root "data" below the data folder (not created). "Failed to get app data directory".
core::Result<std::filesystem::path> create_export_data_dir(platform::AppHandle app);

// root/resources/assets, created with its parents. "Failed to create resources/assets/ directory: <cause>".
core::Result<std::filesystem::path> create_resources_assets_dir(const std::filesystem::path& root);

// Writes `text` to folder/data.json. "Error writing JSON to file: <cause>".
core::Result<void> write_template_data_json(const std::filesystem::path& folder, std::string_view text);

// Packs `assets_dir` into root/assets.zip, encrypts it to root/assets.<kind> and copies that to
// `output`. Answers "Export successful", or "Invalid bundle kind: <kind>" (a kind that is not a
// plain file-name part), "Failed to zip assets folder: <cause>", "Failed to encrypt file: <cause>",
// "Failed to copy file to the target path: <cause>".
core::Result<std::string> export_template_bundle(const std::filesystem::path& root, const std::filesystem::path& assets_dir,
                                                 const core::FullPath& output, std::string_view kind,
                                                 std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce);

// Removes root/assets.zip, assets.encrypted and assets.vrq (names compared without letter case)
// and the assets folder with everything in it. Failures are logged only.
void cleanup_template_export(const std::filesystem::path& root, const std::filesystem::path& assets_dir);

// The image path resolved inside the data folder, or nothing when it must not be packed.
std::optional<std::filesystem::path> resolve_bundle_image(const std::filesystem::path& data_dir, std::string_view entry);

// Copies `source` to `target` through a temp file beside it that is renamed into place; answers
// the number of bytes copied or the file system's reason.
core::Result<std::uintmax_t> copy_into_place(const std::filesystem::path& source, const core::FullPath& target);

// The bodies with the data folder given. In PDF mode export_template_in does not look at `path`.
std::string export_template_in(const std::filesystem::path& data_dir, const std::string& json_data,
                               const std::vector<std::string>& images, const core::FullPath& path,
                               const std::string& data_type);
std::string export_custom_in(const std::filesystem::path& data_dir, const std::string& data,
                             const std::vector<std::string>& images, const core::FullPath& name);

// Commands export and export_custom; without a data folder they answer "Failed to get app data
// directory".
std::string export_template(platform::AppHandle app, const std::string& json_data, const std::vector<std::string>& images,
                            const std::string& path, const std::string& data_type);
std::string export_custom(platform::AppHandle app, const std::string& data, const std::vector<std::string>& images,
                          const std::string& name);

}  // namespace handlers::exporter
