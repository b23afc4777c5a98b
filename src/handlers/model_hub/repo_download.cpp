// Repository downloads (see repo_download.h).
#include "handlers/model_hub/repo_download.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/text.h"
#include "handlers/model_hub/hub_addresses.h"
#include "handlers/model_hub/payload.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace fs = std::filesystem;

namespace handlers::model_hub {

namespace {

// This goes into the payload's `event` field. The name the event is sent under is the run's own,
// made from the download id.
constexpr std::string_view kEvent = "model_download";
constexpr std::string_view kCancelled = "Download cancelled by user";

// The cancel flags by model name, with the runs in flight and their tokens.
class CancelFlags {
public:
    // A run begins: the flag is lowered and the run's token listed under the id answered.
    unsigned begin(const std::string& name, const core::CancelToken& token) {
        // Lowering the flag here means a cancel made before this run does not stop it.
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[name];
        entry.cancelled = false;
        entry.runs.emplace_back(++last_id_, token);
        return last_id_;
    }
    // Several runs may share a name, so a run is removed by id and the others stay listed. The
    // entry itself remains, and with it a raised flag, until the next begin.
    void end(const std::string& name, unsigned id) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_[name].runs, [&](const auto& run) { return run.first == id; });
    }
    bool cancelled(const std::string& name) {
        std::lock_guard lock(mutex_);
        return entries_[name].cancelled;
    }
    // Raises the flag and cancels the runs' exchanges; answers whether a run was in flight.
    bool cancel(const std::string& name) {
        // Flag and tokens are handled under one lock, so no run can be listed between the two
        // steps. The tokens break off a transfer in progress; the flag is what run_download looks
        // at between files.
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[name];
        entry.cancelled = true;
        for (const auto& run : entry.runs) run.second.cancel();
        return !entry.runs.empty();
    }

private:
    struct Entry {
        bool cancelled = false;
        std::vector<std::pair<unsigned, core::CancelToken>> runs;
    };
    std::mutex mutex_;
    unsigned last_id_ = 0;
    std::map<std::string, Entry> entries_;
};

// One instance shared by the download and the cancel command, which is how a cancel finds the
// runs.
CancelFlags& cancel_flags() {
    static CancelFlags flags;
    return flags;
}

std::string one_decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// HTTP/2 replies carry no reason phrase, so the text is "404 Not Found" or just "404".
std::string status_text(const net::ResponseHead& head) {
    return head.reason.empty() ? std::to_string(head.status) : std::to_string(head.status) + " " + head.reason;
}

// A folder beside `model_dir` that no other run uses.
fs::path sibling_folder(const fs::path& model_dir, std::string_view what) {
    static std::atomic<unsigned> counter{0};
    // The process id separates programs and the counter separates calls: ".phi.download-4321-1".
    // Being in the same parent folder lets the finished folder be moved by a rename, which cannot
    // cross file systems.
    return model_dir.parent_path() / ("." + model_dir.filename().string() + "." + std::string(what) + "-" +
                                      std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

net::Request hub_request(const std::string& url, const std::string& token, const HubSettings& settings,
                         const core::CancelToken& cancel) {
    net::Request request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token}};
    request.follow_redirects = true;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.low_speed_time = settings.stall_limit;
    request.cancel = cancel;
    return request;
}

// Listed paths come from the site and are joined to the staging folder, where an absolute path
// would replace that folder and ".." would climb out of it. Whole components are compared, so
// "v1..2/model.bin" passes and "a/../../x" does not.
bool safe_relative(const std::string& path) {
    const fs::path as_path(path);
    if (path.empty() || as_path.is_absolute() || path.find('\\') != std::string::npos) return false;
    for (const auto& part : as_path) {
        if (part == "..") return false;
    }
    return true;
}

// The files listed for `repo`, or the error text.
// The listing is not cut short by a cancel: the flag is looked at before the first file.
core::Result<std::vector<std::string>> list_repository(const std::string& repo, const std::string& token,
                                                       const HubSettings& settings) {
    const std::string url = hub_listing_url(settings.base_url, repo);
    std::cout << "URL: " << url << "\n";
    auto reply = net::send(hub_request(url, token, settings, core::CancelToken()));
    // No reply at all is reported with the transport's cause; a reply with an error status is
    // handled below with its status text.
    if (!reply) return std::unexpected("Failed to get repository files: " + reply.error().cause);
    if (!reply->success()) {
        std::cout << "Failed to get repository files. Status: " << reply->status() << ", Body: " << net::body_text(*reply)
                  << "\n";
        return std::unexpected("Failed to get repository files: " + status_text(reply->head));
    }
    auto listing = core::parse_json(reply->body);
    if (!listing) return std::unexpected("Failed to parse repository files: " + listing.error());
    if (!listing->is_array()) return std::unexpected("Failed to parse repository files: expected an array");
    std::vector<std::string> paths;
    for (const core::Json& entry : *listing) {
        // One malformed entry fails the whole listing, so a model is not fetched from a list known
        // to be incomplete.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
            return std::unexpected("Failed to parse repository files: missing field `path`");
        }
        paths.push_back(entry["path"].get<std::string>());
    }
    return paths;
}

// What one download needs, passed along unchanged. `event` is already sanitized, and `cancel` is
// the token listed in the cancel flags, so the requests must be made with it to be stoppable.
struct Run {
    platform::AppHandle app;
    std::string name;
    std::string repo;
    std::string token;
    std::string event;
    HubSettings settings;
    core::CancelToken cancel;
};

// Fetches file `index` (1-based) of `count` into `folder`.
core::Result<void> fetch_file(const Run& run, const fs::path& folder, const std::string& path, std::size_t index,
                              std::size_t count) {
    const fs::path target = folder / path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create directory: " + ec.message());
    // Starting below zero makes the first progress call report at once: from -1 to 0 is already
    // more than half a point.
    double last_percent = -1.0;
    auto last_report = std::chrono::steady_clock::now();
    net::DownloadOptions options;
    options.destination = target;
    options.remove_part_on_failure = true;
    // Returning false asks the download to stop. The lambda holds references to locals of this
    // function, so it must not be used after net::download returns.
    options.on_progress = [&](std::uint64_t downloaded, std::uint64_t total) {
        if (cancel_flags().cancelled(run.name)) return false;
        // Without a known total the percentage stays at 0, and the half-second rule below is then
        // what keeps messages coming.
        const double percent = total > 0 ? static_cast<double>(downloaded) / static_cast<double>(total) * 100.0 : 0.0;
        const auto now = std::chrono::steady_clock::now();
        // Limits the events: a 200 MB file reports about once per megabyte, or after 500 ms when
        // it is slower than that.
        if (std::abs(percent - last_percent) >= 0.5 || now - last_report >= std::chrono::milliseconds(500)) {
            emit_payload(run.app, run.event,
                         {"Downloading " + path + " (" + std::to_string(index) + "/" + std::to_string(count) + ") - " +
                              one_decimal(percent) + "%",
                          "DOWNLOADING", std::string(kEvent)});
            last_percent = percent;
            last_report = now;
        }
        return true;
    };
    auto fetched = net::download(
        hub_request(hub_file_url(run.settings.base_url, run.repo, path), run.token, run.settings, run.cancel), options);
    if (fetched) return {};
    const net::Failure& failure = fetched.error();
    switch (failure.kind) {
        // The same text as the flag checks in run_download give, so the caller sees one message
        // however the cancel was noticed.
        case net::FailureKind::cancelled: return std::unexpected(std::string(kCancelled));
        case net::FailureKind::body: return std::unexpected("Failed to download chunk: " + failure.cause);
        case net::FailureKind::file: return std::unexpected("Failed to write chunk: " + failure.cause);
        default: return std::unexpected("Failed to download: " + failure.cause);
    }
}

// Puts the finished folder in the model's place; an earlier copy goes only once the new one is in.
core::Result<void> move_into_place(const fs::path& staging, const fs::path& model_dir) {
    std::error_code ec;
    fs::path old;
    // symlink_status does not follow links, so a link whose target is gone still counts as present
    // and is moved aside.
    if (fs::exists(fs::symlink_status(model_dir, ec))) {
        old = sibling_folder(model_dir, "old");
        fs::rename(model_dir, old, ec);
        if (ec) return std::unexpected("Failed to move the model into place: " + ec.message());
    }
    fs::rename(staging, model_dir, ec);
    if (ec) {
        // The way back has its own error code, so that `ec` still holds the cause of the failed
        // move for the message.
        std::error_code back;
        if (!old.empty()) fs::rename(old, model_dir, back);
        return std::unexpected("Failed to move the model into place: " + ec.message());
    }
    // A failure to delete the earlier copy is not reported, since the new model is already in
    // place.
    if (!old.empty()) fs::remove_all(old, ec);
    return {};
}

core::Result<void> run_download(const Run& run) {
    // Sent before the checks, so listeners see a start even when the name is then refused. Its
    // shape, {"Downloading": {"progress": 0.0}}, differs from the payload used for later messages.
    run.app.shell().emit(run.event, core::Json{{"Downloading", {{"progress", 0.0}}}});
    if (!is_plain_folder_name(run.name)) return std::unexpected("Invalid model name");
    auto data_dir = run.app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data dir");
    const fs::path model_dir = *data_dir / "user" / "resources" / "model" / run.name;

    // Listing and filtering come before any folder is made, so a bad repository or an empty
    // selection leaves the disk as it was.
    auto listed = list_repository(run.repo, run.token, run.settings);
    if (!listed) return std::unexpected(listed.error());
    const std::vector<std::string> files = kept_repository_files(*listed);
    if (files.empty()) return std::unexpected("No files found in repository");

    std::error_code ec;
    fs::create_directories(model_dir.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create directory: " + ec.message());
    const fs::path staging = sibling_folder(model_dir, "download");
    fs::create_directory(staging, ec);
    if (ec) return std::unexpected("Failed to create directory: " + ec.message());
    // From here on each failing exit has to call this, or the partial files stay beside the model.
    // Its own error code keeps a failed clean-up from replacing the result.
    const auto drop_staging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        // Also catches a cancel made while the listing was being fetched.
        if (cancel_flags().cancelled(run.name)) {
            drop_staging();
            emit_payload(run.app, run.event, {"Download cancelled", "CANCELLED", std::string(kEvent)});
            return std::unexpected(std::string(kCancelled));
        }
        if (auto fetched = fetch_file(run, staging, files[i], i + 1, files.size()); !fetched) {
            drop_staging();
            return fetched;
        }
        // Progress by number of files, not bytes: four files give 25, 50, 75 and 100, whatever
        // their sizes.
        run.app.shell().emit(run.event + "_progress",
                             core::Json(static_cast<double>(i + 1) / static_cast<double>(files.size()) * 100.0));
    }
    // Catches a cancel that came as the last file finished. It is the last look at the flag; after
    // it the move into place goes ahead.
    if (cancel_flags().cancelled(run.name)) {
        drop_staging();
        return std::unexpected(std::string(kCancelled));
    }
    if (auto moved = move_into_place(staging, model_dir); !moved) {
        drop_staging();
        return moved;
    }
    emit_payload(run.app, run.event, {"Download completed", "COMPLETED", std::string(kEvent)});
    return {};
}

}  // namespace

// Keeps the listing's order. The lower-case copy is used for the suffix test alone; the path is
// kept as spelled, because it goes into the address. "Model.SafeTensors" is kept, "README.md" is
// not.
std::vector<std::string> kept_repository_files(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        const std::string lower = core::ascii_lower(path);
        const bool wanted = lower.ends_with(".safetensors") || lower.ends_with(".json") || lower.ends_with(".model") ||
                            lower.ends_with(".bin");
        if (wanted && safe_relative(path)) kept.push_back(path);
    }
    return kept;
}

bool is_plain_folder_name(std::string_view name) {
    // With no separators and neither dot name, joining it to a folder gives a direct child. A NUL
    // is refused because system calls would end the name there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

core::Result<void> download_hf_model(std::string modelName, std::string repoId, std::string token,
                                     std::string downloadId, platform::AppHandle app) {
    Run run{app, modelName, repoId, token, sanitize_event_name(downloadId), HubSettings::from_environment(),
            core::CancelToken()};
    // The run is listed before any work starts, so a cancel during the listing request is noticed.
    // The result is held in a variable so that end() runs on failure as well as on success.
    const unsigned id = cancel_flags().begin(run.name, run.cancel);
    auto result = run_download(run);
    cancel_flags().end(run.name, id);
    return result;
}

core::Result<void> cancel_hf_download(std::string modelName, std::string /*downloadId*/, platform::AppHandle app) {
    // The flag is raised before the name is checked, so a run in flight is stopped even if this
    // call then returns an error.
    const bool running = cancel_flags().cancel(modelName);
    if (!is_plain_folder_name(modelName)) return std::unexpected("Invalid model name");
    auto data_dir = app.data_dir();
    if (!data_dir) return std::unexpected("Failed to get app data dir");
    // With a run in flight nothing is deleted here: that run removes its own staging folder, and
    // an earlier copy of the model stays. Without one, the call goes on to delete the installed
    // model.
    if (running) return {};
    const fs::path model_dir = *data_dir / "user" / "resources" / "model" / modelName;
    std::error_code ec;
    // A model that is not there counts as success, so repeating the call does no harm.
    if (!fs::exists(fs::symlink_status(model_dir, ec))) return {};
    fs::remove_all(model_dir, ec);
    if (ec) return std::unexpected("Failed to delete model directory: " + ec.message());
    return {};
}

}  // namespace handlers::model_hub
