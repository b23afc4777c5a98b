// The two model folders of the local servers: `ziver` for GGUF language models and `image` for
// image models, each under a base folder the user may move (a pointer file in the data folder
// names it); their listing, deletion and start-up tidying, the projector naming rules, the image
// model file tests and the built-in catalogue of vision language models.
//
// Commands (arguments; answer; errors):
//   get_llama_models_dir / get_sd_models_dir (); the folder as text, created when missing;
//     "Failed to get app data directory", or the system's text.
//   get_llama_models_dir_info / get_sd_models_dir_info (); {path, default_path, is_custom}.
//   set_llama_models_dir / set_sd_models_dir (path?); the info. Errors: "Models folder must be an
//     absolute path.", "Cannot create models folder: <why>", "Folder not writable: <why>".
//   list_llama_models (); [{name, path, size, vision}]. list_sd_models (); [{name, path, size}].
//   delete_llama_model / delete_sd_model (filename); null. "invalid model filename" unless the
//     name is a plain file name of a regular file (or of nothing).
//   get_llama_catalog (); the sixteen entries.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"

namespace handlers::local_servers {

enum class ModelSide { Llm, Image };

// The pointer file, the models subfolder and the legacy folder of one side.
std::filesystem::path pointer_file(const std::filesystem::path& data_dir, ModelSide side);
// The base: the pointer file's trimmed text when it is not empty and can be created, else the data folder.
std::filesystem::path models_base(const std::filesystem::path& data_dir, ModelSide side);
// base / "ziver" or base / "image", created with its parents.
core::Result<std::filesystem::path> models_dir(const std::filesystem::path& data_dir, ModelSide side);

// "<name less .gguf>.mmproj.gguf".
std::string mmproj_file_name(std::string_view model_file);
std::optional<std::filesystem::path> find_mmproj_for_model(const std::filesystem::path& folder,
                                                           std::string_view model_file);
bool is_image_model_file(std::string_view name);
bool is_sd_model_file(std::string_view name);

// How model files are moved: a rename, and when it fails a copy (to a temporary name, renamed into
// place once complete) after which the source is deleted. Both steps are replaceable for tests.
struct FileMoves {
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> copy;
};
FileMoves default_file_moves();
// Moves `from` to `to` unless `to` exists. A failed copy leaves the source where it was.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to, const FileMoves& moves);

// At start-up: image model files lying in the image base (and the legacy `models-sd`) move into
// `image`; GGUF language models lying in the LLM base (and the legacy `models`) move into `ziver`.
void reconcile_model_folders(const std::filesystem::path& data_dir, const FileMoves& moves = default_file_moves());

core::Result<std::string> get_llama_models_dir(platform::DataFolder data);
core::Result<std::string> get_sd_models_dir(platform::DataFolder data);
core::Result<core::Json> get_llama_models_dir_info(platform::DataFolder data);
core::Result<core::Json> get_sd_models_dir_info(platform::DataFolder data);
core::Result<core::Json> set_llama_models_dir(std::optional<std::string> path, platform::DataFolder data);
core::Result<core::Json> set_sd_models_dir(std::optional<std::string> path, platform::DataFolder data);
core::Result<core::Json> list_llama_models(platform::DataFolder data);
core::Result<core::Json> list_sd_models(platform::DataFolder data);
core::Result<void> delete_llama_model(std::string filename, platform::DataFolder data);
core::Result<void> delete_sd_model(std::string filename, platform::DataFolder data);
core::Json get_llama_catalog();

}  // namespace handlers::local_servers
