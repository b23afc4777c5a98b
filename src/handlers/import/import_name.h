// The name an imported project gets from its file: the file's stem with every character other than
// a Unicode letter or number, "-" or "_" turned into "_", and a random suffix when a folder of
// that name already exists below `projects/`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::import {

// "My Project (2).vrq" -> "My_Project__2_", or "My_Project__2__" and 6 random letters and digits
// when `projects/My_Project__2_` exists. Fails with "Failed to extract file name" (no stem, or not
// UTF-8) or "Failed to get app data dir" (`data_dir` empty).
core::Result<std::string> unique_import_name(std::string_view file_path, const std::filesystem::path& data_dir);

// The stem with the characters replaced as above; nothing when there is no UTF-8 stem.
core::Result<std::string> import_name_of(std::string_view file_path);

}  // namespace handlers::import
