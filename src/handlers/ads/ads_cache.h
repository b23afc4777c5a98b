// The advertisement media cache: the folder "ads_cache" in the data directory, its cache file
// "cache.json" (an AdCache) and one media file per cached advert, named
// "<id>_<uuid>.<extension>". Listing it, synchronising it with the feed, rebuilding it, and the
// one process-wide lock that every writer of the folder takes.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/ads/ad_records.h"
#include "handlers/ads/ads_services.h"

namespace core {
class Runtime;
}

namespace handlers::ads {

inline constexpr std::string_view kCacheFolder = "ads_cache";
inline constexpr std::string_view kCacheFile = "cache.json";
inline constexpr std::string_view kEmptyCache = R"({"ads":[],"last_updated":0,"version":"1.0"})";

// Synchronisation, forced refresh and clean-up hold it while they change the folder, so none of
// them deletes a file another has just recorded. Readers do not take it.
std::mutex& cache_writer_lock();

// True for a single plain path component: not empty, not "." or "..", without "/", "\", NUL or
// "..", at most 200 bytes. Advert ids and stored or passed file names must pass before they name
// a file.
bool is_safe_file_name(std::string_view name);

// The extension for a download's Content-Type value (none when the header was missing): "png",
// "gif", "webp", "jpg" for images, "webm", "ogg", "mp4" for video, else "bin".
std::string media_extension(std::optional<std::string_view> content_type);

// True when `name` is a safe file name and names a regular file (not a link) in `cache_dir`.
bool media_file_present(const std::filesystem::path& cache_dir, std::string_view name);

// Reads cache.json of `cache_dir`: none when there is no such file; "Failed to read cache file: "
// or "Failed to parse cache: " with the cause.
core::Result<std::optional<AdCache>> read_cache_file(const std::filesystem::path& cache_dir);

// Writes `cache` to cache.json, pretty-printed, through a temp file and a rename:
// "Failed to write cache file: " with the cause.
core::Result<void> write_cache_file(const std::filesystem::path& cache_dir, const AdCache& cache);

// The cache as compact JSON with only the adverts whose media file is present; the empty cache
// when there is no cache file. The file itself is not changed.
core::Result<std::string> get_cached_ads_body(const AdsContext& context);

// Offline: the cached list. Online: fetches the feed (a failed or oversized feed is an error and
// changes nothing); an unsuccessful or empty feed answers the cached list and changes nothing;
// otherwise takes the first advert of each id, at most the per-sync cap of them, deletes the media
// of discontinued and updated adverts, keeps unchanged ones, downloads the new ones within the
// per-file and whole-cache byte caps (failures are logged and skip that advert), writes the new
// cache file and then deletes the media of every previous record not carried over. Answers the
// new cache as compact JSON.
core::Result<std::string> download_and_cache_ads_body(const AdsContext& context);

// Online only ("No internet connection available for refreshing ads"): deletes every regular
// file with an extension from the cache folder, then synchronises.
core::Result<std::string> force_refresh_ads_body(const AdsContext& context);

// Starts a synchronisation as a detached task and answers "Background sync started" at once.
std::string background_sync_ads_body(core::Runtime& runtime, AdsContext context);

}  // namespace handlers::ads
