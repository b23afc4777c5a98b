// The core collection: the canvas material the application does not carry, downloaded once as
// one archive (/assets.tar.zst on the files host) and unpacked into user/resources/assets.
//
// Commands:
// - download_core_collection (async): downloads to temp/assets.tar.zst with "download_progress"
//   events ({"message", "percent"}), checks the size, unpacks only a complete download (see
//   core_collection_archive.h), writes core_collection_status.json, removes clutter and sends
//   "core_collection_extracted". Answers "Core collection installed successfully (<n> files)".
//   A second call while one runs is refused with "A core collection download is already
//   running"; an archive larger than the size limit with "Download too large: <n> bytes (limit
//   <m> bytes)". Other failures as the steps say ("Server did not provide file size", "Download
//   failed with status: 404 Not Found", "Downloaded file is incomplete (<size> of <total> bytes).
//   Please delete the file at <path> and try again.", ...). The existing collection is touched
//   only once the download is complete.
// - check_core_collection_exists (sync): true when the status file says installed, or when the
//   assets folder holds 10 or more top-level entries (which then writes the status file).
// - cleanup_junk_files (sync): deletes "._*", ".DS_Store", "Thumbs.db", "desktop.ini" and
//   anything under "__MACOSX" in the assets folder; "Deleted <d> junk files/folders", "No junk
//   files found" or "Assets directory does not exist".
//
// Settings (environment, read at each call, see CoreCollectionSettings): DOZEZAVIV_FILES_HOST_URL (the files host),
// DOZEZAVIV_CORE_COLLECTION_TIMEOUT_SECONDS (the whole request, 300),
// DOZEZAVIV_CORE_COLLECTION_MAX_BYTES (the archive, 8 GiB) and
// DOZEZAVIV_CORE_COLLECTION_MAX_UNPACKED_BYTES (what it unpacks to, 32 GiB).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"
#include "platform/shell.h"

namespace handlers::core_collection {

inline constexpr std::string_view kFilesHostVariable = "DOZEZAVIV_FILES_HOST_URL";
inline constexpr std::string_view kCoreCollectionTimeoutVariable = "DOZEZAVIV_CORE_COLLECTION_TIMEOUT_SECONDS";
inline constexpr std::string_view kCoreCollectionMaxBytesVariable = "DOZEZAVIV_CORE_COLLECTION_MAX_BYTES";
inline constexpr std::string_view kCoreCollectionMaxUnpackedVariable = "DOZEZAVIV_CORE_COLLECTION_MAX_UNPACKED_BYTES";
inline constexpr std::string_view kDefaultFilesHost = "https://files.duzive.app";
inline constexpr std::chrono::seconds kDefaultCoreCollectionTimeout{300};
inline constexpr std::uint64_t kDefaultCoreCollectionMaxBytes = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kDefaultCoreCollectionMaxUnpacked = std::uint64_t{32} << 30;

struct CoreCollectionSettings {
    std::string files_host{kDefaultFilesHost};  // without a trailing "/"
    std::chrono::seconds timeout{kDefaultCoreCollectionTimeout};  // the whole request; positive
    std::uint64_t max_bytes = kDefaultCoreCollectionMaxBytes;     // positive
    std::uint64_t max_unpacked_bytes = kDefaultCoreCollectionMaxUnpacked;

    // The settings of this moment (see core/settings.h).
    static CoreCollectionSettings from_environment();
};

// The one running download of an application, so a second cannot share its files, and its cancel.
class CoreCollectionDownloads {
public:
    // A token for a new run; none when one is running.
    std::optional<core::CancelToken> begin();
    void end();
    bool running() const { return running_.load(); }
    // Stops the running download, if any; it then fails with "Core collection download was cancelled".
    void cancel();

private:
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    core::CancelToken token_;
};

// The application's download guard, made on first use.
std::shared_ptr<CoreCollectionDownloads> core_collection_downloads(platform::AppHandle app);

// "<done> MB / <total> MB" style amounts: GB with two decimals when the total is 1024 MB or more,
// otherwise MB with one decimal. `with_done` false gives only the total ("2.00 GB").
std::string format_download_amount(std::uint64_t done, std::uint64_t total, bool with_done);

core::Result<std::string> download_core_collection(platform::AppHandle app);
bool check_core_collection_exists(platform::AppHandle app);
core::Result<std::string> cleanup_junk_files(platform::AppHandle app);

// Writes core_collection_status.json: {"installed": true, "timestamp": <RFC 3339 UTC>}. Fails with
// "Failed to get app data directory" or "Failed to write core collection status file: <cause>".
core::Result<void> write_core_collection_status(platform::AppHandle app);

}  // namespace handlers::core_collection
