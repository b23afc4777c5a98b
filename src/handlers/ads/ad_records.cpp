// The advertisement records' field tables (core/json_record.h) and their readers and writers. A
// record arrives either as an object (members by name, others ignored) or as an array holding
// every member's value in table order.
#include "handlers/ads/ad_records.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace handlers::ads {

// The field tables: every record also reads as an array of its members' values in table order,
// and a failed field is named with its record. Absent optional members are left out when written.
constexpr core::RecordForm kAdForm{.array_form = true, .name_fields = true};

constexpr auto json_fields(core::RecordTag<AdRequest>) {
    return core::json_table("AdRequest", kAdForm, core::json_field("latitude", &AdRequest::latitude),
                            core::json_field("longitude", &AdRequest::longitude),
                            core::json_field("userAgent", &AdRequest::user_agent));
}

constexpr auto json_fields(core::RecordTag<Ad>) {
    return core::json_table(
        "Ad", kAdForm, core::json_field("id", &Ad::id), core::json_field("name", &Ad::name),
        core::json_field("type", &Ad::type), core::json_field("url", &Ad::url), core::json_field("mediaUrl", &Ad::media_url),
        core::json_field("duration", &Ad::duration, core::WhenAbsent::Omit),
        core::json_field("visit_register_url", &Ad::visit_register_url), core::json_field("landing_url", &Ad::landing_url),
        core::json_field("trackingUrl", &Ad::tracking_url, core::WhenAbsent::Omit));
}

constexpr auto json_fields(core::RecordTag<AdLocation>) {
    return core::json_table("AdLocation", kAdForm, core::json_field("latitude", &AdLocation::latitude),
                            core::json_field("longitude", &AdLocation::longitude));
}

constexpr auto json_fields(core::RecordTag<AdsResponse>) {
    return core::json_table("AdsResponse", kAdForm, core::json_field("success", &AdsResponse::success),
                            core::json_field("ads", &AdsResponse::ads), core::json_field("location", &AdsResponse::location),
                            core::json_field("total", &AdsResponse::total),
                            core::json_field("timestamp", &AdsResponse::timestamp));
}

constexpr auto json_fields(core::RecordTag<CachedAd>) {
    return core::json_table(
        "CachedAd", kAdForm, core::json_field("id", &CachedAd::id), core::json_field("name", &CachedAd::name),
        core::json_field("type", &CachedAd::type), core::json_field("url", &CachedAd::url),
        core::json_field("local_media_path", &CachedAd::local_media_path),
        core::json_field("original_media_url", &CachedAd::original_media_url),
        core::json_field("visit_register_url", &CachedAd::visit_register_url),
        core::json_field("landing_url", &CachedAd::landing_url), core::json_field("cached_at", &CachedAd::cached_at),
        core::json_field("file_size", &CachedAd::file_size));
}

constexpr auto json_fields(core::RecordTag<AdCache>) {
    return core::json_table("AdCache", kAdForm, core::json_field("ads", &AdCache::ads),
                            core::json_field("last_updated", &AdCache::last_updated),
                            core::json_field("version", &AdCache::version));
}

core::Json to_json(const AdRequest& request) { return core::write_record(request); }
core::Json to_json(const Ad& ad) { return core::write_record(ad); }
core::Json to_json(const AdLocation& location) { return core::write_record(location); }
core::Json to_json(const AdsResponse& response) { return core::write_record(response); }
core::Json to_json(const CachedAd& ad) { return core::write_record(ad); }
core::Json to_json(const AdCache& cache) { return core::write_record(cache); }

core::Result<AdsResponse> parse_ads_response(std::string_view text) { return core::parse_record<AdsResponse>(text); }
core::Result<AdCache> parse_ad_cache(std::string_view text) { return core::parse_record<AdCache>(text); }

// Texts that are not valid UTF-8 cannot come from our readers, but a replacement keeps the writer
// from throwing whatever a record holds.
std::string compact(const core::Json& json) { return json.dump(-1, ' ', false, core::Json::error_handler_t::replace); }
std::string pretty(const core::Json& json) { return json.dump(2, ' ', false, core::Json::error_handler_t::replace); }

}  // namespace handlers::ads
