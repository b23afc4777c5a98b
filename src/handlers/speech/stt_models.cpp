#include "handlers/speech/stt_models.h"

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>

#include <unistd.h>

#include "core/private_files.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "db/settings_file.h"
#include "handlers/local_servers/model_downloads.h"
#include "handlers/local_servers/server_process.h"
#include "handlers/model_hub/hub_addresses.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

constexpr const char* kNoDataFolder = "Failed to get app data directory";
constexpr const char* kInvalidName = "invalid model filename";
constexpr const char* kProgressEvent = "parakeet_download_progress";
constexpr const char* kCatalogRepository = "dozezaviv/parakeet-cpp-gguf";

// The downloads in flight, by file name.
struct DownloadsInFlight {
    std::mutex mutex;
    std::set<std::string> names;

    bool add(const std::string& name) {
        std::lock_guard lock(mutex);
        return names.insert(name).second;
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex);
        names.erase(name);
    }
};

DownloadsInFlight& downloads_in_flight() {
    static DownloadsInFlight downloads;
    return downloads;
}

// The stored text read as a settings record: an object with all four keys of their types.
bool is_valid_record(const core::Json& record) {
    if (!record.is_object()) return false;
    const auto model = record.find("model_path");
    const auto language = record.find("language");
    const auto threshold = record.find("vad_threshold");
    const auto silence = record.find("silence_ms");
    if (model == record.end() || !model->is_string()) return false;
    if (language == record.end() || !language->is_string()) return false;
    if (threshold == record.end() || !threshold->is_number()) return false;
    if (silence == record.end() || !silence->is_number_unsigned()) return false;
    return silence->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::string default_stt_config() {
    core::Json record = core::Json::object();
    record["model_path"] = "";
    record["language"] = "en";
    record["vad_threshold"] = 0.5F;
    record["silence_ms"] = 800U;
    return record.dump();
}

core::Result<std::string> get_stt_config(platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail(kNoDataFolder);
    auto stored = db::read_setting(*data_dir, db::SettingGroup::SpeechToText, local_servers::settings_owner_key(app));
    if (!stored) return core::fail(stored.error());
    return stored->value_or(default_stt_config());
}

core::Result<void> save_stt_config(std::string config, platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail(kNoDataFolder);
    return db::write_setting(*data_dir, db::SettingGroup::SpeechToText, local_servers::settings_owner_key(app), config);
}

core::Result<fs::path> parakeet_models_dir(const platform::AppHandle& app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail(kNoDataFolder);
    const fs::path folder = *data_dir / "parakeet";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail(error.message());
    return folder;
}

core::Result<std::string> get_parakeet_models_dir(platform::AppHandle app) {
    auto folder = parakeet_models_dir(app);
    if (!folder) return core::fail(folder.error());
    return folder->string();
}

core::Result<core::Json> list_parakeet_models(platform::AppHandle app) {
    auto folder = parakeet_models_dir(app);
    if (!folder) return core::fail(folder.error());
    core::Json models = core::Json::array();
    std::error_code error;
    fs::directory_iterator entries(*folder, error);
    if (error) return models;
    for (const fs::directory_entry& entry : entries) {
        if (entry.path().extension() != ".gguf") continue;
        std::error_code size_error;
        const std::uintmax_t size = entry.file_size(size_error);
        core::Json model = core::Json::object();
        model["name"] = core::lossy_utf8(entry.path().filename().string());
        model["path"] = core::lossy_utf8(entry.path().string());
        model["size"] = size_error ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
        models.push_back(std::move(model));
    }
    return models;
}

core::Result<void> delete_parakeet_model(std::string filename, platform::AppHandle app) {
    auto folder = parakeet_models_dir(app);
    if (!folder) return core::fail(folder.error());
    // A plain name only: a separator, or a name that is the folder itself or its parent, never
    // reaches a file of the folder.
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos) {
        return core::fail(kInvalidName);
    }
    // unlink removes a link itself and refuses a folder.
    if (::unlink((*folder / filename).c_str()) != 0 && errno != ENOENT) return core::fail(core::errno_text(errno));
    return {};
}

core::Json get_parakeet_catalog() {
    struct Row {
        const char* name;
        const char* size;
        const char* file;
        bool streaming;
        bool recommended;
    };
    static constexpr Row kRows[] = {
        {"Parakeet TDT-CTC 110M", "0.27 GB", "tdt_ctc-110m-f16.gguf", false, true},
        {"Parakeet Realtime EOU 120M", "0.27 GB", "realtime_eou_120m-v1-f16.gguf", true, false},
        {"Parakeet CTC 0.6B", "0.7 GB", "ctc-0.6b-q8_0.gguf", false, false},
        {"Parakeet TDT-CTC 1.1B", "0.8 GB", "tdt_ctc-1.1b-q4_k.gguf", false, false},
    };
    const std::string base = model_hub::HubSettings::from_environment().base_url;
    core::Json catalog = core::Json::array();
    for (const Row& row : kRows) {
        core::Json entry = core::Json::object();
        entry["name"] = row.name;
        entry["size"] = row.size;
        entry["file"] = row.file;
        entry["url"] = model_hub::hub_file_url(base, kCatalogRepository, row.file, true);
        entry["streaming"] = row.streaming;
        entry["recommended"] = row.recommended;
        catalog.push_back(std::move(entry));
    }
    return catalog;
}

core::Result<std::string> download_parakeet_model(std::string url, std::string filename, platform::AppHandle app) {
    if (!filename.ends_with(".gguf") || filename.find('/') != std::string::npos ||
        filename.find('\\') != std::string::npos) {
        return core::fail(kInvalidName);
    }
    auto folder = parakeet_models_dir(app);
    if (!folder) return core::fail(folder.error());
    const fs::path target = *folder / filename;
    std::error_code error;
    if (fs::exists(target, error)) {
        app.shell().emit(kProgressEvent, local_servers::llm_record(filename, 1, 1, true, std::nullopt, target.string()));
        return target.string();
    }
    if (!downloads_in_flight().add(filename)) return core::fail("model is already downloading");
    app.runtime().spawn_detached([=]() {
        const auto send = [&](const core::Json& record) { app.shell().emit(kProgressEvent, record); };
        auto fetched = local_servers::fetch_file(
            url, target, local_servers::gguf_part(target), core::CancelToken(),
            local_servers::every_step([&](std::uint64_t downloaded, std::uint64_t total) {
                send(local_servers::llm_record(filename, downloaded, total, false, std::nullopt, std::nullopt));
            }),
            "", "HTTP ");
        if (fetched) {
            send(local_servers::llm_record(filename, 1, 1, true, std::nullopt, target.string()));
        } else {
            send(local_servers::llm_record(filename, 0, 0, true, fetched.error().text, std::nullopt));
        }
        downloads_in_flight().remove(filename);
    });
    return target.string();
}

std::optional<std::string> resolve_stt_model_path(const platform::AppHandle& app) {
    auto text = get_stt_config(app);
    if (!text) return std::nullopt;
    auto record = core::parse_json(*text);
    if (!record || !is_valid_record(*record)) return std::nullopt;
    const std::string chosen(core::trim_white_space((*record)["model_path"].get<std::string>()));
    if (chosen.empty()) return std::nullopt;
    std::error_code error;
    if (fs::exists(chosen, error)) return chosen;
    const fs::path name = fs::path(chosen).filename();
    if (name.empty()) return std::nullopt;
    auto folder = parakeet_models_dir(app);
    if (!folder) return std::nullopt;
    if (fs::exists(*folder / name, error)) return (*folder / name).string();
    return std::nullopt;
}

}  // namespace handlers::speech
