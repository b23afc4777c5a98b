#include "handlers/first_run/initial_setup.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/whole_file.h"
#include "core/zip_unpack.h"
#include "db/store.h"
#include "handlers/assets/asset_folder_index.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

namespace handlers::first_run {

namespace {

constexpr std::string_view kMarker = "assets_processed";

void log(const std::string& line) { std::cout << line << std::endl; }

std::mutex& setup_lock() {
    static std::mutex lock;
    return lock;
}

bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool write_text(const fs::path& file, std::string_view text, std::string& why) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) why = "cannot write " + file.string();
    return static_cast<bool>(out);
}

fs::path resource_base(const platform::AppHandle& app) {
    if (auto resources = app.shell().resource_dir()) return *resources;
    std::cout << "WARNING: resource_dir() returned None, falling back to exe dir\n" << std::flush;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) return exe.parent_path();
    return ".";
}

void copy_folder(const fs::path& source, const fs::path& target, const std::string& copying, const std::string& failed) {
    if (!is_folder(source)) return;
    log(copying);
    std::error_code error;
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) log(failed + error.message());
}

void unpack_assets(const platform::AppHandle& app, const fs::path& archive, const fs::path& resources) {
    log("Found assets zip, processing...");
    log("Processing assets from zip: " + archive.string());
    log("Target directory: " + resources.string());
    std::error_code error;
    fs::create_directories(resources, error);
    if (error) log("Creating directory: " + error.message());
    core::UnpackOptions options;
    options.limits = core::ArchiveLimits::from_environment();
    options.unsafe = core::UnsafeEntries::kRefuse;
    if (auto unpacked = core::unpack_zip_checked(archive, resources, options); !unpacked) {
        log("Failed to unzip file: " + unpacked.error());
        return;
    }
    log("Assets extracted successfully");
    for (fs::directory_iterator it(resources, error), end; !error && it != end; it.increment(error)) {
        if (!is_folder(it->path())) continue;
        log("Processing directory: " + it->path().string());
        assets::index_bundle_folder(it->path().string(), app);
    }
    std::string why;
    if (write_text(resources / "setup_state.txt", kMarker, why)) {
        log("Setup state file created successfully");
    } else {
        log("Failed to create setup state file: " + why);
    }
}

void copy_models(const fs::path& base, const fs::path& models) {
    if (fs::exists(models / "models_state.txt")) {
        log("Models already initialized, skipping");
        return;
    }
    fs::path source = base / "assets" / "model";
    bool found = false;
    for (const fs::path& candidate : {base / "assets" / "model", base / "model", base / "models"}) {
        if (is_folder(candidate)) {
            source = candidate;
            found = true;
            break;
        }
    }
    log(found ? "Found model source at: " + source.string() : "WARNING: No model source directory found in any location");
    const fs::path target = models / "model";
    log("Model target directory: " + target.string());
    std::error_code error;
    fs::create_directories(target, error);
    if (error) log("Creating model directory: " + error.message());
    if (!is_folder(source) || fs::is_empty(source, error)) {
        log("No models found to copy in source directory");
        return;
    }
    log("Copying models from " + source.string() + " to " + target.string());
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) {
        log("Failed to copy model files: " + error.message());
        return;
    }
    log("Successfully copied model files");
    std::string why;
    if (write_text(models / "models_state.txt", "models_initialized", why)) {
        log("Models state file created successfully");
    } else {
        log("Failed to create models state file: " + why);
    }
}

}  // namespace

std::string setup_flags_json(bool medium_onnx, bool fm_folder, bool tutorials) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"assets_processed\": true, \"medium_onnx\": ") + flag(medium_onnx) +
           ", \"fm_folder\": " + flag(fm_folder) + ", \"tutorials\": " + flag(tutorials) + "}";
}

core::Result<std::string> run_initial_setup(const platform::AppHandle& app, const fs::path& resources,
                                            const std::optional<fs::path>& resource_base_override) {
    const std::lock_guard guard(setup_lock());
    log("Starting initial setup...");
    const fs::path state_file = resources / "setup_state.txt";
    bool assets_done = false;
    if (fs::exists(state_file)) {
        if (core::read_whole_file(state_file).value_or("") != kMarker) {
            log("Setup already completed, skipping initialization");
            return std::string("Setup already completed");
        }
        // A run that unpacked and then failed: the later steps are done again, the unpacking is not.
        assets_done = true;
    }
    std::error_code error;
    if (!is_folder(resources)) {
        log("Creating user assets directory: " + resources.string());
        fs::create_directories(resources, error);
        if (error) {
            log("Failed to create user assets directory: " + error.message());
            return std::unexpected(std::string("Failed to create directory"));
        }
    }
    const fs::path base = resource_base_override ? *resource_base_override : resource_base(app);
    log("Base resource path: " + base.string());
    const fs::path archive = fs::exists(base / "assets" / "assets_V6.zip") ? base / "assets" / "assets_V6.zip"
                                                                           : base / "assets_V6.zip";
    log("Looking for assets zip at: " + archive.string());
    if (!assets_done) {
        if (!fs::exists(archive)) {
            log("WARNING: Assets zip not found at any location");
        } else {
            unpack_assets(app, archive, resources);
        }
    }
    if (!is_folder(resources / "model")) {
        log("Creating model directory");
        fs::create_directories(resources / "model", error);
        if (error) {
            log("Failed to create model directory: " + error.message());
            return std::unexpected(std::string("Failed to create model directory"));
        }
    }
    log("Starting model initialization...");
    const fs::path assets = base / "assets";
    if (fs::exists(assets / "medium.onnx")) {
        log("Copying medium.onnx to user resources...");
        fs::copy_file(assets / "medium.onnx", resources / "medium.onnx", fs::copy_options::overwrite_existing, error);
        if (error) log("Failed to copy medium.onnx: " + error.message());
    }
    copy_folder(assets / "3D", resources / "3D", "Copying 3D folder to user resources...", "Failed to copy 3D folder: ");
    if (!is_folder(resources / "imported_bundles")) {
        log("Creating imported_bundles directory...");
        fs::create_directories(resources / "imported_bundles", error);
        if (error) log("Failed to create imported_bundles directory: " + error.message());
    }
    copy_folder(assets / "podcasts", resources / "podcasts", "Copying podcasts folder to user resources...",
                "Failed to copy podcasts folder: ");
    copy_folder(assets / "tutorials", resources / "tutorials", "Copying tutorials folder to user resources...",
                "Failed to copy tutorials folder: ");

    log("Starting model initialization");
    auto data = app.data_dir();
    if (!data) return std::unexpected(std::string("Failed to resolve app data dir"));
    copy_models(base, *data / "user" / "resources");

    auto marked = db::with_connection([](db::Connection& conn) -> core::Result<void> {
        auto changed = conn.execute("UPDATE system SET initial = 'true'");
        if (!changed) return std::unexpected(changed.error());
        return {};
    });
    if (!marked) {
        log("Failed to update system state: " + marked.error());
        return std::unexpected(std::string("Failed to update system state"));
    }
    std::string why;
    if (!write_text(state_file,
                    setup_flags_json(fs::exists(resources / "medium.onnx"), is_folder(resources / "podcasts"),
                                     is_folder(resources / "tutorials")),
                    why)) {
        log("Failed to create setup state file: " + why);
        return std::unexpected(std::string("Failed to create setup state file"));
    }
    log("Setup completed successfully");
    return std::string("Setup completed");
}

}  // namespace handlers::first_run
