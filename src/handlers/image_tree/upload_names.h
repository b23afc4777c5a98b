// Choosing the stored name of a file that arrives in the user's image folder (phone uploads, web
// images): "<stem>.<ext>", else "<stem>_1.<ext>", "<stem>_2.<ext>", ... The file is created
// exclusively, so two uploads of the same name at once never end up sharing one file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace handlers::image_tree {

struct UploadName {
    std::string file_name;      // the stored file name
    std::string relative_path;  // "user/images/<stored file name>"
};

// Creates the first free candidate in `folder` as an empty file (O_EXCL) and answers its name; the
// caller then writes the content over it. Fails with "Failed to create file: <cause>".
core::Result<UploadName> unique_upload_filename(const std::filesystem::path& folder, std::string_view stem,
                                                std::string_view extension);

}  // namespace handlers::image_tree
