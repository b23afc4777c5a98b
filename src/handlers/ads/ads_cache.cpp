// The media cache and its synchronisation with the feed (see ads_cache.h).
#include "handlers/ads/ads_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Deletes the media file of `ad` when it is a regular file in the cache folder; a stored name that
// would leave the folder, a link, or the cache file itself is never deleted.
void remove_media_file(const fs::path& cache_dir, const CachedAd& ad, std::string_view removed_line) {
    if (ad.local_media_path == kCacheFile || !media_file_present(cache_dir, ad.local_media_path)) return;
    const fs::path path = cache_dir / ad.local_media_path;
    std::error_code error;
    if (fs::remove(path, error)) {
        core::print_line(std::string(removed_line) + ad.name);
    } else if (error) {
        core::print_line(fmt::format("Failed to remove old cached file {}: {}", path.string(), error.message()));
    }
}

// The bytes a kept advert's media file takes: its size on disk, else the size its record gives.
uint64_t media_size(const fs::path& cache_dir, const CachedAd& ad) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(cache_dir / ad.local_media_path, error);
    return error ? ad.file_size : static_cast<uint64_t>(size);
}

// The adverts of the feed that one synchronisation works on, in feed order: those whose id can
// name a file, the first advert of each id (a later one with the same id is dropped before any
// download), and no more than the per-sync cap.
std::vector<const Ad*> adverts_to_sync(const std::vector<Ad>& ads, uint64_t max_ads) {
    std::vector<const Ad*> out;
    std::set<std::string_view> seen;
    for (const Ad& ad : ads) {
        if (!is_safe_file_name(ad.id)) {
            core::print_line("Skipped ad with an id that cannot name a file: " + ad.name);
            continue;
        }
        if (!seen.insert(ad.id).second) {
            core::print_line("Skipped ad with a duplicate id: " + ad.id);
            continue;
        }
        if (out.size() >= max_ads) {
            core::print_line(fmt::format("Kept the first {} ads of the feed", max_ads));
            break;
        }
        out.push_back(&ad);
    }
    return out;
}

// Downloads one advert's media into the cache folder and answers its record. A file larger than
// the per-file cap is "Media too large"; one larger than `room`, what is left of the cache's byte
// cap, is "Media cache is full". Either is stopped as soon as it passes, and leaves no file.
core::Result<CachedAd> download_media(const AdsSettings& settings, const fs::path& cache_dir, const Ad& ad,
                                      uint64_t room) {
    if (room == 0) return core::fail("Media cache is full");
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
    bool no_room = false;
    options.on_progress = [&, max = settings.max_media_bytes](uint64_t downloaded, uint64_t total) {
        const uint64_t size = std::max(downloaded, total);
        too_large = size > max;
        no_room = size > room;
        return !too_large && !no_room;
    };

    const net::HttpResult<net::Downloaded> downloaded = net::download(request, options);
    if (!downloaded) {
        const net::Failure& failure = downloaded.error();
        if (too_large) return core::fail("Media too large");
        if (no_room) return core::fail("Media cache is full");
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
//
// Kept adverts (same id, same media address, file present) are counted against the cache's byte
// cap first, in feed order, since they cost no download; one that no longer fits is dropped. New
// and updated adverts are then downloaded, in feed order, into what room is left. Once the new
// cache file is written, the media file of every previous record that was not carried over is
// deleted, so neither a dropped advert nor a second record of one id leaves a file behind.
core::Result<std::string> synchronise(const AdsSettings& settings, const fs::path& cache_dir,
                                      const AdsResponse& feed) {
    std::error_code error;
    fs::create_directories(cache_dir, error);
    if (error) return core::fail("Failed to create cache directory: " + error.message());

    core::Result<AdCache> previous = present_cache(cache_dir);
    if (!previous) return core::fail(previous.error());

    AdCache next;
    next.last_updated = now_seconds();

    const std::vector<const Ad*> selected = adverts_to_sync(feed.ads, settings.max_ads_per_sync);
    std::set<std::string_view> feed_ids;
    for (const Ad* ad : selected) feed_ids.insert(ad->id);
    for (const CachedAd& old : previous->ads) {
        if (!feed_ids.contains(old.id)) {
            remove_media_file(cache_dir, old, "Removed cached file for discontinued ad: ");
        }
    }

    struct Slot {
        const Ad* ad = nullptr;
        std::optional<CachedAd> record;  // the kept or downloaded record, once known
        bool download = false;
    };
    std::vector<Slot> slots;
    uint64_t used = 0;  // never above settings.max_cache_bytes
    for (const Ad* ad : selected) {
        Slot slot;
        slot.ad = ad;
        const auto unchanged = std::ranges::find_if(previous->ads, [&](const CachedAd& old) {
            return old.id == ad->id && old.original_media_url == ad->media_url;
        });
        if (unchanged == previous->ads.end()) {
            slot.download = true;
        } else if (const uint64_t size = media_size(cache_dir, *unchanged); size <= settings.max_cache_bytes - used) {
            used += size;
            slot.record = *unchanged;
        } else {
            core::print_line(fmt::format("Dropped cached ad {}: Media cache is full", ad->id));
        }
        slots.push_back(std::move(slot));
    }

    for (Slot& slot : slots) {
        if (!slot.download) continue;
        const Ad& ad = *slot.ad;
        const auto same_id = std::ranges::find(previous->ads, ad.id, &CachedAd::id);
        if (same_id != previous->ads.end()) {
            remove_media_file(cache_dir, *same_id, "Removed old cached file for updated ad: ");
        }
        core::Result<CachedAd> cached = download_media(settings, cache_dir, ad, settings.max_cache_bytes - used);
        if (!cached) {
            core::print_line(fmt::format("Failed to download ad {}: {}", ad.id, cached.error()));
            continue;
        }
        core::print_line(fmt::format("Successfully cached ad: {} ({})", ad.name, ad.type));
        used += std::min(cached->file_size, settings.max_cache_bytes - used);
        slot.record = std::move(*cached);
    }
    for (Slot& slot : slots) {
        if (slot.record) next.ads.push_back(std::move(*slot.record));
    }

    if (core::Result<void> written = write_cache_file(cache_dir, next); !written) return core::fail(written.error());

    std::set<std::string_view> carried;
    for (const CachedAd& ad : next.ads) carried.insert(ad.local_media_path);
    for (const CachedAd& old : previous->ads) {
        if (!carried.contains(old.local_media_path)) {
            remove_media_file(cache_dir, old, "Removed cached file of an ad not carried over: ");
        }
    }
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

    const core::Result<AdsResponse> feed = fetch_ads_feed(services);
    if (!feed) return core::fail(feed.error());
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
