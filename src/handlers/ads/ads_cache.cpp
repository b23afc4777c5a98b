// The media cache and its synchronisation with the feed (see ads_cache.h).
#include "handlers/ads/ads_cache.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "handlers/ads/ads_feed.h"
#include "net/http_client.h"

namespace handlers::ads {
namespace fs = std::filesystem;
namespace {

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Visible ASCII, blanks and tabs: what a header value may hold to be read as text.
bool is_visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

void remove_media_file(const fs::path& cache_dir, const CachedAd& ad, std::string_view removed_line) {
    if (!media_file_present(cache_dir, ad.local_media_path)) return;
    const fs::path path = cache_dir / ad.local_media_path;
    std::error_code error;
    if (fs::remove(path, error)) {
        core::print_line(std::string(removed_line) + ad.name);
    } else if (error) {
        core::print_line(fmt::format("Failed to remove old cached file {}: {}", path.string(), error.message()));
    }
}

// Downloads one advert's media into the cache folder and answers its record.
core::Result<CachedAd> download_media(const AdsSettings& settings, const fs::path& cache_dir, const Ad& ad) {
    net::Request request;
    request.url = ad.media_url;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.total = settings.media_timeout;
    // Media servers hand out their files through redirects; no credential is sent on any hop.
    request.follow_redirects = true;

    const std::string stem = ad.id + "_" + core::uuid_v4();
    // The body goes to "<stem>.download.part", then "<stem>.download"; the extension is known only
    // once the head has come, so the last step renames it to "<stem>.<extension>".
    net::DownloadOptions options;
    options.destination = cache_dir / (stem + ".download");
    options.remove_part_on_failure = true;
    bool too_large = false;
    options.on_progress = [&too_large, max = settings.max_media_bytes](uint64_t downloaded, uint64_t total) {
        too_large = downloaded > max || total > max;
        return !too_large;
    };

    const net::HttpResult<net::Downloaded> downloaded = net::download(request, options);
    if (!downloaded) {
        const net::Failure& failure = downloaded.error();
        if (too_large) return core::fail("Media too large");
        switch (failure.kind) {
            case net::FailureKind::status: return core::fail("Failed to download media, status: " + failure.cause);
            case net::FailureKind::body: return core::fail("Failed to read response bytes: " + failure.cause);
            case net::FailureKind::file: return core::fail("Failed to write file: " + failure.cause);
            default: return core::fail("Failed to download media: " + failure.cause);
        }
    }

    std::optional<std::string_view> content_type = downloaded->head.header("Content-Type");
    const std::string name = stem + "." + media_extension(content_type);
    std::error_code error;
    fs::rename(options.destination, cache_dir / name, error);
    if (error) {
        fs::remove(options.destination, error);
        return core::fail("Failed to write file: " + error.message());
    }
    return CachedAd{ad.id,
                    ad.name,
                    ad.type,
                    ad.url,
                    name,
                    ad.media_url,
                    ad.visit_register_url,
                    ad.landing_url,
                    now_seconds(),
                    downloaded->bytes};
}

// The cached list with only the adverts whose media file is present, as a record.
core::Result<AdCache> present_cache(const fs::path& cache_dir) {
    core::Result<std::optional<AdCache>> read = read_cache_file(cache_dir);
    if (!read) return core::fail(read.error());
    if (!*read) return AdCache{};
    AdCache cache = std::move(**read);
    std::erase_if(cache.ads, [&](const CachedAd& ad) { return !media_file_present(cache_dir, ad.local_media_path); });
    return cache;
}

// Steps of the synchronisation after the feed has been read and found worth caching. The caller
// holds the writer lock.
core::Result<std::string> synchronise(const AdsSettings& settings, const fs::path& cache_dir,
                                      const AdsResponse& feed) {
    std::error_code error;
    fs::create_directories(cache_dir, error);
    if (error) return core::fail("Failed to create cache directory: " + error.message());

    core::Result<AdCache> previous = present_cache(cache_dir);
    if (!previous) return core::fail(previous.error());

    AdCache next;
    next.last_updated = now_seconds();

    std::set<std::string, std::less<>> feed_ids;
    for (const Ad& ad : feed.ads) feed_ids.insert(ad.id);
    for (const CachedAd& old : previous->ads) {
        if (!feed_ids.contains(old.id)) {
            remove_media_file(cache_dir, old, "Removed cached file for discontinued ad: ");
        }
    }

    for (const Ad& ad : feed.ads) {
        if (!is_safe_file_name(ad.id)) {
            core::print_line("Skipped ad with an id that cannot name a file: " + ad.name);
            continue;
        }
        const auto same_id = std::ranges::find(previous->ads, ad.id, &CachedAd::id);
        const auto unchanged = std::ranges::find_if(previous->ads, [&](const CachedAd& old) {
            return old.id == ad.id && old.original_media_url == ad.media_url;
        });
        if (unchanged != previous->ads.end()) {
            next.ads.push_back(*unchanged);
            continue;
        }
        if (same_id != previous->ads.end()) {
            remove_media_file(cache_dir, *same_id, "Removed old cached file for updated ad: ");
        }
        core::Result<CachedAd> cached = download_media(settings, cache_dir, ad);
        if (!cached) {
            core::print_line(fmt::format("Failed to download ad {}: {}", ad.id, cached.error()));
            continue;
        }
        core::print_line(fmt::format("Successfully cached ad: {} ({})", ad.name, ad.type));
        next.ads.push_back(std::move(*cached));
    }

    if (core::Result<void> written = write_cache_file(cache_dir, next); !written) return core::fail(written.error());
    return compact(to_json(next));
}

}  // namespace

std::mutex& cache_writer_lock() {
    static std::mutex lock;
    return lock;
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "." || contains(name, "..")) return false;
    return std::ranges::none_of(name, [](char c) { return c == '/' || c == '\\' || c == '\0'; });
}

std::string media_extension(std::optional<std::string_view> content_type) {
    const std::string_view type =
        content_type && is_visible_ascii(*content_type) ? *content_type : "application/octet-stream";
    if (starts_with(type, "image/")) {
        if (contains(type, "png")) return "png";
        if (contains(type, "gif")) return "gif";
        if (contains(type, "webp")) return "webp";
        return "jpg";
    }
    if (starts_with(type, "video/")) {
        if (contains(type, "webm")) return "webm";
        if (contains(type, "ogg")) return "ogg";
        return "mp4";
    }
    return "bin";
}

bool media_file_present(const fs::path& cache_dir, std::string_view name) {
    if (!is_safe_file_name(name)) return false;
    std::error_code error;
    return fs::symlink_status(cache_dir / name, error).type() == fs::file_type::regular;
}

core::Result<std::optional<AdCache>> read_cache_file(const fs::path& cache_dir) {
    const fs::path path = cache_dir / kCacheFile;
    std::error_code error;
    if (!fs::exists(path, error)) return std::optional<AdCache>();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
        return core::fail("Failed to read cache file: " + std::error_code(errno, std::generic_category()).message());
    }
    core::Result<AdCache> cache = parse_ad_cache(text.str());
    if (!cache) return core::fail("Failed to parse cache: " + cache.error());
    return std::optional<AdCache>(std::move(*cache));
}

core::Result<void> write_cache_file(const fs::path& cache_dir, const AdCache& cache) {
    core::Result<void> written = core::write_file_atomic(cache_dir / kCacheFile, pretty(to_json(cache)));
    if (!written) return core::fail("Failed to write cache file: " + written.error());
    return {};
}

core::Result<std::string> get_cached_ads_body(const AdsContext& context) {
    if (!context.data_dir) return core::fail(context.data_dir.error());
    core::Result<AdCache> cache = present_cache(*context.data_dir / kCacheFolder);
    if (!cache) return core::fail(cache.error());
    return compact(to_json(*cache));
}

core::Result<std::string> download_and_cache_ads_body(const AdsContext& context) {
    const AdsServices& services = context.services;
    const core::Result<bool> online = services.probe ? services.probe() : core::Result<bool>(false);
    if (!online) return core::fail(online.error());
    if (!*online) return get_cached_ads_body(context);

    core::Result<std::string> feed_text = fetch_ads_body(services);
    if (!feed_text) return core::fail(feed_text.error());
    core::Result<AdsResponse> feed = parse_ads_response(*feed_text);
    if (!feed) return core::fail("Failed to parse ads response: " + feed.error());
    if (!feed->success || feed->ads.empty()) return get_cached_ads_body(context);

    if (!context.data_dir) return core::fail(context.data_dir.error());
    const std::lock_guard writer(cache_writer_lock());
    return synchronise(services.settings, *context.data_dir / kCacheFolder, *feed);
}

core::Result<std::string> force_refresh_ads_body(const AdsContext& context) {
    const AdsServices& services = context.services;
    const core::Result<bool> online = services.probe ? services.probe() : core::Result<bool>(false);
    if (!online) return core::fail(online.error());
    if (!*online) return core::fail("No internet connection available for refreshing ads");
    core::print_line("Force refreshing ads cache...");
    if (!context.data_dir) return core::fail(context.data_dir.error());

    {
        const std::lock_guard writer(cache_writer_lock());
        const fs::path cache_dir = *context.data_dir / kCacheFolder;
        std::error_code error;
        std::vector<fs::path> doomed;
        for (fs::directory_iterator it(cache_dir, error), end; !error && it != end; it.increment(error)) {
            std::error_code type_error;
            if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
            const std::string name = it->path().filename().string();
            if (name.find('.', 1) == std::string::npos) continue;  // no extension
            doomed.push_back(it->path());
        }
        for (const fs::path& path : doomed) {
            std::error_code remove_error;
            if (fs::remove(path, remove_error)) {
                core::print_line("Removed cached file: " + path.string());
            } else if (remove_error) {
                core::print_line(
                    fmt::format("Failed to remove cached file {}: {}", path.string(), remove_error.message()));
            }
        }
    }
    return download_and_cache_ads_body(context);
}

std::string background_sync_ads_body(core::Runtime& runtime, AdsContext context) {
    runtime.spawn_detached([context = std::move(context)] {
        const core::Result<std::string> result = download_and_cache_ads_body(context);
        if (result) {
            core::print_line("Background ad sync completed successfully");
        } else {
            core::print_line("Background ad sync failed: " + result.error());
        }
    });
    return "Background sync started";
}

}  // namespace handlers::ads
