// Asset bundles and template images in the user's folders of the data directory: unpacking an
// uploaded bundle into "user/resources/imported_bundles" and having it indexed, and copying a
// template's images into "user/images".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace secure_store {

// Indexes an unpacked asset folder (the asset library's job); its outcome is not examined.
using BundleIndexer = std::function<void(const std::filesystem::path& folder)>;

// upload_bundle: unpacks the zip archive `bundle_path` into the imported-bundles folder (made when
// missing; later bundles replace files of the same relative path), then has the folder indexed.
// The archive is outside input, unpacked by core::unpack_zip_checked (core/zip_unpack.h): leading
// "assets_V6" folders are dropped from entry names; entries named outside the folder and links,
// devices and other special entries are skipped with "Skipping file with invalid path at index
// <i>"; two entries naming one place, or more bytes than DOZEZAVIV_IMPORT_MAX_BYTES, refuse the
// bundle before anything is written (a size the archive lied about is caught as it is written).
// Answers "Bundle processed successfully". Errors: "Failed to create directory",
// "Failed to extract bundle: <cause>" (the archive reader's text when it cannot be opened, else
// the unpacker's standard text). Writes "Processing uploaded bundle: ", "Creating imported
// bundles directory: ", "Extracting bundle to: ", "Opening zip file: ", "Extracting to target
// directory: ", "Extracting: " per entry, "Extraction complete. Extracted <n> files" and
// "Processing extracted assets" to standard output.
core::Result<std::string> upload_bundle(const std::filesystem::path& data_dir, std::string_view bundle_path,
                                        const BundleIndexer& index_folder);

// Copies the content of `images_folder` (not the folder itself) into "user/images", keeping
// relative paths and never replacing a file. Answers "Images processed successfully". Errors:
// "Failed to create user images directory: <cause>", and "Failed to copy images folder: " followed
// by `Path "<p>" does not exist or you don't have access!`, `Path "<p>" is not a directory!`,
// `Path "<destination>" exists` (files copied before it stay) or the file system's text.
core::Result<std::string> copy_template_images(const std::filesystem::path& data_dir,
                                               const std::filesystem::path& images_folder);

// The same in the application's data directory: "Failed to resolve user data dir" when it cannot
// be resolved.
core::Result<std::string> copy_template_images(platform::AppHandle app, const std::filesystem::path& images_folder);

}  // namespace secure_store
