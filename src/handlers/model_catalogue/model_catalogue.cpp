// The local model catalogue (see model_catalogue.h).
#include "handlers/model_catalogue/model_catalogue.h"

#include <iostream>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/rows_assets.h"
#include "db/timestamp.h"
#include "handlers/model_hub/repo_download.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

namespace handlers::model_catalogue {

namespace {

// Weights files (names holding "safetensors") smaller than this are incomplete.
constexpr std::uintmax_t kMinWeightsBytes = 1'000'000;

// One catalogue entry held as plain pointers to literals, so the table can be constexpr. `name` is
// the field get_llm_models compares with the stored rows; `id` and `url` play no part in that.
struct BuiltIn {
    const char* id;
    const char* created_at;  // nullptr: the current local time
    const char* url;
    const char* name;
    const char* description;
    const char* path;
};

// Listed in this order after the stored rows. An entry without a date gets the time of the
// request, so its created_at changes from call to call.
constexpr BuiltIn kBuiltIns[] = {
    {"1", "2023-04-12T00:00:00", "bartowski/Llama-3.2-1B-Instruct-GGUF", "Meta-Llama-3.2-1B-Instruct",
     "Meta-Llama-3.2-1B-Instruct", "MetaLlama-3.2-1B-Instruct"},
    {"2", "2023-04-12T00:00:00", "bartowski/Llama-3.2-3B-Instruct-GGUF", "Meta-Llama-3.2-3B-Instruct",
     "Meta-Llama-3.2-3B-Instruct", "MetaLlama-3.2-3B-Instruct"},
    {"qwen2-1.5b", nullptr, "Qwen/Qwen2-1.5B", "Qwen2 1.5B", "Qwen's efficient 1.5B parameter model", "Qwen2-1.5B"},
    {"qwen2-vl-2b", nullptr, "Qwen/Qwen2-VL-2B-Instruct", "Qwen2 VL 2B", "Qwen's vision-language model",
     "Qwen2-VL-2B-Instruct"},
    {"minicpm-v", nullptr, "openbmb/MiniCPM-o-2_6", "MiniCPM Vision", "Efficient vision-language model",
     "MiniCPM-Vision"},
    {"smolvlm", nullptr, "HuggingFaceTB/SmolVLM-Instruct", "SmolVLM Instruct", "Lightweight vision-language model",
     "SmolVLM-Instruct"},
    {"deepseek-r1-8b", nullptr, "deepseek-ai/DeepSeek-R1-Distill-Llama-8B", "DeepSeek R1 8B",
     "Efficient distilled language model for general tasks", "DeepSeek-R1-8B"},
};

// The files a kind of model needs. `marker` is looked for anywhere in the model name, with case
// respected.
struct Family {
    const char* marker;
    const char* log_line;
    std::vector<const char*> files;
};

// Built on first use and kept for the life of the program, so pointers to its elements stay valid.
// The order matters when a name holds two markers, since the first match wins.
const std::vector<Family>& families() {
    static const std::vector<Family> table{
        {"deepseek-r1-llama", "Checking DeepSeek R1 Llama 8B model files",
         {"model.safetensors", "config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"}},
        {"gemma-2b", "Checking Gemma-2B model files",
         {"model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors", "config.json", "tokenizer.json",
          "tokenizer_config.json"}},
        {"Phi-3.5", "Checking Phi-3.5 model files",
         {"model.safetensors", "config.json", "tokenizer.json", "tokenizer_config.json"}},
    };
    return table;
}

// Gives stored and built-in models the same keys. `id` and `path` come in as JSON because a stored
// row may lack them and then carries null, while the other values are text in both cases.
core::Json entry(const core::Json& id, const std::string& created_at, const std::string& url, const std::string& name,
                 const std::string& description, const core::Json& path) {
    core::Json out = core::Json::object();
    out["id"] = id;
    out["created_at"] = created_at;
    out["model_url"] = url;
    out["model_name"] = name;
    out["model_description"] = description;
    out["path"] = path;
    return out;
}

// An empty set of rows gives an empty array, not null.
core::Json rows_json(const std::vector<db::ModelFile>& rows) {
    core::Json out = core::Json::array();
    for (const db::ModelFile& row : rows) {
        core::Json json;
        db::to_json(json, row);
        out.push_back(std::move(json));
    }
    return out;
}

// Both branches are spelled as core::Json because the conditional operator needs a common type for
// the text and the null.
core::Json optional_text(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(nullptr); }

}  // namespace

// Stored rows go first and their names are collected on the way, so that the second loop can leave
// out the built-ins they replace. A failed load returns the error alone, without the built-ins.
core::Result<core::Json> get_llm_models(db::PooledConnection conn) {
    auto rows = db::load_models(*conn);
    if (!rows) return std::unexpected("Error loading models from database: " + rows.error());
    core::Json out = core::Json::array();
    std::set<std::string> names;
    for (const db::ModelFile& row : *rows) {
        // A row without a name is listed with an empty one. The name also serves as the
        // description in the entry below.
        const std::string name = row.name.value_or("");
        names.insert(name);
        out.push_back(entry(optional_text(row.id),
                            row.inserted_at ? db::to_store_text(*row.inserted_at) : std::string("Unknown"),
                            row.url.value_or(""), name, name, optional_text(row.path)));
    }
    // Taken once, so the undated built-ins of one answer share the same time.
    const std::string now = db::to_store_text(db::local_now());
    for (const BuiltIn& built_in : kBuiltIns) {
        // The comparison is exact: a row named "Qwen2 1.5B" hides that built-in, while "qwen2
        // 1.5b" leaves both in the list.
        if (names.contains(built_in.name)) continue;
        out.push_back(entry(built_in.id, built_in.created_at ? built_in.created_at : now, built_in.url, built_in.name,
                            built_in.description, built_in.path));
    }
    return out;
}

core::Json get_image_models() {
    core::Json out = core::Json::array();
    // The braced list needs one common element type. The literals decay to const char* in every
    // tuple; a std::string in one of them would stop this from compiling.
    for (const auto& [id, version, name] :
         {std::tuple{"1", "XL", "stabilityai/stable-diffusion-xl-base-1.0"},
          std::tuple{"2", "V1_5", "runwayml/stable-diffusion-v1-5"}, std::tuple{"2", "Turbo", "stabilityai/sdxl-turbo"}}) {
        core::Json model = core::Json::object();
        model["id"] = id;
        model["created_at"] = "2021-09-01T00:00:00";
        model["model_vers"] = version;
        model["model_name"] = name;
        model["is_active"] = true;
        out.push_back(std::move(model));
    }
    return out;
}

core::Result<core::Json> list_models(std::optional<std::string> url, std::optional<std::string> name,
                                     std::optional<std::string> path, std::optional<std::string> extension,
                                     db::PooledConnection conn) {
    // The filter is filled by position and the four values share one type, so two swapped
    // arguments would still compile and filter on the wrong column.
    auto rows = db::list_models(*conn, db::ModelFilter{url, name, path, extension});
    if (!rows) return std::unexpected("Error loading models");
    return rows_json(*rows);
}

core::Result<core::Json> get_downloaded_models(db::PooledConnection conn) {
    auto rows = db::load_models(*conn);
    // The database's own cause is dropped here, unlike in get_llm_models.
    if (!rows) return std::unexpected("Error loading models");
    return rows_json(*rows);
}

// A folder passes in one of two ways: by its family's file list when the name holds a marker, or
// by having at least one entry. "gemma-2b-it" takes the first way, "Qwen2-1.5B" the second.
bool model_folder_complete(const fs::path& folder, const std::string& model_name) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        std::cout << "Model directory does not exist\n";
        return false;
    }
    const Family* family = nullptr;
    for (const Family& candidate : families()) {
        if (model_name.find(candidate.marker) != std::string::npos) {
            family = &candidate;
            break;
        }
    }
    if (!family) {
        std::cout << "Checking generic model directory\n";
        std::size_t count = 0;
        // Entries are counted without going into subfolders, which count as one each. An error
        // during the walk ends it and leaves `ec` set, so a partly read folder is refused whatever
        // the count. A plain file at this path fails the same way.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
        if (ec || count == 0) {
            std::cout << "Directory is empty or unreadable\n";
            return false;
        }
        std::cout << "Directory contains " << count << " files\n";
        return true;
    }
    std::cout << family->log_line << "\n";
    bool complete = true;
    std::vector<std::string> missing;
    // The loop goes on after a missing file so that the trace can name all of them at once.
    for (const char* file : family->files) {
        const fs::path path = folder / file;
        std::error_code status_ec;
        const bool present = fs::is_regular_file(path, status_ec) || fs::exists(path, status_ec);
        std::cout << "Checking file " << path.string() << ": " << (present ? "true" : "false") << "\n";
        if (!present) {
            complete = false;
            missing.emplace_back(file);
            continue;
        }
        std::error_code size_ec;
        const std::uintmax_t size = fs::file_size(path, size_ec);
        // A size that cannot be read does not count against the file; its presence is enough.
        if (size_ec) continue;
        std::cout << "File size: " << size << " bytes\n";
        // Only weights have a lower bound, since the JSON files are normally small. A weights file
        // of 999,999 bytes is listed as too small, one of 1,000,000 passes.
        if (std::string_view(file).find("safetensors") != std::string_view::npos && size < kMinWeightsBytes) {
            std::cout << "Warning: Model file " << file << " is too small\n";
            complete = false;
            missing.push_back(std::string(file) + " (too small)");
        }
    }
    if (!missing.empty()) {
        std::cout << "Missing or incomplete files: [";
        for (std::size_t i = 0; i < missing.size(); ++i) std::cout << (i ? ", " : "") << '"' << missing[i] << '"';
        std::cout << "]\n";
    }
    std::cout << "All required files exist and size checks passed: " << (complete ? "true" : "false") << "\n";
    return complete;
}

core::Result<bool> is_model_downloaded(std::string modelName, platform::AppHandle app) {
    std::cout << "Checking if model is downloaded: " << modelName << "\n";
    // Checked before the name is joined to a path, so that the folder looked at is a direct child
    // of the model folder.
    if (!model_hub::is_plain_folder_name(modelName)) return std::unexpected("Invalid model name");
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to resolve app data directory");
    // The same place download_hf_model fills. That code renames a finished folder into it, so a
    // download still running does not show up here as a half-filled model.
    const fs::path folder = *data_dir / "user" / "resources" / "model" / modelName;
    std::cout << "Full model path: " << folder.string() << "\n";
    return model_folder_complete(folder, modelName);
}

}  // namespace handlers::model_catalogue
