// Reading and writing the advertisement records. A record arrives either as an object (members by
// name, others ignored) or as an array holding every member's value in table order; both forms
// go through core::RecordReader, which keeps the first failure and skips the rest.
#include "handlers/ads/ad_records.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json_args.h"

namespace handlers::ads {
namespace {

template <class T>
core::Result<T> parse_record(std::string_view text) {
    core::Result<core::Json> json = core::parse_json_strict(text);
    if (!json) return core::fail(json.error());
    return T::from_json(*json);
}

}  // namespace

core::Result<Ad> Ad::from_json(const core::Json& json) {
    core::RecordReader reader(json, "Ad", 9);
    reader.name_fields_in_errors();
    Ad out;
    reader.field("id", out.id)
        .field("name", out.name)
        .field("type", out.type)
        .field("url", out.url)
        .field("mediaUrl", out.media_url)
        .field("duration", out.duration)
        .field("visit_register_url", out.visit_register_url)
        .field("landing_url", out.landing_url)
        .field("trackingUrl", out.tracking_url);
    return reader.finish(std::move(out));
}

core::Result<AdLocation> AdLocation::from_json(const core::Json& json) {
    core::RecordReader reader(json, "AdLocation", 2);
    reader.name_fields_in_errors();
    AdLocation out;
    reader.field("latitude", out.latitude).field("longitude", out.longitude);
    return reader.finish(out);
}

core::Result<AdsResponse> AdsResponse::from_json(const core::Json& json) {
    core::RecordReader reader(json, "AdsResponse", 5);
    reader.name_fields_in_errors();
    AdsResponse out;
    reader.field("success", out.success)
        .field("ads", out.ads)
        .field("location", out.location)
        .field("total", out.total)
        .field("timestamp", out.timestamp);
    return reader.finish(std::move(out));
}

core::Result<CachedAd> CachedAd::from_json(const core::Json& json) {
    core::RecordReader reader(json, "CachedAd", 10);
    reader.name_fields_in_errors();
    CachedAd out;
    reader.field("id", out.id)
        .field("name", out.name)
        .field("type", out.type)
        .field("url", out.url)
        .field("local_media_path", out.local_media_path)
        .field("original_media_url", out.original_media_url)
        .field("visit_register_url", out.visit_register_url)
        .field("landing_url", out.landing_url)
        .field("cached_at", out.cached_at)
        .field("file_size", out.file_size);
    return reader.finish(std::move(out));
}

core::Result<AdCache> AdCache::from_json(const core::Json& json) {
    core::RecordReader reader(json, "AdCache", 3);
    reader.name_fields_in_errors();
    AdCache out;
    reader.field("ads", out.ads).field("last_updated", out.last_updated).field("version", out.version);
    return reader.finish(std::move(out));
}

core::Json to_json(const AdRequest& request) {
    core::Json out = core::Json::object();
    out["latitude"] = request.latitude;
    out["longitude"] = request.longitude;
    out["userAgent"] = request.user_agent;
    return out;
}

core::Json to_json(const Ad& ad) {
    core::Json out = core::Json::object();
    out["id"] = ad.id;
    out["name"] = ad.name;
    out["type"] = ad.type;
    out["url"] = ad.url;
    out["mediaUrl"] = ad.media_url;
    if (ad.duration) out["duration"] = *ad.duration;
    out["visit_register_url"] = ad.visit_register_url;
    out["landing_url"] = ad.landing_url;
    if (ad.tracking_url) out["trackingUrl"] = *ad.tracking_url;
    return out;
}

core::Json to_json(const AdLocation& location) {
    core::Json out = core::Json::object();
    out["latitude"] = location.latitude;
    out["longitude"] = location.longitude;
    return out;
}

core::Json to_json(const AdsResponse& response) {
    core::Json ads = core::Json::array();
    for (const Ad& ad : response.ads) ads.push_back(to_json(ad));
    core::Json out = core::Json::object();
    out["success"] = response.success;
    out["ads"] = std::move(ads);
    out["location"] = to_json(response.location);
    out["total"] = response.total;
    out["timestamp"] = response.timestamp;
    return out;
}

core::Json to_json(const CachedAd& ad) {
    core::Json out = core::Json::object();
    out["id"] = ad.id;
    out["name"] = ad.name;
    out["type"] = ad.type;
    out["url"] = ad.url;
    out["local_media_path"] = ad.local_media_path;
    out["original_media_url"] = ad.original_media_url;
    out["visit_register_url"] = ad.visit_register_url;
    out["landing_url"] = ad.landing_url;
    out["cached_at"] = ad.cached_at;
    out["file_size"] = ad.file_size;
    return out;
}

core::Json to_json(const AdCache& cache) {
    core::Json ads = core::Json::array();
    for (const CachedAd& ad : cache.ads) ads.push_back(to_json(ad));
    core::Json out = core::Json::object();
    out["ads"] = std::move(ads);
    out["last_updated"] = cache.last_updated;
    out["version"] = cache.version;
    return out;
}

core::Result<AdsResponse> parse_ads_response(std::string_view text) { return parse_record<AdsResponse>(text); }
core::Result<AdCache> parse_ad_cache(std::string_view text) { return parse_record<AdCache>(text); }

// Texts that are not valid UTF-8 cannot come from our readers, but a replacement keeps the writer
// from throwing whatever a record holds.
std::string compact(const core::Json& json) { return json.dump(-1, ' ', false, core::Json::error_handler_t::replace); }
std::string pretty(const core::Json& json) { return json.dump(2, ' ', false, core::Json::error_handler_t::replace); }

}  // namespace handlers::ads
