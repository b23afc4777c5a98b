// The local model catalogue: built-in language and image model entries, the rows of the store's
// `models` table, and the check that a downloaded model folder (user/resources/model/<name>) holds
// the files its model needs.
//
// Commands:
//   get_llm_models (); the rows as catalogue entries {id, created_at, model_url, model_name,
//     model_description, path}, then the seven built-in entries whose model_name no row has.
//     Errors: "Error loading models from database: <why>".
//   get_image_models (); the three built-in image entries {id, created_at, model_vers, model_name,
//     is_active}.
//   list_models (url?, name?, path?, extension?); the rows equal to every given value.
//   get_downloaded_models (); every row. Errors of both: "Error loading models".
//   is_model_downloaded (modelName); whether the folder holds the family's required files (weights
//     of at least 1,000,000 bytes) or, for other names, any entry; writes its trace to standard
//     output. Errors: "Invalid model name", "Failed to resolve app data directory".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "platform/shell.h"

namespace handlers::model_catalogue {

core::Result<core::Json> get_llm_models(db::PooledConnection conn);
core::Json get_image_models();
core::Result<core::Json> list_models(std::optional<std::string> url, std::optional<std::string> name,
                                     std::optional<std::string> path, std::optional<std::string> extension,
                                     db::PooledConnection conn);
core::Result<core::Json> get_downloaded_models(db::PooledConnection conn);

// The check on an explicit folder, for tests and the command.
bool model_folder_complete(const std::filesystem::path& folder, const std::string& model_name);
core::Result<bool> is_model_downloaded(std::string modelName, platform::AppHandle app);

}  // namespace handlers::model_catalogue
