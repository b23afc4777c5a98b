/*
 * Checks for a release and installs it in the background, reporting through "app_update" events.
 * update_app starts a detached task and returns at once; the task takes the update lock, lets
 * ShellUpdater read the manifest, and passes the resulting Release on to download_and_install.
 * Headers added to the updater go out with both the manifest and the package request, so they have
 * to be added before check. The package lives in a temporary folder that exists only for the
 * duration of one install.
 */
#include "handlers/update/shell_updater.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

#include <stdlib.h>

#include "core/debug_text.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/minisign.h"
#include "handlers/update/install_roads.h"
#include "handlers/update/package_download.h"
#include "handlers/update/release_manifest.h"
#include "handlers/update/update_lock.h"
#include "handlers/update/versions.h"
#include "net/http_client.h"
#include "secure_store/account_key.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

void say(const std::string& text) { core::print_line(text); }

// A header value may carry visible ASCII and blanks only.
bool header_safe(std::string_view text) {
    for (const char c : text) {
        // The cast makes bytes outside ASCII compare as 128 to 255 whether or not char is signed.
        // Line breaks fall below 0x20, so a value cannot start a header line of its own.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    }
    return true;
}

// A private folder for the download, deleted with its contents when the install has ended.
class DownloadFolder {
public:
    DownloadFolder() {
        // mkdtemp overwrites the X's in place, hence the mutable string. If it fails, path_ stays
        // empty: the caller tests for that, and the destructor then deletes nothing.
        std::string pattern = (fs::temp_directory_path() / "dozezaviv-release-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~DownloadFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    DownloadFolder(const DownloadFolder&) = delete;
    DownloadFolder& operator=(const DownloadFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

ShellUpdater::ShellUpdater(UpdateSettings settings, std::string current_version, fs::path executable)
    : settings_(std::move(settings)), current_version_(std::move(current_version)), executable_(std::move(executable)) {}

void ShellUpdater::add_header(std::string name, std::string value) {
    headers_.push_back({std::move(name), std::move(value)});
}

core::Result<Release> ShellUpdater::check() const {
    net::Request request;
    // Asks for the generic manifest directly; the platform manifest is not tried on this road.
    request.url = settings_.base_url + "latest.json";
    request.headers = headers_;
    request.credential_headers = {"Authorization"};
    const net::HttpResult<net::Response> reply = net::send(request);
    if (!reply || !reply->success()) return core::fail("Could not fetch a valid release JSON from the remote");
    const core::Result<core::Json> manifest = core::parse_json(reply->body);
    if (!manifest) return core::fail("Failed to parse the release JSON");
    Release release;
    const std::optional<std::string> version = manifest_text(*manifest, "version");
    if (!version) return core::fail("The release JSON has no version");
    release.version = *version;
    release.notes = manifest_text(*manifest, "notes");
    release.newer = is_newer_version(release.version, current_version_);
    const core::Json* entry = platform_entry(*manifest);
    const std::optional<std::string> url = entry ? manifest_text(*entry, "url") : std::nullopt;
    const std::optional<std::string> signature = entry ? manifest_text(*entry, "signature") : std::nullopt;
    // Tested whatever `newer` says, so a manifest without a package for this platform is an error
    // even when the running version is current.
    if (!url || !signature) return core::fail("The release JSON has no package for this platform");
    release.url = *url;
    release.signature = *signature;
    return release;
}

core::Result<void> ShellUpdater::download_and_install(const Release& release) const {
    // Settled before anything is transferred, so a program outside a recognised install fails
    // without a download.
    const std::optional<fs::path> root = install_root_of(executable_);
    if (!root) return core::fail("Failed to determine current app bundle path");
    // Deleted on every return below, including the last one, where install_archive_now has already
    // returned by the time the destructor runs.
    const DownloadFolder folder;
    if (folder.path().empty()) return core::fail("Failed to download the update: no temporary folder");
    const std::string name = url_file_name(release.url);
    // An empty name would make the destination the folder itself.
    if (name.empty()) return core::fail("Failed to download the update: Invalid download URL");
    net::Request request;
    request.url = release.url;
    request.headers = headers_;
    request.credential_headers = {"Authorization"};
    request.follow_redirects = true;
    const fs::path package = folder.path() / name;
    const auto downloaded = net::download(request, {.destination = package, .remove_part_on_failure = true});
    if (!downloaded) return core::fail("Failed to download the update: " + downloaded.error().cause);
    // Nothing is unpacked before this passes. The signature comes from the manifest, the key from
    // the settings.
    if (auto verified = core::verify_minisign_file(package, settings_.public_key, release.signature); !verified) {
        core::print_error_line("Update signature check failed: " + verified.error());
        return core::fail("The update failed its signature check");
    }
    return install_archive_now(package, *root);
}

void emit_app_update(platform::AppHandle app, const std::string& message) {
    app.shell().emit("app_update", core::Json{{"message", message}});
}

void update_app_road(platform::AppHandle app, const fs::path& executable) {
    const std::lock_guard lock(update_lock());
    const UpdateSettings settings = UpdateSettings::from_environment();
    ShellUpdater updater(settings, DOZEZAVIV_VERSION, executable);
    // The account key is sent only when the base URL is https, so it does not cross the network in
    // clear text. A key with characters unfit for a header is left out and the check goes on
    // without it.
    if (settings.base_url.starts_with("https://")) {
        const std::string key = secure_store::get_system_account_key(app);
        if (header_safe(key)) updater.add_header("Authorization", "License " + key);
    }
    const auto failed = [&](const std::string& cause) {
        emit_app_update(app, "failed to update: " + cause);
        say("failed to update: " + cause);
    };
    const core::Result<Release> release = updater.check();
    if (!release) return failed(release.error());
    say("update_app available");
    // Sent after each successful check; `newer` decides only whether the install follows.
    emit_app_update(app, "update available: " +
                             (release->notes ? "Some(" + core::debug_quoted(*release->notes) + ")" : std::string("None")));
    if (!release->newer) return;
    say("update_app installing");
    if (auto installed = updater.download_and_install(*release); !installed) return failed(installed.error());
    say("update_app install done");
    emit_app_update(app, "update_installed");
}

std::string update_app(platform::AppHandle app) {
    const RunningApp running = RunningApp::current();
    // The task outlives this call, so it captures the handle and the executable path by value. The
    // returned text only says that the task was started; success and failure arrive as events.
    app.runtime().spawn_detached([app, executable = running.executable] { update_app_road(app, executable); });
    return "update";
}

}  // namespace handlers::update
