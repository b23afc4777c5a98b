// Imported 3D models in the shared model folder: single files, and glTF models with their files.
#include "handlers/import/model_placement.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/zip_unpack.h"
#include "handlers/container/asset_refs.h"
#include "handlers/import/shared_copies.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModelsKey = "user/models/";

core::Result<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return core::fail("cannot open");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The relative files a glTF model names (buffers, textures), as paths below the model's folder:
// URIs that are data, carry a scheme, are absolute or climb with ".." are left out.
std::vector<fs::path> gltf_companions(const fs::path& gltf) {
    std::vector<fs::path> companions;
    auto text = read_text(gltf);
    if (!text) return companions;
    auto document = core::parse_json(*text);
    if (!document) return companions;
    for (std::string uri : container::collect_gltf_uris(*document)) {
        if (uri.find(':') != std::string::npos) continue;
        if (auto decoded = core::percent_decode(uri); decoded && core::is_valid_utf8(*decoded)) uri = *decoded;
        if (auto relative = core::checked_entry_path(uri); relative && !relative->empty()) {
            companions.push_back(*relative);
        }
    }
    return companions;
}

// Whether a file may go to `target`: nothing is there, or the same bytes are.
bool free_or_same(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(target, ec)) || same_content(source, target);
}

// A glTF model and the files it names, placed together so that its relative URIs find them: at
// `model_name` when every one of them is free there (or already holds the same bytes), else in
// the first free folder "<stem>_<n>/" beside it. Answers the model's path below `user/models/`.
core::Result<std::string> place_gltf_group(const fs::path& source, const fs::path& models, const std::string& model_name) {
    const std::vector<fs::path> companions = gltf_companions(source);
    const auto fits = [&](const fs::path& name) {
        if (!free_or_same(source, models / name)) return false;
        for (const fs::path& relative : companions) {
            const fs::path companion = source.parent_path() / relative;
            std::error_code ec;
            if (fs::is_regular_file(fs::symlink_status(companion, ec)) &&
                !free_or_same(companion, models / name.parent_path() / relative)) {
                return false;
            }
        }
        return true;
    };
    const fs::path wanted(model_name);
    fs::path chosen = wanted;
    for (int n = 1; !fits(chosen); ++n) {
        if (n > 10000) return core::fail("no free folder for " + model_name);
        chosen = wanted.parent_path() / (wanted.stem().string() + "_" + std::to_string(n)) / wanted.filename();
    }
    auto placed = place_shared_copy(source, models, chosen.generic_string());
    if (!placed) return core::fail(placed.error());
    for (const fs::path& relative : companions) {
        const fs::path companion = source.parent_path() / relative;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(companion, ec))) continue;
        const std::string name = (fs::path(placed->name).parent_path() / relative).generic_string();
        auto copied = place_shared_copy(companion, models, name);
        if (!copied) {
            core::print_line("⚠️ Failed to copy model file " + companion.string() + ": " + copied.error());
        } else if (copied->name != name) {
            core::print_line("⚠️ user/models/" + name + " changed meanwhile; the imported copy is user/models/" + copied->name);
        } else {
            core::print_line("Copied model file: " + companion.string() + " -> user/models/" + name);
        }
    }
    return placed->name;
}

}  // namespace

core::Result<std::string> place_model(const fs::path& source, const fs::path& data_dir, const std::string& model_name,
                                      RenameMap& renames) {
    const fs::path models = data_dir / "user" / "models";
    core::Result<std::string> placed_name = core::fail("");
    if (source.extension() == ".gltf") {
        placed_name = place_gltf_group(source, models, model_name);
    } else if (auto placed = place_shared_copy(source, models, model_name)) {
        placed_name = placed->name;
    } else {
        placed_name = core::fail(placed.error());
    }
    if (!placed_name) return core::fail(placed_name.error());
    const std::string key = std::string(kModelsKey) + *placed_name;
    renames.try_emplace(std::string(kModelsKey) + model_name, key);
    return key;
}

}  // namespace handlers::import
