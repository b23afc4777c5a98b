// Command bodies of account storage: thin adapters from the application handle to the secure store.
#include "handlers/account/account_storage.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "db/rows_accounts.h"
#include "secure_store/account_key.h"
#include "secure_store/bundle_files.h"
#include "secure_store/device_identity.h"
#include "secure_store/encrypted_json_store.h"
#include "secure_store/session_store.h"

namespace handlers::account {
namespace {

namespace fs = std::filesystem;

core::Result<fs::path> data_dir_of(platform::AppHandle app) {
    core::Result<fs::path> dir = app.data_dir();
    if (!dir) return core::fail("Failed to get app data directory");
    return dir;
}

}  // namespace

core::Result<std::string> get_machine_id(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::get_or_create_device_id(*dir);
}

core::Result<core::Json> get_secure_session_info(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::secure_session_info(*dir);
}

bool check_session_validity(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    return dir && secure_store::session_is_valid(*dir);
}

core::Result<void> logout_secure_session(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::logout_secure_session(*dir);
}

core::Result<core::Json> migrate_to_secure_session(platform::AppHandle app) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::migrate_to_secure_session(*dir);
}

core::Result<void> encrypt_json_file_command(platform::AppHandle app, const std::string& filename,
                                             const core::Json& data) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::encrypt_json_file(*dir, filename, data);
}

core::Result<core::Json> decrypt_json_file_command(platform::AppHandle app, const std::string& filename) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::decrypt_json_file(*dir, filename);
}

core::Result<void> delete_encrypted_file_command(platform::AppHandle app, const std::string& filename) {
    const core::Result<fs::path> dir = data_dir_of(app);
    if (!dir) return core::fail(dir.error());
    return secure_store::delete_encrypted_json_file(*dir, filename);
}

core::Result<core::Json> get_system_config(platform::AppHandle app) {
    core::Result<db::SystemConfig> row = secure_store::get_or_create_system_config(app);
    if (!row) return core::fail(row.error());
    core::Json out;
    db::to_json(out, *row);
    return out;
}

core::Result<std::string> upload_bundle(platform::AppHandle app, const std::string& bundle_path,
                                        const std::function<secure_store::BundleIndexer()>& index_for) {
    const core::Result<fs::path> dir = app.data_dir();
    if (!dir) {
        core::print_line("Processing uploaded bundle: " + bundle_path);
        return core::fail("Failed to resolve user data dir");
    }
    const auto index = [&index_for](const fs::path& folder) {
        const secure_store::BundleIndexer indexer = index_for ? index_for() : nullptr;
        if (!indexer) {
            core::log::info("DozezaViv::account", "Bundle indexing is not available; the bundle was unpacked only");
            return;
        }
        indexer(folder);
    };
    return secure_store::upload_bundle(*dir, bundle_path, index);
}

}  // namespace handlers::account
