// The update download in the order the web interface relies on: backup (never blocking), a clean
// update folder, the manifest, the package, its signature. Lines called "say" go to standard
// output, the warnings and errors of the download to the log as well.
#include "handlers/update/perform_update.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/minisign.h"
#include "core/private_files.h"
#include "handlers/update/archive_extract.h"
#include "handlers/update/data_backup.h"
#include "handlers/update/installer_files.h"
#include "handlers/update/package_download.h"
#include "handlers/update/release_manifest.h"
#include "handlers/update/update_lock.h"
#include "handlers/update/update_settings.h"
#include "handlers/update/versions.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLog = "DozezaViv::handlers::update";

void say(const std::string& text) { core::print_line(text); }
void say_error(const std::string& text) { core::print_error_line(text); }

// The file_path key is present in every reply, null when no file is given, so a reader can tell
// "no package" without testing whether the key exists.
core::Json progress_reply(const std::string& message, float progress, const std::optional<fs::path>& file = {}) {
    core::Json out = core::Json::object();
    out["message"] = message;
    out["progress"] = progress;
    out["file_path"] = file ? core::Json(file->string()) : core::Json(nullptr);
    return out;
}

// Answers nothing, because the update goes ahead whatever happens here: a missing data folder or a
// failed copy ends as a printed warning.
void run_backup(platform::AppHandle app) {
    say("🔒 Creating backup of user data before update...");
    // The lambda turns both ways to fail, no data folder and a failed backup, into one Result, so
    // that a single test below prints the outcome.
    const core::Result<fs::path> backed_up = [&]() -> core::Result<fs::path> {
        const core::Result<fs::path> data_dir = app.data_dir();
        if (!data_dir) return core::fail("Failed to get app data directory");
        say("📂 App data directory: " + data_dir->string());
        return backup_user_data(*data_dir);
    }();
    if (backed_up) {
        say("✅ User data backed up to: " + backed_up->string());
    } else {
        say("⚠️ Warning: Failed to backup user data: " + backed_up.error());
    }
}

// Deletes the plain files of the update folder and empties its `extracted` folder.
void clean_update_folder(const fs::path& updates) {
    say("Update directory already exists");
    say("🧹 Cleaning up old update files before downloading new update...");
    int deleted = 0;
    std::error_code ec;
    // The error-code forms keep the filesystem calls from throwing on an unreadable folder. Only
    // an error of the walk itself ends the loop; trouble with one entry goes into its own codes
    // below, so that the remaining entries still get their turn.
    for (fs::directory_iterator entries(updates, ec), end; !ec && entries != end; entries.increment(ec)) {
        std::error_code kind;
        // is_regular_file follows links and is false for a dangling one, so the second test is
        // what lets such links be deleted. Real subfolders are skipped here.
        if (!entries->is_regular_file(kind) && !entries->is_symlink(kind)) continue;
        // A link to a directory is left in place, like a directory itself.
        if (entries->is_symlink(kind) && fs::is_directory(entries->path(), kind)) continue;
        std::error_code removed;
        // For a link this deletes the link and leaves its target alone.
        fs::remove(entries->path(), removed);
        if (removed) {
            say("⚠️ Failed to delete file " + entries->path().string() + ": " + removed.message());
        } else {
            say("✅ Deleted old file: \"" + entries->path().filename().string() + "\"");
            ++deleted;
        }
    }
    const fs::path extracted = updates / "extracted";
    // Recreated only after a complete removal, and the result of that is dropped: the extraction
    // step in perform_update creates the folder again when it needs it. The count printed at the
    // end covers the single files, not what was inside this folder.
    if (fs::exists(extracted, ec)) {
        std::error_code removed;
        fs::remove_all(extracted, removed);
        if (removed) {
            say("⚠️ Failed to remove extracted directory: " + removed.message());
        } else {
            say("✅ Removed old extracted directory");
            (void)core::create_private_directories(extracted);
        }
    }
    say("✅ Cleanup complete: " + std::to_string(deleted) + " old files removed");
}

struct UrlParts {
    std::string origin;  // scheme://host[:port] (default ports left out)
    std::string path;
};

// Splits by hand, without decoding or validating characters. On failure `cause` holds the reason
// and the result is empty; on success `cause` is left untouched. The query and the fragment are
// dropped, so a path of "/rel/a.bin?x=1" comes out as "/rel/a.bin".
std::optional<UrlParts> split_url(const std::string& url, std::string& cause) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0) {
        cause = "relative URL without a base";
        return std::nullopt;
    }
    const std::string scheme = url.substr(0, scheme_end);
    const std::size_t authority_start = scheme_end + 3;
    const std::size_t path_start = url.find_first_of("/?#", authority_start);
    // With no path, path_start is npos and the length is a huge number, which substr cuts to the
    // end of the text.
    std::string authority = url.substr(authority_start, path_start - authority_start);
    // User information before the last "@" is removed, so it appears neither in the derived URL
    // nor in the lines printed about it.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) {
        cause = "empty host";
        return std::nullopt;
    }
    const std::size_t colon = authority.rfind(':');
    // A bracketed IPv6 host has colons of its own, so the last colon need not introduce a port; an
    // authority with "]" is therefore kept exactly as written.
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443") || port.empty()) {
            authority.erase(colon);
        }
    }
    // The path always starts with "/": a URL that ends after the host, or goes straight on to "?"
    // or "#", gets "/". package_url_for relies on this when it looks for the last slash.
    std::string path = path_start == std::string::npos || url[path_start] != '/'
                           ? "/"
                           : url.substr(path_start, url.find_first_of("?#", path_start) - path_start);
    return UrlParts{scheme + "://" + authority, path};
}

// The signature text for the downloaded package: the manifest's for the package its `url` names,
// else "<artifact URL>.sig" from the host. None when there is none.
std::optional<std::string> signature_for(const DownloadedPackage& package, const std::string& manifest_url,
                                         const core::Json& entry) {
    // The manifest's signature belongs to the exact file its `url` names. When the package came
    // from a derived URL or from the second candidate, that signature would not match its bytes,
    // so the one lying beside the package is asked for instead.
    if (package.url == manifest_url) {
        const std::optional<std::string> signature = manifest_text(entry, "signature");
        if (!signature) {
            say("No signature found in latest.json");
            return std::nullopt;
        }
        if (signature->empty()) {
            say("Signature is empty in latest.json");
            return std::nullopt;
        }
        say("Found signature in latest.json");
        return signature;
    }
    net::Request request;
    request.url = package.url + ".sig";
    request.follow_redirects = true;
    request.timeouts.connect = std::chrono::seconds(30);
    request.timeouts.low_speed_time = std::chrono::seconds(60);
    request.max_body_bytes = 64 * 1024;
    const net::HttpResult<net::Response> reply = net::send(request);
    // No response, a status outside 2xx and an empty body all count as "no signature". That is not
    // a pass: check_signature turns the empty result into a failure.
    if (!reply || !reply->success() || reply->body.empty()) {
        say("No signature found for " + package.url);
        return std::nullopt;
    }
    say("Found signature beside the package at " + request.url);
    return reply->body;
}

// Checks the package; on any failure deletes it and answers why.
core::Result<std::string> check_signature(const DownloadedPackage& package, const std::optional<std::string>& signature) {
    const std::string key = UpdateSettings::from_environment().public_key;
    // Starts out as a failure, so verification has to succeed explicitly. An empty key matches
    // neither branch below and leaves this text standing; when signature and key are both missing,
    // the missing signature is the cause reported.
    core::Result<std::string> checked = core::fail("no update public key is set");
    if (!signature) {
        checked = core::fail("the package has no signature");
    } else if (!key.empty()) {
        checked = core::verify_minisign_file(package.path, key, *signature);
    }
    if (!checked) {
        core::log::error(kLog, "Update signature check failed: " + checked.error());
        say_error("Update signature check failed: " + checked.error());
        std::error_code ignored;
        // The rejected package must not stay in the update folder; an error while deleting it does
        // not hide the reason for the rejection.
        fs::remove(package.path, ignored);
        return checked;
    }
    core::log::info(kLog, "Update signature verified: " + *checked);
    // Hands back the signature text itself, not the verifier's result, which goes only to the log.
    // perform_update writes this text to the ".sig" file.
    return *signature;
}

}  // namespace

// Looks at the very end of the text, so a URL with anything after ".squashfs", such as a query,
// ranks 1.
int artifact_rank(const std::string& url) { return url.ends_with(".squashfs") ? 0 : 1; }

std::string package_url_for(const std::string& url) {
    std::string chosen = url;
    // These endings are searched for anywhere in the URL, so one followed by a query string is
    // also left as it is.
    if (url.find(".squashfs") == std::string::npos && url.find(".tar.gz") == std::string::npos &&
        url.find(".zip") == std::string::npos) {
        std::string cause;
        if (const std::optional<UrlParts> parts = split_url(url, cause); !parts) {
            say("Failed to parse URL: " + cause + ", using original");
        } else {
            const std::size_t slash = parts->path.rfind('/');
            const std::string name = parts->path.substr(slash + 1);
            // Worked example for the path "/rel/App_1.4.0_x64.exe": the name is
            // "App_1.4.0_x64.exe", the underscores are at 3 and 9, and the version is the 9 - 3 -
            // 1 = 5 characters from index 4, "1.4.0".
            const std::size_t first = name.find('_');
            const std::size_t second = first == std::string::npos ? first : name.find('_', first + 1);
            if (first == std::string::npos) {
                say("Could not derive DMG URL, using original: " + url);
            } else {
                const std::string version = name.substr(first + 1, second == std::string::npos ? second : second - first - 1);
                std::vector<std::string> pieces;
                // Cuts the path at each "/" and keeps empty pieces: "/rel/App_1.4.0_x64.exe" gives
                // "", "rel" and the file name. The leading empty piece is what brings back the
                // first slash when the pieces are joined.
                for (std::size_t start = 0;;) {
                    const std::size_t end = parts->path.find('/', start);
                    pieces.push_back(parts->path.substr(start, end - start));
                    if (end == std::string::npos) break;
                    start = end + 1;
                }
                // Drops the file name. The pieces "" and "rel" then join to "/rel"; for a file
                // directly under the host only "" remains, the folder is empty, and the "/" before
                // the new name is the only slash.
                pieces.pop_back();
                std::string folder;
                if (pieces.empty()) {
                    folder = "/";
                } else {
                    for (std::size_t i = 0; i < pieces.size(); ++i) folder += (i == 0 ? "" : "/") + pieces[i];
                }
                chosen = parts->origin + folder + "/DozezaViv_" + version + "_x86_64.squashfs";
                say("Derived DMG URL: " + chosen);
            }
        }
    }
    say("Download URL: " + chosen);
    return chosen;
}

core::Json perform_update(platform::AppHandle app) {
    // Taken before the backup and held until the reply is built, because the steps below clear and
    // refill one shared folder. update_app_road takes the same lock, so the two updaters wait for
    // each other.
    const std::lock_guard one_run(update_lock());
    run_backup(app);

    // The backup only warned about a missing data folder; here it ends the run, since there is
    // nowhere to put the package.
    const core::Result<fs::path> data_dir = app.data_dir();
    if (!data_dir) {
        say_error("Failed to get app data directory");
        return progress_reply("Failed to determine update directory", 0);
    }
    const fs::path updates = *data_dir / "updates";
    say("Update directory path: " + updates.string());
    std::error_code ec;
    // The folder is cleared before the manifest is read, so a package from an earlier run is gone
    // even if the fetch fails or no newer version turns up.
    if (fs::exists(updates, ec)) {
        clean_update_folder(updates);
    } else {
        say("Creating update directory: " + updates.string());
        if (auto made = core::create_private_directories(updates); !made) {
            say_error("Failed to create update directory: " + made.error());
            return progress_reply("Failed to create update directory", 0);
        }
        say("Update directory created successfully");
    }

    const UpdateSettings settings = UpdateSettings::from_environment();
    const std::string current = DOZEZAVIV_VERSION;
    say("Fetching latest version info from: " + platform_manifest_url(settings));
    say("Current version: " + current);
    auto body = fetch_release_manifest(settings, "Platform-specific update file not found, falling back to generic latest.json");
    if (!body) {
        // With no response the cause is the client's error text and stays on the console; with a
        // status it is text like "404 Not Found", which also goes into the reply.
        if (body.error().kind == ManifestFailure::Kind::no_response) {
            say_error("Error fetching latest.json: " + body.error().cause);
            return progress_reply("Failed to fetch update info", 0);
        }
        say_error("Error fetching latest.json: HTTP " + body.error().cause);
        return progress_reply("Failed to fetch update info: HTTP " + body.error().cause, 0);
    }
    const core::Result<core::Json> manifest = core::parse_json(*body);
    if (!manifest) {
        say_error("Error parsing latest.json: " + manifest.error());
        return progress_reply("Failed to parse update info", 0);
    }
    const std::optional<std::string> latest = manifest_text(*manifest, "version");
    if (!latest) {
        say_error("Version not found in latest.json");
        return progress_reply("Version information not found", 0);
    }
    say("Latest version: " + *latest);
    if (!is_newer_version(*latest, current)) {
        say("Already on the latest version");
        return progress_reply("Already running the latest version", 1);
    }

    // A build without a platform entry reads from this empty object, so the lookups below find
    // nothing and end in the "URL not found" reply without a null test at each one. Otherwise
    // `entry` refers into `manifest`, which therefore has to live until the signature has been
    // read.
    static const core::Json kNoEntry = core::Json::object();
    const core::Json* found = platform_entry(*manifest);
    const core::Json& entry = found != nullptr ? *found : kNoEntry;
    const std::optional<std::string> manifest_url = manifest_text(entry, "url");
    if (!manifest_url) {
        say_error("Download URL not found in latest.json");
        return progress_reply("Update package URL not found", 0);
    }
    const std::string download_url = package_url_for(*manifest_url);
    std::vector<std::string> candidates = {download_url};
    // Compared with the URL chosen above, not the manifest's own. If that one was rewritten to a
    // disk image and this key repeats the original, the original stays as a second candidate, and
    // signature_for then uses the manifest's signature for it.
    if (const auto second = manifest_text(entry, "app_download_url"); second && !second->empty() && *second != download_url) {
        candidates.push_back(*second);
    }
    // Stable, so candidates of equal rank keep their order, the manifest's `url` first. With a
    // ".tar.gz" there and a ".squashfs" under app_download_url the ranks are 1 and 0, and the
    // second one is tried first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::string& a, const std::string& b) { return artifact_rank(a) < artifact_rank(b); });

    const core::Result<DownloadedPackage> package = download_package(candidates, updates);
    if (!package) return progress_reply(package.error(), 0);

    const std::optional<std::string> signature = signature_for(*package, *manifest_url, entry);
    // Has to come before extraction and before any reply that carries a path: from here on the
    // package on disk has passed its signature check.
    const core::Result<std::string> verified = check_signature(*package, signature);
    if (!verified) return progress_reply("The update failed its signature check", 0);

    const std::string file_name = package->path.filename().string();
    if (file_name.ends_with(".nsis.zip")) {
        say("Downloaded file is a NSIS zip updater, extracting it");
        const fs::path extracted = updates / "extracted";
        if (auto made = core::create_private_directories(extracted); !made) {
            say_error("Failed to create extraction directory: " + made.error());
            // The one failure reply with a path: the package is already downloaded and verified,
            // only its extraction folder is missing.
            return progress_reply("Failed to create extraction directory", 0, package->path);
        }
        // Searches the folder anew on each call, so the call after extraction sees the files just
        // unpacked. A failed search counts as no installer.
        const auto first_installer = [&]() -> std::optional<fs::path> {
            const auto found_files = find_installer_files(extracted);
            if (found_files && !found_files->empty()) return found_files->front();
            return std::nullopt;
        };
        if (const auto installer = first_installer()) {
            say("Installer already exists in extracted directory: " + installer->string() + ", skipping extraction");
            return progress_reply("Update ready (using existing extracted installer)", 100, *installer);
        }
        say("No existing installer found, proceeding with extraction...");
        // A failed extraction does not end the update: control falls through to the end, where the
        // reply names the zip itself, just as when the archive holds no installer.
        if (auto unpacked = extract_archive(package->path, extracted); !unpacked) {
            say_error("Failed to extract NSIS zip updater: " + unpacked.error());
        } else {
            say("Successfully extracted NSIS zip updater to: " + extracted.string());
            if (const auto installer = first_installer()) {
                say("Found NSIS installer in extracted directory: " + installer->string());
                return progress_reply("Update downloaded and extracted successfully", 100, *installer);
            }
            say("No NSIS installer found in extracted directory, using zip file path");
        }
    }

    // Reached only when the reply names the downloaded package; the replies that name an extracted
    // installer return earlier and save no signature file.
    const fs::path signature_path = updates / (file_name + ".sig");
    // A failure to save is printed but leaves the reply a success, since the package was verified
    // from the text in memory.
    if (auto saved = core::write_private_file_atomic(signature_path, *verified); !saved) {
        say_error("Failed to write signature file: " + saved.error());
    } else {
        say("Signature file saved to: " + signature_path.string());
    }
    return progress_reply("Update downloaded successfully", 100, package->path);
}

}  // namespace handlers::update
