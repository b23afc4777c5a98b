// Bundle imports that turn a whole bundle file (a zip archive encrypted with the large-file
// cipher) into one store row: a template bundle into a `templates` row, a component bundle into a
// `projects` row. The bundle's pictures (every file beside the document) are placed into
// `user/images/` under the shared-folder rule (bundle_pictures.h) and the document's references
// pointed at where they went; the rest of the bundle is not kept.
//
// A bundle imported again with identical content adds no second row (the look-up and the insert
// run in one immediate transaction). A failure adds no row and takes the pictures this import
// placed away again.
//
// Each import works in a folder of its own (bundle_staging.h): the bundle is copied there,
// decrypted and unpacked, and the folder is removed when the import ends, whatever the outcome, so
// a document an earlier bundle left behind is never imported in place of a missing one.
//
// Commands:
//   import_vrq_as_template (filePath), asynchronous: "Successfully imported template: <name>",
//     the name being the file name without its last extension ("Imported Template" when that is
//     empty or not UTF-8); the row gets thumbnail "", orientation "P" and the document written
//     again as compact JSON. A row of that name with the same sheet answers the same without a
//     new row. Errors: "Failed to get app data directory", "Failed to create temp directory:
//     <cause>", "Invalid file path", "Failed to copy VRQ file: <cause>", "Failed to decrypt file:
//     <cause>", "Failed to create extraction directory: <cause>", "Failed to unzip file: <cause>",
//     "Failed to read project data: <cause>" (no assets/data.json), "Failed to parse project
//     data: <cause>", "Failed to copy images folder: <picture>: <cause>", "Failed to create
//     template in database: <cause>", "Failed to clean up temp directory: <cause>" (the row stays).
//   import_custom_vrq (filePath), synchronous: "Import successful!" once a project named "test"
//     holding components/components.json was added (user_id the signed-in profile or "10",
//     initial true, no times), or was there already with the same sheet for that profile. The
//     document is stored as it came in unless a picture reference had to change. Errors: "Failed
//     to get app data directory", "Invalid file path", "Failed to move vrq file", "Failed to
//     unzip: <cause>" (also when the file did not decrypt: that is written to standard error
//     first), "Failed to read data file" (the bundle holds no components/components.json: nothing
//     is added), "Failed to copy images folder: <picture>: <cause>", "Error saving new
//     components: <cause>", "Failed to delete encrypted file", "Failed to delete decrypted file".
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::import {

core::Result<std::string> import_template_bundle(const std::filesystem::path& data_dir, const std::string& file_path);
core::Result<std::string> import_vrq_as_template(const std::string& file_path, const platform::DataFolder& data);

core::Result<std::string> import_component_bundle(const std::filesystem::path& data_dir, const std::string& file_path);
core::Result<std::string> import_custom_vrq(const std::string& file_path, const platform::DataFolder& data);

}  // namespace handlers::import
