// The image tree's commands: list the entries, import a picked picture, delete an entry (a folder
// with its direct children and its document folder), the logging-only asset-folder copy, and the
// clean-up of generated-image rows whose file name is really a prompt.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_assets.h"
#include "db/tables_assets.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::image_tree {

// Records an entry in the image tree once (db::insert_image_entry) on a pooled connection.
// Answers "SUCCESS" or "Database insertion error: <cause>"; never fails otherwise.
std::string insert_image_entry(const db::ImageEntry& entry);

// list_images: every entry, newest first. Fails with "Error listing Entry: <cause>".
core::Result<std::vector<db::Image>> list_images(db::PooledConnection conn);

// insert_image (filePath): copies a jpg, jpeg, png, gif or webp picture into user/images/ (or
// user/images/exam_attachments/) under a new uuid name and records it. Answers "SUCCESS" or the
// step's message (without a data folder "Failed to get app data directory"); never fails.
std::string insert_image(platform::AppHandle app, const std::string& file_path);

// delete_image (imageId): "SUCCESS" or "FAILURE"; only the data folder or the store connection
// failing rejects ("Failed to get app data directory", the connection error).
std::string delete_image(const std::string& image_id, const platform::DataFolder& data, db::PooledConnection conn);

// images_copy_to_asset_folder (images): logs each file name and answers "images added"; copies
// nothing. Fails with "Failed to extract file name from path".
core::Result<std::string> images_copy_to_asset_folder(const std::vector<std::string>& images,
                                                      const platform::DataFolder& data);

// cleanup_invalid_filenames: deletes the generated-image rows whose file name is a prompt.
// Answers "Cleaned up <n> invalid filenames"; fails with the store's error text.
core::Result<std::string> cleanup_invalid_filenames(db::PooledConnection conn);

// Whether a generated image's file name shows that a prompt was stored in its place.
bool is_invalid_generated_file_name(std::string_view name);

}  // namespace handlers::image_tree
