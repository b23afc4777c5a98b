// import_element: a bundle file becomes rows and pictures. The kind is told by the exact (lower
// case) extension of the file name:
//   "glm"  an element: one `element` row holding assets/data.json;
//   "vrq"  a template: one `templatemodel` row holding assets/data.json with the local asset
//          references of its top-level members pointed at "user/images/<file name>";
//   "vrqb" a bucket-list bundle: one `template_bundles` row per folder of assets/ that holds a
//          data.json (folders without one are logged and left out, pictures included).
// The pictures beside each data.json (its images/ folder and any other file of its folder) are
// placed into "user/images" under the shared-folder rule (bundle_pictures.h): under the name the
// document knows them by, identical files reused, different ones under a free name, and the
// document's references pointed at where they went. A document is stored as it came in unless a
// reference had to change; then it is written again as compact JSON.
//
// A bundle imported again with identical content adds no second row: a document that a row of
// its table already holds is answered with that row. The rows of one bundle are added in one
// transaction after all its pictures were placed; a failure adds no row and takes the pictures
// this import placed away again.
//
// The bundle is copied, decrypted and unpacked in a folder of its own below `data/`, removed when
// the import ends whatever the outcome (bundle_staging.h): files of an earlier bundle are never
// imported again, and nothing of the bundle stays beyond its rows and pictures.
//
// Command (synchronous; resolves with a text, never rejects): import_element (filePath).
// Answers: "SUCCESS" (glm), the row's id (vrq), "Processed .vrqb file successfully".
// Failures: "Failed to get app data directory", "Invalid file path", "Failed to move file: <cause>",
// "Failed to decrypt file: <cause>", "Failed to unzip: <cause>", "Failed to read data file",
// "Failed to parse data file: <cause>" (vrq), "Failed to copy images folder: <picture>: <cause>",
// "Error saving new element: <cause>", "Failed to insert template: <cause>", "Unsupported file
// type: <extension as written>".
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "platform/shell.h"

namespace handlers::import {

// Points each top-level member's "src" that begins with "https://asset.localhost/" at
// "user/images/" followed by the last path segment of the rest, percent-decoded ("/" and "\"
// separate segments). A member whose last segment is empty, "." or ".." is left as it is, so a
// reference never leads out of the images folder.
void point_sources_at_user_images(core::Json& document);

std::string import_element_bundle(const std::filesystem::path& data_dir, const std::string& file_path);
std::string import_element(platform::AppHandle app, const std::string& file_path);

}  // namespace handlers::import
