// Folder scans: walking a folder into the folder-scan JSON (every kept folder and picture as an
// entry linked to its parent), and recording such a document in the image tree while copying its
// pictures into user/resources/images/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::image_tree {

// One element of the folder-scan JSON: keys "id", "parent_id", "path", "name", "is_folder", "type".
struct ScanEntry {
    std::string id;
    std::string parent_id;
    std::string path;
    std::string name;
    bool is_folder = false;
    std::string type;  // "file" or "folder"
};

// The document: {"images": [...], "meta": {"type", "path"}}.
struct ScanOutput {
    std::vector<ScanEntry> images;
    std::string meta_type;
    std::string meta_path;
};

// One of the 17 system file names the scans pass over ("Thumbs.db", ".DS_Store", "output.json"…),
// compared exactly.
bool is_system_file(std::string_view name);

// Serialises the document with two-space indentation, keys in their order.
std::string scan_to_json(const ScanOutput& output);
// Reads a document: every key required, unknown keys ignored, a record also as the array of its
// fields. Fails with the reader's message.
core::Result<ScanOutput> scan_from_json(const std::string& text);

// Walks `folder` as the scan does (system files skipped, other files kept only with a picture
// extension). Fails with "Selected folder does not exist" or "Error scanning directory: <cause>".
core::Result<ScanOutput> scan_folder(const std::string& folder);

// get_json_from_folder_main (filePath): the folder-scan JSON text.
core::Result<std::string> get_json_from_folder_main(const std::string& file_path);

// save_images_from_json_main (data): records every entry and copies every picture; answers
// "sucess" (spelled so) whatever happened. Fails only with "Failed to get app data directory".
std::string save_images_from_json_main(const std::string& data, const platform::DataFolder& folder);

// The body of save_images_from_json_main below a resolved data directory.
void save_scan(const std::filesystem::path& data_dir, const std::string& data);

}  // namespace handlers::image_tree
