// Placing an imported 3D model into `user/models/`, the folder every project shares, without
// replacing a different file there. A glTF model goes together with the buffers and textures its
// relative URIs name: at its own name when every one of them is free (or holds the same bytes),
// else in the first such folder "<stem>_<n>/" beside it.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"
#include "handlers/import/asset_remap.h"

namespace handlers::import {

// Places `source` as `user/models/<model_name>` or where the rule above sends it, records that in
// `renames` ("user/models/<model_name>" -> the key) and answers the key "user/models/<placed>".
// Fails with the cause of the failed copy.
core::Result<std::string> place_model(const std::filesystem::path& source, const std::filesystem::path& data_dir,
                                      const std::string& model_name, RenameMap& renames);

}  // namespace handlers::import
