/*
 * Finds the speech model on disk, loads it into the shared engine slot and downloads it in the
 * background. The choice of models folder comes first: the engine and voices folders are looked up
 * inside it, and readiness, loading and voice listing build on those. A download claims the shared
 * downloads list, runs as a detached task that reports through events, and empties the list when
 * it finishes or gives up. It writes to the default folder even while a custom one is chosen.
 * Changing the folder empties the engine slot and the voice cache, so the next ensure_tts_engine
 * loads from the new place.
 */
#include "handlers/speech/tts_models.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/private_files.h"
#include <nlohmann/json.hpp>
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "handlers/model_hub/hub_addresses.h"
#include "handlers/speech/tts_engine.h"
#include "handlers/speech/tts_state.h"
#include "net/http_client.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

constexpr const char* kNoDataFolder = "Failed to get app data directory";
constexpr const char* kProgressEvent = "tts_download_progress";
constexpr const char* kCatalogRepository = "dozezaviv/supertonic-3";
constexpr const char* kCudaFolder = "tts-cuda-1.24.2";
// These must all be present for the model to count as ready. The catalogue lists the same names
// under "onnx/", so a name added here becomes both required and offered for download.
constexpr const char* kEngineFiles[] = {"duration_predictor.onnx", "text_encoder.onnx", "vector_estimator.onnx",
                                        "vocoder.onnx",            "unicode_indexer.json", "tts.json"};

// The error-code overload makes a path that cannot be examined count as missing instead of
// throwing.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Builds one event payload. `done` marks the end of the whole download, not of one file, and
// `index` counts from zero across core items and voices together.
core::Json progress(const std::string& file, std::size_t index, std::size_t total_files, std::uint64_t downloaded,
                    std::uint64_t total, float percentage, bool done, std::optional<std::string> error) {
    core::Json record = core::Json::object();
    record["file"] = file;
    record["index"] = index;
    record["total_files"] = total_files;
    record["downloaded"] = downloaded;
    record["total"] = total;
    record["percentage"] = percentage;
    record["done"] = done;
    record["error"] = error ? core::Json(*error) : core::Json(nullptr);
    return record;
}

// A total of 0 gives 0 instead of a division by zero; 512 of 2048 gives 25. The division is done
// in double because a float cannot hold every byte count above 2^24 exactly.
float percent(std::uint64_t downloaded, std::uint64_t total) {
    return total == 0 ? 0.0F : static_cast<float>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0);
}

// An item stays inside the destination: relative, with no ".." component.
bool is_safe_item(const std::string& item) {
    const fs::path path(item);
    if (item.empty() || path.is_absolute()) return false;
    // Whole components are compared, so "a/../b" is refused while "a..b.json" passes.
    return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Releases the single download slot. download_tts_model refuses to start while the list has an
// entry, so every way out of the task must come through here.
void clear_tts_downloads() {
    std::lock_guard lock(tts_server_state().downloads_mutex);
    tts_server_state().downloads.clear();
}

// What ended one item early, and whether the task ends with it.
struct ItemFailure {
    std::string text;
    // Set when a file cannot be created: the whole download then ends, even if the item was only a
    // voice.
    bool ends_even_optional = false;
    // Set when the finished file could not be put in place; the download loop then deletes the
    // partial file. After other failures the loop leaves that file alone.
    bool remove_part = false;
};

// An empty result means success. Otherwise the client's failure kind is turned into the text for
// the event and the flags that tell the loop whether to go on.
std::optional<ItemFailure> fetch_item(const std::string& url, const fs::path& target, const fs::path& part,
                                      const std::function<void(std::uint64_t, std::uint64_t)>& on_piece) {
    const model_hub::HubSettings settings = model_hub::HubSettings::from_environment();
    net::Request request;
    request.url = url;
    request.follow_redirects = true;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.low_speed_time = settings.stall_limit;
    net::DownloadOptions options;
    options.destination = target;
    options.part_path = part;
    options.on_progress = [&](std::uint64_t downloaded, std::uint64_t total) {
        on_piece(downloaded, total);
        return true;
    };
    auto result = net::download(request, options);
    if (result) return std::nullopt;
    const net::Failure& failure = result.error();
    switch (failure.kind) {
        case net::FailureKind::status: return ItemFailure{"HTTP " + failure.cause};
        case net::FailureKind::body: return ItemFailure{"download interrupted"};
        case net::FailureKind::file:
            // File failures are told apart by how the client's text begins, so rewording those
            // messages in the client would change the flags chosen here.
            if (failure.cause.starts_with("Cannot create")) {
                // Keeps what follows the last ": ", so "Cannot create /m/a.part: Permission
                // denied" becomes "Permission denied"; a text without that separator is kept
                // whole.
                const std::size_t colon = failure.cause.rfind(": ");
                return ItemFailure{colon == std::string::npos ? failure.cause : failure.cause.substr(colon + 2), true};
            }
            if (failure.cause.starts_with("Cannot write")) return ItemFailure{"download interrupted"};
            // Flushing, closing or moving the finished file failed.
            return ItemFailure{failure.cause, false, true};
        default: return ItemFailure{failure.cause};
    }
}

// Fetches the items one after another and sends exactly one `done` event, whichever way it ends.
// Items whose target already exists are not fetched again, so a repeated download carries on with
// the missing files.
void run_tts_model_download(platform::AppHandle app, std::string base, std::vector<std::string> core_items,
                            std::vector<std::string> voices, fs::path destination) {
    const std::size_t total_files = core_items.size() + voices.size();
    const auto send = [&](const core::Json& record) { app.shell().emit(kProgressEvent, record); };
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The flag marks a required item. The order fixes the reported indexes: with 2 core items and
    // 3 voices, the core items are 0 and 1 and the voices 2 to 4.
    std::vector<std::pair<std::string, bool>> work;
    for (std::string& item : core_items) work.emplace_back(std::move(item), true);
    for (std::string& item : voices) work.emplace_back(std::move(item), false);
    for (std::size_t index = 0; index < work.size(); ++index) {
        const auto& [item, required] = work[index];
        const auto fail_final = [&](const std::string& text) {
            send(progress(item, index, total_files, 0, 0, 0.0F, true, text));
        };
        // The check must come before the join below, because joining an absolute path would
        // discard the destination folder. A refused voice is passed over without an event.
        if (!is_safe_item(item)) {
            if (required) {
                fail_final("invalid item: " + item);
                return clear_tts_downloads();
            }
            continue;
        }
        const fs::path target = destination / item;
        std::error_code ignored;
        // The error can be ignored: if the folder is missing, the fetch below fails and reports
        // it.
        fs::create_directories(target.parent_path(), ignored);
        if (path_exists(target)) {
            // The sizes are a nominal 1 of 1, as the file is not measured; `done` stays false
            // because the closing event is still to come.
            send(progress(item, index, total_files, 1, 1, 100.0F, false, std::nullopt));
            continue;
        }
        fs::path part = target;
        // The last extension is replaced, so "onnx/vocoder.onnx" is first written to
        // "onnx/vocoder.part" in the same folder.
        part.replace_extension(".part");
        // The latest byte counts, kept for the interrupted event below; they stay 0 if no piece
        // arrived.
        std::uint64_t last_downloaded = 0;
        std::uint64_t last_total = 0;
        auto failure = fetch_item(base + "/" + item + "?download=true", target, part,
                                  [&](std::uint64_t downloaded, std::uint64_t total) {
                                      last_downloaded = downloaded;
                                      last_total = total;
                                      send(progress(item, index, total_files, downloaded, total,
                                                    percent(downloaded, total), false, std::nullopt));
                                  });
        if (!failure) continue;
        // This comes before the test for optional items so that the partial file of a skipped
        // voice is removed as well.
        if (failure->remove_part) fs::remove(part, ignored);
        if (!required && !failure->ends_even_optional) continue;
        // The text doubles as a marker: an interrupted transfer reports the bytes that had
        // arrived, while other failures report zeros.
        if (failure->text == "download interrupted") {
            send(progress(item, index, total_files, last_downloaded, last_total, 0.0F, true, failure->text));
        } else {
            fail_final(failure->text);
        }
        return clear_tts_downloads();
    }
    // The success event has an empty file name and an index one past the last item. It is also
    // sent when voices were skipped along the way.
    send(progress("", total_files, total_files, 1, 1, 100.0F, true, std::nullopt));
    clear_tts_downloads();
}

core::Json models_dir_record(const fs::path& path, const fs::path& default_path) {
    core::Json record = core::Json::object();
    record["path"] = path.string();
    record["default_path"] = default_path.string();
    // The comparison works on the path text without touching the disk: "/d/x/../tts-models" equals
    // "/d/tts-models", but a symbolic link to the default folder counts as custom.
    record["is_custom"] = path.lexically_normal() != default_path.lexically_normal();
    record["model_ready"] = tts_model_ready(path);
    return record;
}

}  // namespace

// Creates the folder as a side effect, so merely asking for the path can make it; a folder that
// already exists is not an error.
core::Result<fs::path> default_tts_models_dir(const platform::AppHandle& app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail(kNoDataFolder);
    const fs::path folder = *data_dir / "tts-models";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return core::fail(error.message());
    return folder;
}

// The stored choice counts only while its folder exists. A missing or blank file, or a folder
// since removed, falls back to the default without an error and leaves the stored text as it is.
core::Result<fs::path> resolve_tts_models_dir(const platform::AppHandle& app) {
    if (auto data_dir = app.data_dir()) {
        if (auto text = core::read_whole_file(*data_dir / "tts_models_dir.txt")) {
            const std::string chosen(core::trim_white_space(*text));
            if (!chosen.empty() && path_exists(chosen)) return fs::path(chosen);
        }
    }
    return default_tts_models_dir(app);
}

// Accepts both layouts: files under "onnx", as the catalogue names them, or directly in the models
// folder. An "onnx" folder without tts.json is not chosen.
fs::path tts_engine_dir(const fs::path& models) {
    return path_exists(models / "onnx" / "tts.json") ? models / "onnx" : models;
}

// Tests presence only; a damaged file shows up when the engine is loaded.
bool tts_model_ready(const fs::path& models) {
    const fs::path folder = tts_engine_dir(models);
    return std::all_of(std::begin(kEngineFiles), std::end(kEngineFiles),
                       [&](const char* name) { return path_exists(folder / name); });
}

// The first folder that exists wins, even if it is empty. With neither, voices share the models
// folder with the engine's JSON files, which is why list_tts_voices leaves two names out.
fs::path resolve_tts_voices_dir(const fs::path& models) {
    for (const char* name : {"voice_styles", "voices"}) {
        if (path_exists(models / name)) return models / name;
    }
    return models;
}

core::Result<void> ensure_tts_engine(const platform::AppHandle& app) {
    auto models = resolve_tts_models_dir(app);
    if (!models) return core::fail(models.error());
    if (!tts_model_ready(*models)) {
        return core::fail("Supertonic model not found in " + models->string() +
                          ". Download it in Voice settings (or point the models dir at a cloned assets folder).");
    }
    // A loaded engine is kept whatever folder it came from, so a change of folder has to empty the
    // slot. The file check above still applies while an engine is loaded.
    if (tts_engine_slot().get()) return {};
    auto engine = load_tts_engine(tts_engine_dir(*models), false);
    if (!engine) return core::fail("failed to load TTS engine: " + engine.error());
    tts_engine_slot().set(std::move(*engine));
    return {};
}

core::Result<core::Json> get_tts_models_dir(platform::AppHandle app) {
    auto path = resolve_tts_models_dir(app);
    if (!path) return core::fail(path.error());
    auto default_path = default_tts_models_dir(app);
    if (!default_path) return core::fail(default_path.error());
    return models_dir_record(*path, *default_path);
}

// A path refused by the checks leaves the stored choice, the engine and the voices untouched. The
// answer is read back through the normal lookup, so it describes the folder now in effect.
core::Result<core::Json> set_tts_models_dir(std::optional<std::string> path, platform::AppHandle app) {
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail(kNoDataFolder);
    const fs::path file = *data_dir / "tts_models_dir.txt";
    const std::string chosen = path ? std::string(core::trim_white_space(*path)) : std::string();
    if (chosen.empty()) {
        std::error_code ignored;
        fs::remove(file, ignored);
    } else {
        // A relative path would depend on the working directory at the time it is read back.
        if (!chosen.starts_with("/")) return core::fail("Models folder must be an absolute path.");
        if (!path_exists(chosen)) return core::fail("Folder does not exist");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << chosen;
        // Closing before the test lets a failed flush be noticed too.
        out.close();
        if (!out) return core::fail(core::errno_text(errno));
    }
    tts_engine_slot().set(nullptr);
    tts_voice_cache().clear();
    return get_tts_models_dir(app);
}

core::Result<core::Json> list_tts_voices(platform::AppHandle app) {
    auto models = resolve_tts_models_dir(app);
    if (!models) return core::fail(models.error());
    std::vector<std::string> names;
    std::error_code error;
    // An unreadable folder gives an empty list, and an error partway ends the walk with the names
    // found so far.
    for (fs::directory_iterator it(resolve_tts_voices_dir(*models), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".json") continue;
        // A file name need not be valid UTF-8, and the JSON library by default throws when
        // serializing text that is not.
        std::string name = core::lossy_utf8(it->path().stem().string());
        if (name == "tts" || name == "unicode_indexer") continue;
        names.push_back(std::move(name));
    }
    // Directory order is unspecified. Sorting is by bytes, so "F10" comes before "F2".
    std::sort(names.begin(), names.end());
    return core::Json(names);
}

// The lists have the form download_tts_model takes: each entry is added to `base` for the address
// and to the models folder for the target.
core::Json get_tts_catalog() {
    core::Json catalog = core::Json::object();
    catalog["name"] = "Supertonic 3 (99M, 31 languages)";
    catalog["base"] = model_hub::HubSettings::from_environment().base_url + "/" + kCatalogRepository + "/resolve/main";
    core::Json core_items = core::Json::array();
    for (const char* file : kEngineFiles) core_items.push_back(std::string("onnx/") + file);
    catalog["core"] = std::move(core_items);
    core::Json voices = core::Json::array();
    // Gives F1 to F5, then M1 to M5, ten voices in all.
    for (const char kind : {'F', 'M'}) {
        for (int n = 1; n <= 5; ++n) voices.push_back(std::string("voice_styles/") + kind + std::to_string(n) + ".json");
    }
    catalog["voices"] = std::move(voices);
    return catalog;
}

core::Result<std::string> download_tts_model(std::string base, std::vector<std::string> core_items,
                                             std::vector<std::string> voices, platform::AppHandle app) {
    auto destination = default_tts_models_dir(app);
    if (!destination) return core::fail(destination.error());
    {
        // The test and the claim share one lock, so two simultaneous calls cannot both start a
        // download.
        std::lock_guard lock(tts_server_state().downloads_mutex);
        if (!tts_server_state().downloads.empty()) return core::fail("a TTS model download is already running");
        tts_server_state().downloads.push_back("supertonic");
    }
    // Everything is captured by value because this command returns without waiting for the task;
    // `mutable` lets the captured strings be moved on.
    app.runtime().spawn_detached([app, base = std::move(base), core_items = std::move(core_items),
                                  voices = std::move(voices), folder = *destination]() mutable {
        run_tts_model_download(app, std::move(base), std::move(core_items), std::move(voices), folder);
    });
    return destination->string();
}

core::Json tts_cuda_status(platform::AppHandle app) {
    bool installed = false;
    if (auto data_dir = app.data_dir()) {
        const fs::path folder = *data_dir / kCudaFolder;
        installed = path_exists(folder / "onnxruntime.dll") && path_exists(folder / "onnxruntime_providers_cuda.dll") &&
                    path_exists(folder / "onnxruntime_providers_shared.dll");
    }
    core::Json status = core::Json::object();
    status["nvidia_present"] = false;
    // Tells only whether the three library files are on disk; the other two values are fixed.
    status["installed"] = installed;
    status["supported"] = false;
    return status;
}

core::Result<void> download_tts_cuda_backend(std::optional<std::string> /*tag*/) {
    return core::fail("The CUDA backend is only available on Windows.");
}

// A missing folder is no error and the server is still stopped, but a failed removal returns
// before stopping it.
core::Result<void> remove_tts_cuda_backend(platform::AppHandle app) {
    if (auto data_dir = app.data_dir()) {
        const fs::path folder = *data_dir / kCudaFolder;
        if (path_exists(folder)) {
            std::error_code error;
            fs::remove_all(folder, error);
            if (error) return core::fail(error.message());
        }
    }
    stop_tts_server_body();
    return {};
}

}  // namespace handlers::speech
