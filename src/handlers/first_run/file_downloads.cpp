#include "handlers/first_run/file_downloads.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "core/zip_unpack.h"
#include "db/store.h"
#include "db/tables_accounts.h"
#include "handlers/assets/asset_folder_index.h"
#include "handlers/first_run/initial_setup.h"
#include "handlers/model_hub/payload.h"
#include "net/http_client.h"

namespace fs = std::filesystem;

namespace handlers::first_run {

namespace {

// The cancel flag of downloading_files, read before each chunk; nothing sets it today.
std::atomic<bool>& download_cancelled() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::string last_segment(const std::string& url, std::string fallback) {
    const auto slash = url.rfind('/');
    if (slash == std::string::npos || slash + 1 == url.size()) return fallback;
    return url.substr(slash + 1);
}

}  // namespace

core::Result<std::string> downloading_files(std::string name, std::string url, std::string id,
                                            platform::AppHandle app) {
    std::cout << "URL: " << url << "\nname: " << name << "\n";
    std::string model = name;
    for (char& c : model) {
        if (c == '/' || c == ' ') c = '_';
    }
    std::cout << "model_name: " << model << "\n";
    if (model.empty() || model == "." || model == "..") return std::unexpected("Invalid model name: " + name);
    auto data = app.data_dir();
    if (!data) {
        std::cout << "Failed to resolve user data dir\n";
        return std::unexpected(std::string("Failed to resolve user data dir"));
    }
    const fs::path folder = *data / "user" / "model";
    std::cout << "Model path: " << folder.string() << "\n";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Failed to create model directory: " + error.message());
    const std::string file_name = last_segment(url, "default_file_name");
    fs::create_directories(folder / model, error);
    if (error) {
        std::cout << "Error creating directory for model '" << model << "': " << error.message() << "\n";
    } else {
        std::cout << "Directory for model '" << model << "' created successfully.\n";
    }
    const fs::path target = folder / model / file_name;
    std::cout << "file_path: " << target.string() << std::endl;

    const std::string event = model_hub::sanitize_event_name(id);
    std::optional<long long> last_sent;
    std::optional<std::string> cancelled;
    const auto progress = [&](std::uint64_t done, std::uint64_t total) {
        if (download_cancelled().load()) {
            cancelled = "Download cancelled";
            return false;
        }
        if (total == 0) return true;
        const long long percent = std::llround(static_cast<double>(done) / static_cast<double>(total) * 100.0);
        if (last_sent != percent) {
            last_sent = percent;
            app.shell().emit(event, core::Json(percent));
            std::cout << "id " << id << "  " << percent << "%" << std::endl;
        }
        return true;
    };
    net::Request request{.url = url};
    request.follow_redirects = true;
    auto fetched = net::download(request, {.destination = target, .on_progress = progress, .remove_part_on_failure = true});
    if (!fetched) {
        const net::Failure& why = fetched.error();
        std::string message;
        if (cancelled) {
            std::cout << "Download cancelled\n";
            message = "Download cancelled";
        } else if (why.kind == net::FailureKind::status) {
            message = "Failed to download file: HTTP Error " + why.cause;
        } else if (why.kind == net::FailureKind::file) {
            message = "Failed to create file: " + why.cause;
        } else if (why.kind == net::FailureKind::body) {
            message = "Failed to download chunk: " + why.cause;
        } else {
            message = "Failed to send request: " + why.cause;
        }
        std::cout << message << std::endl;
        fs::remove(target, error);
        return std::unexpected(message);
    }
    std::cout << "Creating new system entry in database\n";
    auto row = db::with_connection(
        [](db::Connection& conn) { return db::insert_model_download_row(conn, DOZEZAVIV_VERSION); });
    if (!row) return std::unexpected(std::string("Error saving new user"));
    std::cout << "New system entry created with UUID: " << row->id.value_or("") << "\n";
    if (auto setup = run_initial_setup(app, *data / "user" / "resources"); !setup) {
        std::cout << "Initial setup error: " << setup.error() << "\n";
    }
    return std::string("File unzipped successfully to");
}

core::Result<std::string> fetch_and_unzip_assets_from_url(std::string url, platform::AppHandle app) {
    std::cout << "URL: " << url << "\n";
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to resolve user data dir"));
    const fs::path assets = *data / "user" / "resources" / "assets";
    const fs::path target = assets / last_segment(url, "downloaded_file.zip");
    net::Request request{.url = url};
    request.follow_redirects = true;
    auto fetched = net::download(request, {.destination = target, .remove_part_on_failure = true});
    if (!fetched) {
        const net::Failure& why = fetched.error();
        switch (why.kind) {
            case net::FailureKind::status:
                return "Failed to download file: HTTP Error " + why.cause;
            case net::FailureKind::file:
                return "Failed to create file: " + why.cause;
            case net::FailureKind::body:
                return "Failed to read chunk: " + why.cause;
            default:
                return "HTTP request failed: " + why.cause;
        }
    }
    if (target.extension() != ".zip") return "File successfully downloaded to '" + target.string() + "'.";
    const fs::path unpacked = target.parent_path() / target.stem();
    core::UnpackOptions options;
    options.limits = core::ArchiveLimits::from_environment();
    options.unsafe = core::UnsafeEntries::kRefuse;
    if (auto done = core::unpack_zip_checked(target, unpacked, options); !done) {
        return "File downloaded but failed to unzip: " + done.error();
    }
    std::error_code error;
    fs::remove(target, error);
    for (fs::directory_iterator it(unpacked, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory()) assets::index_bundle_folder(it->path().string(), app);
    }
    return "File successfully downloaded and unzipped to '" + unpacked.string() + "'.";
}

}  // namespace handlers::first_run
