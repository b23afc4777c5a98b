// Command bodies of 3D model files.
#include "handlers/image_tree/model_files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "db/rows_assets.h"
#include "db/store.h"
#include "handlers/image_tree/image_tree.h"
#include "platform/data_folder.h"
#include "platform/file_grants.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "net/url_text.h"

namespace handlers::image_tree {

namespace fs = std::filesystem;

namespace {

// Moves model files between callers, the network and the application's folders as plain bytes.
// Names from outside are cut to their last component before they become part of a stored path,
// both when saving and when downloading. A download is checked, written under user/models and then
// recorded through the image tree's insert_image_entry, in that order. Reading back takes a path
// rather than a name, so it first checks that the path belongs to the application's content or its
// resources.
constexpr std::string_view kLogTarget = "DozezaViv::model_files";
// A model larger than this is refused rather than held in memory.
constexpr std::size_t kMaxModelBytes = std::size_t{512} * 1024 * 1024;

// The last component of a caller's file name, when it is a usable file name.
std::optional<std::string> last_component(const std::string& name) {
    // Rejected up front, because a NUL would cut the name short once it reaches a system call.
    if (name.find('\0') != std::string::npos) return std::nullopt;
    // "a/b/car.glb" becomes "car.glb", while "models/" has an empty last component and is refused
    // below.
    const std::string last = fs::path(name).filename().string();
    if (last.empty() || last == "." || last == "..") return std::nullopt;
    return last;
}

}  // namespace

std::string save_model_file(platform::AppHandle app, const std::string& file_name, const std::vector<std::uint8_t>& file_data) {
    core::log::info(kLogTarget, "Saving model file: " + file_name + " with " + std::to_string(file_data.size()) + " bytes");
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return data.error();
    const fs::path folder = data->path / "user/images";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "Failed to create directory: " + ec.message();
    const auto name = last_component(file_name);
    if (!name) return "Error: Invalid file name";
    // The name is kept as given, with no number or id added, so saving the same name twice aims at
    // the same path.
    const fs::path target = folder / *name;
    core::log::info(kLogTarget, "Saving to path: " + target.string());
    // Checked before the write, so an empty upload never touches a file already stored under that
    // name.
    if (file_data.empty()) return "Error: File data is empty";
    if (auto written = core::write_file_atomic(target, std::span<const std::uint8_t>(file_data)); !written) {
        return "Failed to write file: " + written.error();
    }
    const auto size = fs::file_size(target, ec);
    // The error code must be looked at before size is used, since file_size returns a meaningless
    // maximum value on failure.
    if (ec) return "Failed to get file metadata: " + ec.message();
    core::log::info(kLogTarget, "File saved successfully. Size: " + std::to_string(size) + " bytes");
    // Compares the size on disk with the bytes received, so "SUCCESS" also means that the lengths
    // agree.
    return size == file_data.size() ? "SUCCESS" : "Error: File was saved but size mismatch";
}

core::Json get_model_path(const std::string& name) {
    const auto stored_path = [&name](db::Connection& conn) -> core::Json {
        core::log::info(kLogTarget, "model_name: " + name);
        auto path = db::load_model_path(conn, name);
        // A store error and a missing row both become null, as does a failed connection below, so
        // the caller cannot tell them apart.
        if (!path || !*path) return nullptr;
        return core::Json(**path);
    };
    return db::with_connection(stored_path).value_or(nullptr);
}

core::Result<std::vector<std::uint8_t>> read_model_file(platform::AppHandle app, const std::string& path) {
    core::log::info(kLogTarget, "Attempting to read file: " + path);
    std::error_code ec;
    if (path.empty() || path.find('\0') != std::string::npos || !fs::exists(path, ec)) {
        return core::fail("File not found: " + path);
    }
    // Only the application's content is handed out: the user's folders of its data directory (never
    // the store, keys or sessions) and its installed resources.
    const std::string full = fs::absolute(path, ec).string();
    const auto data_root = app.data_dir();
    const auto resources = app.shell().resource_dir();
    const bool content = data_root && db::resolve_content_path(*data_root, full).has_value();
    const bool resource = resources && platform::resolve_command_path(*resources, nullptr, full).has_value();
    // Belonging to either place is enough. An unavailable data or resource folder simply makes its
    // own test false.
    if (!content && !resource) {
        return core::fail("Error reading file " + path + ": outside the application's folders");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // For an empty file this sets the fail bit on bytes, not on in, so the check below still
    // passes and an empty vector is returned.
    if (in) bytes << in.rdbuf();
    // The folder test is needed because opening a directory as a stream can succeed on POSIX
    // systems.
    if (!in || in.bad() || fs::is_directory(path, ec)) return core::fail("Error reading file " + path + ": cannot be read");
    const std::string data = bytes.str();
    core::log::info(kLogTarget, "Successfully read " + std::to_string(data.size()) + " bytes from " + path);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

core::Result<std::string> stored_model_name(const std::string& filename, std::int64_t seconds) {
    const auto name = last_component(filename);
    if (!name) return core::fail("Invalid file name: " + filename);
    // At 1700 seconds, "x/car" is stored as "3d_model_1700_car.glb". The time keeps downloads of
    // the same name in different seconds apart.
    std::string stored = "3d_model_" + std::to_string(seconds) + "_" + *name;
    // The ending is compared case-sensitively, so "car.GLB" becomes "car.GLB.glb".
    if (!name->ends_with(".glb")) stored += ".glb";
    return stored;
}

core::Result<std::string> download_3d_model_from_url(platform::AppHandle app, const std::string& url,
                                                     const std::string& filename) {
    core::log::info(kLogTarget, "📥 Downloading 3D model from: " + net::url_for_text(url));  // never its query
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The name is settled before the request, so an unusable one costs no transfer.
    auto stored = stored_model_name(filename, seconds);
    if (!stored) return core::fail(stored.error());

    net::Request request;
    request.url = url;
    // Only connecting and slow stretches are given time limits here; no total duration is set,
    // which leaves room for large models on slow lines.
    request.timeouts.connect = std::chrono::seconds(15);
    request.timeouts.low_speed_time = std::chrono::seconds(60);
    request.follow_redirects = true;
    request.max_redirects = 5;
    request.max_body_bytes = kMaxModelBytes;
    auto response = net::send(request);
    if (!response) {
        const auto& failure = response.error();
        // A failure while reading the body gets its own message, apart from failures to reach the
        // server or get a reply.
        if (failure.kind == net::FailureKind::body) return core::fail("Failed to read response bytes: " + failure.cause);
        return core::fail("Failed to download 3D model: " + failure.cause);
    }
    // An error status can arrive with a readable body, so it is checked before anything is
    // written; otherwise an error page could be stored as a model.
    if (!response->success()) return core::fail("Failed to download 3D model: HTTP " + net::status_text(response->status()));
    core::log::info(kLogTarget, "📦 Downloaded " + std::to_string(response->body.size()) + " bytes");

    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("Failed to get app data directory");
    const fs::path folder = *data_dir / "user/models";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create output directory: " + ec.message());
    const fs::path target = folder / *stored;
    if (auto written = core::write_file_atomic(target, response->body); !written) {
        return core::fail("Failed to write 3D model file: " + written.error());
    }
    core::log::info(kLogTarget, "✅ Saved 3D model to: " + target.string());
    const std::string relative = "user/models/" + *stored;
    // Recorded only after the file is written. Unlike an imported picture, the row's id is a new
    // uuid that does not appear in the file name.
    if (insert_image_entry({core::uuid_v4(), "0", relative, *stored, "file"}) != "SUCCESS") {
        return core::fail("Failed to create database entry for 3D model");
    }
    core::log::info(kLogTarget, "✅ Successfully saved 3D model to database: " + relative);
    return relative;
}

core::Result<std::string> get_draco_decoder_path(platform::AppHandle app) {
    auto resources = app.shell().resource_dir();
    if (!resources) return core::fail("Failed to get resource directory");
    // Only puts the path together; whether the folder exists is not checked.
    return (*resources / "assets" / "draco").string();
}

}  // namespace handlers::image_tree
