// Clean-up by age, figures and local addresses of the advertisement cache (see ads_upkeep.h).
#include "handlers/ads/ads_upkeep.h"

#include <chrono>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "handlers/ads/ads_cache.h"
#include "platform/asset_protocol.h"

namespace handlers::ads {
namespace fs = std::filesystem;
namespace {

// Maintains and describes the advertisement cache on disk. Clean-up reads the cache file, splits
// its records at a cut-off time, deletes the media of the old ones and writes the remaining
// records back, all under the writer lock. The figures and the local address only read, and take
// no lock. Times are whole seconds since the system clock's epoch, compared with the records'
// cached_at and last_updated.
constexpr int64_t kSecondsPerDay = 86400;

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// now − days × 86400, held at the lowest time when the product leaves the range (nothing is then
// old enough to drop).
int64_t cut_off(int64_t now, uint64_t days) {
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    // Tested before the cast and the multiplication, since signed overflow is undefined. The
    // largest day count let through is 106751991167300.
    if (days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / kSecondsPerDay)) return kLowest;
    const int64_t span = static_cast<int64_t>(days) * kSecondsPerDay;
    // Compares against kLowest + span, which cannot overflow because span is not negative, whereas
    // now - span could.
    if (now < kLowest + span) return kLowest;
    return now - span;
}

}  // namespace

core::Result<std::string> cleanup_old_cache_body(const AdsContext& context, uint64_t days_old) {
    if (!context.data_dir) return core::fail(context.data_dir.error());
    const fs::path cache_dir = *context.data_dir / kCacheFolder;
    // Held from before the read until after the write: a record that a synchronisation added in
    // between would otherwise be lost when the older list is written back.
    const std::lock_guard writer(cache_writer_lock());
    std::error_code error;
    if (!fs::is_directory(cache_dir, error)) return std::string("No cache directory found");
    core::Result<std::optional<AdCache>> read = read_cache_file(cache_dir);
    if (!read) return core::fail(read.error());
    if (!*read) return std::string("No cache file found");
    AdCache cache = std::move(**read);

    const int64_t oldest_kept = cut_off(now_seconds(), days_old);
    int deleted = 0;
    std::vector<CachedAd> kept;
    for (CachedAd& ad : cache.ads) {
        // The cut-off itself is kept. With now = 1000000 and 7 days, the cut-off is 395200: an
        // advert cached at 395200 stays and one at 395199 goes. With 0 days, everything cached
        // before the current second goes.
        if (ad.cached_at >= oldest_kept) {
            kept.push_back(std::move(ad));
            continue;
        }
        // This check also guards the path built below, as a stored name must be a plain file name
        // before it may lead to a deletion. A record that fails it is dropped from the list
        // without being counted.
        if (!media_file_present(cache_dir, ad.local_media_path)) continue;
        const fs::path path = cache_dir / ad.local_media_path;
        std::error_code remove_error;
        // remove answers false without an error when the file is already gone, so that case is
        // neither counted nor logged.
        if (fs::remove(path, remove_error)) {
            ++deleted;
        } else if (remove_error) {
            core::print_line(fmt::format("Failed to remove cached file {}: {}", path.string(), remove_error.message()));
        }
    }
    cache.ads = std::move(kept);
    if (core::Result<void> written = write_cache_file(cache_dir, cache); !written) return core::fail(written.error());
    return fmt::format("Cleaned up {} old cached ads", deleted);
}

core::Result<std::string> get_ads_cache_info_body(const AdsContext& context) {
    if (!context.data_dir) return core::fail(context.data_dir.error());
    core::Result<std::optional<AdCache>> read = read_cache_file(*context.data_dir / kCacheFolder);
    if (!read) return core::fail(read.error());
    core::Json info = core::Json::object();
    // Without a cache file the answer holds zeros and has no "ads" key, unlike the full answer
    // below.
    if (!*read) {
        info["cached_ads"] = 0;
        info["total_size"] = 0;
        info["last_updated"] = 0;
        info["cache_age_hours"] = 0;
        return compact(info);
    }
    const AdCache& cache = **read;
    uint64_t total = 0;
    core::Json ads = core::Json::array();
    for (const CachedAd& ad : cache.ads) {
        // The total adds up the sizes stored in the records; the files are not measured.
        total += ad.file_size;
        core::Json item = core::Json::object();
        item["id"] = ad.id;
        item["name"] = ad.name;
        item["type"] = ad.type;
        item["file_size"] = ad.file_size;
        item["cached_at"] = ad.cached_at;
        ads.push_back(std::move(item));
    }
    // A "last_updated" far in the past or future saturates rather than overflows.
    int64_t age = 0;
    if (__builtin_sub_overflow(now_seconds(), cache.last_updated, &age)) {
        age = cache.last_updated > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    info["cached_ads"] = cache.ads.size();
    info["total_size"] = total;
    info["last_updated"] = cache.last_updated;
    // Integer division drops the fraction towards zero: an age of 7199 seconds gives 1 hour, and a
    // time half an hour ahead gives 0.
    info["cache_age_hours"] = age / 3600;
    info["ads"] = std::move(ads);
    return compact(info);
}

core::Result<std::string> get_local_ad_url_body(const AdsContext& context, std::string_view local_path) {
    if (!context.data_dir) return core::fail(context.data_dir.error());
    // Checked separately from presence, so a malformed name and a missing file get different error
    // texts.
    if (!is_safe_file_name(local_path)) return core::fail("Invalid cached file name");
    if (!media_file_present(*context.data_dir / kCacheFolder, local_path)) return core::fail("Cached file not found");
    const std::string address = fmt::format("{}/{}/{}", platform::kAssetOrigin, kCacheFolder, local_path);
    core::print_line("Generated asset URL: " + address);
    return address;
}

}  // namespace handlers::ads
