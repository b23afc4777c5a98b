/*
 * Decides where language models and image models live on disk, and lists, moves and deletes the
 * files there. One helper resolves the base folder for each side from a small pointer file,
 * falling back to the data folder; a fixed subfolder is then added and created on demand. The
 * public commands are thin wrappers that pick a side and pass through that resolution, so a
 * changed pointer takes effect at the next call with no cached state. Tidying uses the same base
 * and sorts loose files into the two subfolders by name alone. The catalogue is a constant table
 * turned into records with download addresses.
 */
#include "handlers/local_servers/model_folders.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "core/private_files.h"
#include "core/text.h"
#include "core/whole_file.h"
#include "handlers/local_servers/server_process.h"
#include "handlers/model_hub/hub_addresses.h"

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace handlers::local_servers {
namespace {

// Both sides may share one base folder, so these names keep their files apart. A file left under a
// previous subfolder name would not be found again, because tidying looks only at the base and the
// two folders named in tidy_side.
const char* subfolder(ModelSide side) { return side == ModelSide::Llm ? "ziver" : "image"; }

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

std::string lower(std::string_view text) { return core::ascii_lower(text); }

std::string system_text(const std::error_code& error) { return error.message(); }

// Null when the folder cannot be resolved; info_or_error asks models_dir first so that its caller
// gets the error text instead.
core::Json dir_info(const fs::path& data_dir, ModelSide side) {
    const fs::path default_path = data_dir / subfolder(side);
    auto current = models_dir(data_dir, side);
    if (!current) return core::Json();
    core::Json info = core::Json::object();
    info["path"] = current->string();
    info["default_path"] = default_path.string();
    // Compared after lexical normalisation, so "/data/./image" equals "/data/image"; symbolic
    // links are not resolved. A pointer that names the data folder itself therefore counts as not
    // custom.
    info["is_custom"] = current->lexically_normal() != default_path.lexically_normal();
    return info;
}

core::Result<core::Json> info_or_error(const fs::path& data_dir, ModelSide side) {
    auto current = models_dir(data_dir, side);
    if (!current) return std::unexpected(current.error());
    return dir_info(data_dir, side);
}

// Changes the base folder, not the final one: "/mnt/big" for the language side gives
// "/mnt/big/ziver". Existing models are not moved here. The pointer is written only after the
// folder has been created and a test write has worked, so a rejected path leaves the earlier
// choice in force.
core::Result<core::Json> set_models_dir(const std::optional<std::string>& path, const fs::path& data_dir,
                                        ModelSide side) {
    const fs::path pointer = pointer_file(data_dir, side);
    const std::string_view trimmed = path ? core::trim_white_space(*path) : std::string_view();
    std::error_code error;
    if (trimmed.empty()) {
        // An absent or blank path means back to the default. A pointer that does not exist is
        // already that state, so the result of the removal is not checked.
        fs::remove(pointer, error);
        return info_or_error(data_dir, side);
    }
    if (!trimmed.starts_with('/')) return std::unexpected("Models folder must be an absolute path.");
    const fs::path folder(trimmed);
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Cannot create models folder: " + system_text(error));
    const fs::path probe = folder / ".duzive_write_test";
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        const int saved = errno;
        if (!out || !(out << "ok") || !out.flush()) {
            return std::unexpected("Folder not writable: " + core::errno_text(saved != 0 ? saved : EACCES));
        }
    }
    fs::remove(probe, error);
    std::ofstream out(pointer, std::ios::binary | std::ios::trunc);
    if (!out || !(out << trimmed) || !out.flush()) return std::unexpected(core::errno_text(errno));
    // info_or_error reads the pointer back through models_base, so the text must be in the file by
    // then.
    out.close();
    return info_or_error(data_dir, side);
}

// The plain file name `filename` in `folder`, or "invalid model filename": no separator, not
// empty, "." or "..", and naming a regular file when anything is there.
core::Result<fs::path> plain_model_file(const fs::path& folder, const std::string& filename) {
    // Refusing '/' keeps names such as "../x" inside the folder. An embedded NUL would end the
    // path early in system calls, so a different file from the one checked could be named.
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos ||
        filename.find('\0') != std::string::npos) {
        return std::unexpected("invalid model filename");
    }
    const fs::path target = folder / filename;
    std::error_code error;
    // symlink_status looks at the link itself, so a symbolic link is refused even when it points
    // to a regular file. A name with nothing behind it passes, and callers decide what absence
    // means.
    const fs::file_status status = fs::symlink_status(target, error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
        return std::unexpected("invalid model filename");
    }
    return target;
}

// Deleting a model that is already gone succeeds, and still clears a projector left beside it.
core::Result<void> delete_model(const std::string& filename, const fs::path& data_dir, ModelSide side) {
    auto folder = models_dir(data_dir, side);
    if (!folder) return std::unexpected(folder.error());
    auto target = plain_model_file(*folder, filename);
    if (!target) return std::unexpected(target.error());
    std::error_code error;
    if (fs::exists(fs::symlink_status(*target, error))) {
        fs::remove(*target, error);
        if (error) return std::unexpected(system_text(error));
    }
    if (side == ModelSide::Llm) {
        // Only the projector named after this model goes: "a.gguf" takes "a.mmproj.gguf" with it.
        // A loose "mmproj-F16.gguf" stays, since find_mmproj_for_model may offer it to other
        // models. The joined name is confined to the folder because filename has passed
        // plain_model_file. Failure to remove the projector is not reported.
        const fs::path projector = *folder / mmproj_file_name(filename);
        if (fs::is_regular_file(fs::symlink_status(projector, error))) fs::remove(projector, error);
    }
    return {};
}

std::uint64_t file_size_or_zero(const fs::directory_entry& entry) {
    std::error_code error;
    const std::uintmax_t size = entry.file_size(error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// An unreadable folder gives an empty list, not an error. Entries come in directory order,
// unsorted.
core::Json list_models(const fs::path& folder, ModelSide side) {
    core::Json list = core::Json::array();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return list;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (side == ModelSide::Llm) {
            // Projectors are companions of a model, shown through "vision" and not as models of
            // their own.
            if (ends_with(name, ".mmproj.gguf") || name.starts_with("mmproj")) continue;
            if (it->path().extension() != ".gguf") continue;
        } else if (!is_sd_model_file(name)) {
            continue;
        }
        core::Json entry = core::Json::object();
        entry["name"] = name;
        entry["path"] = it->path().string();
        entry["size"] = file_size_or_zero(*it);
        if (side == ModelSide::Llm) entry["vision"] = find_mmproj_for_model(folder, name).has_value();
        list.push_back(std::move(entry));
    }
    return list;
}

// Hidden names are skipped, which also keeps tidying away from the ".<name>.moving" files of
// move_file. Links are left alone because moving a relative link would break its target.
bool is_regular_visible_file(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error) && !entry.is_symlink(error) &&
           !entry.path().filename().string().starts_with('.');
}

// Gathers loose files of one side into its subfolder. Failures are silent: a file that cannot be
// moved stays where it is and is tried again on the next run.
void tidy_side(const fs::path& data_dir, ModelSide side, const FileMoves& moves) {
    const fs::path base = models_base(data_dir, side);
    const fs::path target = base / subfolder(side);
    std::error_code error;
    fs::create_directories(target, error);
    if (error) return;
    struct Source {
        fs::path folder;
        bool every_file;
    };
    std::vector<Source> sources{{base, false}};
    // These two folders are searched only when the base is the data folder; with a custom base,
    // only the base itself is. All visible regular files in "models-sd" are taken whatever their
    // name, while files in "models" must still pass the language test below.
    if (base == data_dir) sources.push_back({data_dir / (side == ModelSide::Llm ? "models" : "models-sd"), side == ModelSide::Image});
    for (const Source& source : sources) {
        if (source.folder == target) continue;
        fs::directory_iterator it(source.folder, error);
        if (error) {
            // A source folder that does not exist is ordinary, so go on to the next one.
            error.clear();
            continue;
        }
        // Names are collected first and moved afterwards, because changing a directory while
        // iterating over it leaves it unspecified whether the changed entries are seen.
        std::vector<fs::path> chosen;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            if (!is_regular_visible_file(*it)) continue;
            const std::string name = it->path().filename().string();
            bool wanted = false;
            if (side == ModelSide::Image) {
                // Both tests are needed: "flux-notes.txt" contains an image keyword but has no
                // model extension, and "story.gguf" has the extension but nothing that marks it as
                // an image model.
                wanted = source.every_file || (is_image_model_file(name) && is_sd_model_file(name));
            } else {
                wanted = ends_with(lower(name), ".gguf") && !is_image_model_file(name);
            }
            if (wanted) chosen.push_back(it->path());
        }
        error.clear();
        for (const fs::path& file : chosen) move_file(file, target / file.filename(), moves);
    }
}

struct LlamaRow {
    const char* name;
    const char* size;
    const char* repo;
    const char* file;
    const char* mmproj;
};

// The array size must match the rows, as missing rows would hold null pointers. Several rows name
// the same "mmproj-F16.gguf" in different repositories, so that name alone does not identify a
// projector.
constexpr std::array<LlamaRow, 16> kLlamaCatalog{{
    {"Gemma 4 E4B", "6.0 GB", "unsloth/gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Gemma 4 E2B", "2.8 GB", "ggml-org/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q4_0.gguf",
     "mmproj-gemma-4-E2B-it-Q8_0.gguf"},
    {"Gemma 4 12B", "7.3 GB", "unsloth/gemma-4-12b-it-GGUF", "gemma-4-12b-it-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Gemma 4 26B-A4B", "14.6 GB", "ggml-org/gemma-4-26B-A4B-it-GGUF", "gemma-4-26B-A4B-it-Q4_0.gguf",
     "mmproj-gemma-4-26B-A4B-it-Q8_0.gguf"},
    {"SmolVLM 256M", "0.4 GB", "ggml-org/SmolVLM-256M-Instruct-GGUF", "SmolVLM-256M-Instruct-Q8_0.gguf",
     "mmproj-SmolVLM-256M-Instruct-f16.gguf"},
    {"MiniCPM-V 4.6", "0.5 GB", "ggml-org/MiniCPM-V-4.6-GGUF", "MiniCPM-V-4.6-Q4_K_M.gguf",
     "mmproj-MiniCPM-V-4.6-Q8_0.gguf"},
    {"LFM2.5-VL 1.6B", "0.7 GB", "unsloth/LFM2.5-VL-1.6B-GGUF", "LFM2.5-VL-1.6B-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"LFM2.5-VL 3B", "1.7 GB", "unsloth/LFM2.5-VL-3B-GGUF", "LFM2.5-VL-3B-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Qwen3-VL 2B", "2.2 GB", "ggml-org/Qwen3-VL-2B-Instruct-GGUF", "Qwen3-VL-2B-Instruct-Q8_0.gguf",
     "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf"},
    {"Qwen3.5 2B", "1.3 GB", "unsloth/Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Qwen3.5 4B", "3.4 GB", "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Qwen3.5 9B", "6.6 GB", "unsloth/Qwen3.5-9B-GGUF", "Qwen3.5-9B-Q4_K_M.gguf", "mmproj-F16.gguf"},
    {"Qwen3-VL 4B", "3.2 GB", "unsloth/Qwen3-VL-4B-Instruct-GGUF", "Qwen3-VL-4B-Instruct-Q4_K_M.gguf",
     "mmproj-F16.gguf"},
    {"Qwen3-VL 8B", "6.1 GB", "unsloth/Qwen3-VL-8B-Instruct-GGUF", "Qwen3-VL-8B-Instruct-Q4_K_M.gguf",
     "mmproj-F16.gguf"},
    {"Kimi-VL A3B (Thinking)", "11.4 GB", "ggml-org/Kimi-VL-A3B-Thinking-2506-GGUF",
     "Kimi-VL-A3B-Thinking-2506-Q4_K_M.gguf", "mmproj-Kimi-VL-A3B-Thinking-2506-f16.gguf"},
    {"Qwen3.6 35B-A3B", "20.4 GB", "ggml-org/Qwen3.6-35B-A3B-GGUF", "Qwen3.6-35B-A3B-Q4_K_M.gguf",
     "mmproj-Qwen3.6-35B-A3B-Q8_0.gguf"},
}};

// Whole names, compared without regard to case. They are needed for files such as
// "Qwen3-4B-UD-IQ3_XXS.gguf", which contain no image keyword and would otherwise be sorted as
// language models.
constexpr std::array<std::string_view, 14> kKnownImageFiles{
    "bonsai_image_4b-mod_q8_0-q1_0.gguf", "stable-diffusion-v2-1-Q8_0.gguf",
    "flux1-schnell-q4_0.gguf", "ideogram4-Q4_0.gguf",
    "ideogram4-iQ4_NL.gguf", "flux2-full_encoder_small_decoder.safetensors",
    "Qwen3-4B-UD-IQ3_XXS.gguf", "ae.safetensors",
    "clip_l.safetensors", "t5-v1_1-xxl-encoder-Q4_K_M.gguf",
    "ideogram4_uncond-Q4_0.gguf", "ideogram4_unconditional-Q2_K.gguf",
    "Qwen3-VL-8B-Instruct-Q4_K_M.gguf", "Qwen3-VL-8B-Instruct-UD-IQ3_XXS.gguf"};

// Entries must be lower case, since only the file name is lowered before the search. Keep the size
// equal to the number of words: a missing one would be an empty string, which is found in every
// name and would turn every file into an image model.
constexpr std::array<std::string_view, 19> kImageKeywords{
    "ideogram", "bonsai", "flux", "stable-diffusion", "sdxl", "sd-turbo", "dreamshaper",
    "seedream", "klein", "vae", "uncond", "t5-v1", "clip_l", "hidream", "pixart",
    "kolors", "playground", "qwen-image", "qwen_image"};

}  // namespace

fs::path pointer_file(const fs::path& data_dir, ModelSide side) {
    return data_dir / (side == ModelSide::Llm ? "llama_models_dir.txt" : "sd_models_dir.txt");
}

// Falls back to the data folder when the pointer is missing, blank, or names a folder that cannot
// be created, for example on an unmounted disk. The pointer is kept in that case, so the custom
// folder returns once it can be reached.
fs::path models_base(const fs::path& data_dir, ModelSide side) {
    auto text = core::read_text_file(pointer_file(data_dir, side));
    if (text) {
        const std::string_view trimmed = core::trim_white_space(*text);
        if (!trimmed.empty()) {
            std::error_code error;
            fs::create_directories(fs::path(trimmed), error);
            if (!error) return fs::path(trimmed);
        }
    }
    return data_dir;
}

// Creates the folder as a side effect, so even the plain getters and listings make it on first
// use.
core::Result<fs::path> models_dir(const fs::path& data_dir, ModelSide side) {
    const fs::path folder = models_base(data_dir, side) / subfolder(side);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(system_text(error));
    return folder;
}

// "a.gguf" gives "a.mmproj.gguf". The suffix test is case-sensitive, so "a.GGUF" gives
// "a.GGUF.mmproj.gguf".
std::string mmproj_file_name(std::string_view model_file) {
    std::string_view stem = model_file;
    if (stem.ends_with(".gguf")) stem.remove_suffix(5);
    return std::string(stem) + ".mmproj.gguf";
}

// The model's own projector wins; otherwise the first loose one in directory order is taken. One
// "mmproj-F16.gguf" thus serves every model in the folder that has no projector of its own.
std::optional<fs::path> find_mmproj_for_model(const fs::path& folder, std::string_view model_file) {
    std::error_code error;
    const fs::path own = folder / mmproj_file_name(model_file);
    if (fs::exists(own, error)) return own;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    const std::string model_lower = lower(model_file);
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = lower(it->path().filename().string());
        // A name ending in ".mmproj.gguf" belongs to another model by the naming of
        // mmproj_file_name, so it is not borrowed.
        if (name != model_lower && ends_with(name, ".gguf") && name.find("mmproj") != std::string::npos &&
            !ends_with(name, ".mmproj.gguf")) {
            return it->path();
        }
    }
    return std::nullopt;
}

// Decides which side a loose file belongs to. Any ".safetensors" file counts as an image model;
// other types need a known name or a keyword anywhere in the name.
bool is_image_model_file(std::string_view name) {
    const std::string name_lower = lower(name);
    for (std::string_view known : kKnownImageFiles) {
        if (lower(known) == name_lower) return true;
    }
    if (ends_with(name_lower, ".safetensors")) return true;
    return std::ranges::any_of(kImageKeywords,
                               [&](std::string_view word) { return name_lower.find(word) != std::string::npos; });
}

bool is_sd_model_file(std::string_view name) {
    const std::string name_lower = lower(name);
    return ends_with(name_lower, ".safetensors") || ends_with(name_lower, ".gguf") || ends_with(name_lower, ".ckpt") ||
           ends_with(name_lower, ".sft");
}

// The two primitives are passed in as functions so that move_file can run with substitutes. The
// copy refuses an existing destination, which is why move_file clears its temporary name first.
FileMoves default_file_moves() {
    FileMoves moves;
    moves.rename = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return !error;
    };
    moves.copy = [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        return fs::copy_file(from, to, fs::copy_options::none, error) && !error;
    };
    return moves;
}

// Never replaces a file already seen at the destination, and removes the source only after the
// full file has its final name, so a failure on the way leaves the original in place.
void move_file(const fs::path& from, const fs::path& to, const FileMoves& moves) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(to, error))) return;
    if (moves.rename(from, to)) return;
    // Used when a plain rename fails, as between file systems. The temporary file sits beside the
    // destination, so the last rename stays within one file system and a half-copied model never
    // appears under its real name. "a.gguf" is copied to ".a.gguf.moving".
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".moving");
    fs::remove(temporary, error);
    if (!moves.copy(from, temporary)) {
        fs::remove(temporary, error);
        return;
    }
    // A large copy takes time, and the destination may have appeared meanwhile; rename would
    // replace it.
    if (fs::exists(fs::symlink_status(to, error))) {
        fs::remove(temporary, error);
        return;
    }
    fs::rename(temporary, to, error);
    if (error) {
        fs::remove(temporary, error);
        return;
    }
    fs::remove(from, error);
}

void reconcile_model_folders(const fs::path& data_dir, const FileMoves& moves) {
    tidy_side(data_dir, ModelSide::Image, moves);
    tidy_side(data_dir, ModelSide::Llm, moves);
}

core::Result<std::string> get_llama_models_dir(platform::DataFolder data) {
    auto folder = models_dir(data.path, ModelSide::Llm);
    if (!folder) return std::unexpected(folder.error());
    return folder->string();
}

core::Result<std::string> get_sd_models_dir(platform::DataFolder data) {
    auto folder = models_dir(data.path, ModelSide::Image);
    if (!folder) return std::unexpected(folder.error());
    return folder->string();
}

core::Result<core::Json> get_llama_models_dir_info(platform::DataFolder data) {
    return info_or_error(data.path, ModelSide::Llm);
}

core::Result<core::Json> get_sd_models_dir_info(platform::DataFolder data) {
    return info_or_error(data.path, ModelSide::Image);
}

core::Result<core::Json> set_llama_models_dir(std::optional<std::string> path, platform::DataFolder data) {
    return set_models_dir(path, data.path, ModelSide::Llm);
}

core::Result<core::Json> set_sd_models_dir(std::optional<std::string> path, platform::DataFolder data) {
    return set_models_dir(path, data.path, ModelSide::Image);
}

core::Result<core::Json> list_llama_models(platform::DataFolder data) {
    auto folder = models_dir(data.path, ModelSide::Llm);
    if (!folder) return std::unexpected(folder.error());
    return list_models(*folder, ModelSide::Llm);
}

core::Result<core::Json> list_sd_models(platform::DataFolder data) {
    auto folder = models_dir(data.path, ModelSide::Image);
    if (!folder) return std::unexpected(folder.error());
    return list_models(*folder, ModelSide::Image);
}

core::Result<void> delete_llama_model(std::string filename, platform::DataFolder data) {
    return delete_model(filename, data.path, ModelSide::Llm);
}

core::Result<void> delete_sd_model(std::string filename, platform::DataFolder data) {
    return delete_model(filename, data.path, ModelSide::Image);
}

// The hub address is read from the environment on each call. "vision" is true throughout because
// each row of the table names a projector.
core::Json get_llama_catalog() {
    const std::string base = model_hub::HubSettings::from_environment().base_url;
    core::Json list = core::Json::array();
    for (const LlamaRow& row : kLlamaCatalog) {
        core::Json entry = core::Json::object();
        entry["name"] = row.name;
        entry["size"] = row.size;
        entry["repo"] = row.repo;
        entry["file"] = row.file;
        entry["url"] = model_hub::hub_file_url(base, row.repo, row.file, true);
        entry["vision"] = true;
        entry["mmproj"] = row.mmproj;
        entry["mmproj_url"] = model_hub::hub_file_url(base, row.repo, row.mmproj, true);
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace handlers::local_servers
