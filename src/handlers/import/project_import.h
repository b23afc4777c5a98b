// Project import: a project container (.vrq) becomes a usable project. The container is unpacked
// and opened in a staging folder of its own (removed at the end, however the import ends), the
// project's files are copied to `projects/<new id>/assets/` (3D models to `user/models/`), the
// canvas document's asset references are pointed at them and the document is answered with
// "project_id" and "project_name". No store row is written.
//
// The decrypted document and files are outside input: the document is parsed with the nesting
// limit, and files placed into the shared folders `user/models/` and `user/images/` never replace
// a different file of the same name (identical files are reused, different ones get a free name
// "<stem>_<n><ext>" and the document is pointed at that name).
//
// Commands (asynchronous): import_vrq_project (filePath) and handle_vrq_file_open (filePath) answer
// the document as a JSON object; import_vrq_file (filePath) answers it as compact JSON text.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::import {

// The folders an import works with; `resource_dir` may be unknown.
struct ImportFolders {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> resource_dir;
};

// The import that answers a JSON object: the document at project.json (else project/project.json),
// the editor's namespace restored, files from assets/ (else project/assets/) copied to the
// project's folder and flat to `user/images/` (not models, nor 3D or imported bundle files), and
// the references remapped when an assets folder was there. Fails with the text of the failed
// step (see the steps' texts in the .cpp), for example "Could not find project.json in the
// archive" or "Failed to decrypt file: ...".
core::Result<core::Json> import_container_to_value(const ImportFolders& folders, const std::string& file_path);

// The import that answers compact JSON text: the document at project/project.json (else
// project.json), files from project/assets/ and then from assets/ (where nothing is there yet),
// models to `user/models/`, nothing to `user/images/`; references remapped to the files copied,
// then the namespace restored, and the packaged placeholder picture copied into the project's
// folder when the resources have one.
core::Result<std::string> import_container_to_text(const ImportFolders& folders, const std::string& file_path);

// import_vrq_project (filePath): import_container_to_value. Fails with "Failed to get app data
// directory" or the import's text.
core::Result<core::Json> import_vrq_project(platform::AppHandle app, const std::string& file_path,
                                            const platform::DataFolder& data);

// handle_vrq_file_open (filePath): logs "Handling VRQ file open: <path>", imports as
// import_vrq_project, then makes sure the user placeholder picture exists (its failure text ends
// the command; the imported files stay).
core::Result<core::Json> handle_vrq_file_open(platform::AppHandle app, const std::string& file_path,
                                              const platform::DataFolder& data);

// import_vrq_file (filePath): import_container_to_text.
core::Result<std::string> import_vrq_file(platform::AppHandle app, const std::string& file_path,
                                          const platform::DataFolder& data);

}  // namespace handlers::import
