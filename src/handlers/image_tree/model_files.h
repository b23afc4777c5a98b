// 3D model files: saving a model the web interface hands over, downloading one into user/models/
// and recording it in the image tree, reading a model back as bytes, finding a model's path by
// name, and where the Draco decoder that ships with the application lies. Files are bytes moved
// and stored; nothing parses them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::image_tree {

// save_model_file (fileName, fileData): writes the bytes to user/images/<last component of
// fileName>. Answers "SUCCESS" or the step's message; never fails.
std::string save_model_file(platform::AppHandle app, const std::string& file_name, const std::vector<std::uint8_t>& file_data);

// get_model_path (name): the path of the first `models` row of that name, or null.
core::Json get_model_path(const std::string& name);

// read_model_file (path): the file's bytes. The file must lie inside the data directory or the
// resources folder. Fails with "File not found: <path>" or "Error reading file <path>: <cause>".
core::Result<std::vector<std::uint8_t>> read_model_file(platform::AppHandle app, const std::string& path);

// download_3d_model_from_url (url, filename): downloads into user/models/3d_model_<seconds>_<name>
// (".glb" added unless the name ends in it) over http or https, with time-outs and a size cap,
// records it and answers "user/models/<stored name>".
core::Result<std::string> download_3d_model_from_url(platform::AppHandle app, const std::string& url,
                                                     const std::string& filename);

// The stored name of a downloaded model at `seconds`; fails with "Invalid file name: <name>" when
// the name has no usable last component.
core::Result<std::string> stored_model_name(const std::string& filename, std::int64_t seconds);

// get_draco_decoder_path: <resources>/assets/draco. Fails with "Failed to get resource directory".
core::Result<std::string> get_draco_decoder_path(platform::AppHandle app);

}  // namespace handlers::image_tree
