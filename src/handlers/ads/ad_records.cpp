// Reading and writing the advertisement records. A record arrives either as an object (members by
// name, others ignored) or as an array holding every member's value in table order; both forms
// go through MemberReader, which keeps the first failure and skips the rest.
#include "handlers/ads/ad_records.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/json_args.h"

namespace handlers::ads {
namespace {

class MemberReader {
public:
    MemberReader(const core::Json& json, std::string_view record, std::size_t member_count)
        : json_(json), record_(record) {
        if (json.is_array()) {
            if (json.size() != member_count) {
                error_ = fmt::format("invalid length {}, expected struct {} with {} elements", json.size(), record,
                                     member_count);
            }
        } else if (!json.is_object()) {
            error_ = core::invalid_type(json, fmt::format("struct {}", record));
        }
    }

    template <class T>
    MemberReader& member(std::string_view name, T& out) {
        const std::size_t index = next_++;
        if (error_) return *this;
        const core::Json* value = nullptr;
        if (json_.is_array()) {
            value = &json_[index];
        } else if (const auto it = json_.find(name); it != json_.end()) {
            value = &*it;
        }
        if (value == nullptr) {
            if constexpr (core::kIsOptional<T>) {
                out = T{};
            } else {
                error_ = fmt::format("missing field `{}`", name);
            }
            return *this;
        }
        core::Result<T> read = core::read_json_value<T>(*value);
        if (!read) {
            error_ = fmt::format("{} (field `{}` of {})", read.error(), name, record_);
            return *this;
        }
        out = std::move(*read);
        return *this;
    }

    template <class T>
    core::Result<T> finish(T value) {
        if (error_) return core::fail(*error_);
        return value;
    }

private:
    const core::Json& json_;
    std::string_view record_;
    std::size_t next_ = 0;
    std::optional<std::string> error_;
};

template <class T>
core::Result<T> parse_record(std::string_view text) {
    core::Result<core::Json> json = core::parse_json_strict(text);
    if (!json) return core::fail(json.error());
    return T::from_json(*json);
}

}  // namespace

core::Result<Ad> Ad::from_json(const core::Json& json) {
    MemberReader reader(json, "Ad", 9);
    Ad out;
    reader.member("id", out.id)
        .member("name", out.name)
        .member("type", out.type)
        .member("url", out.url)
        .member("mediaUrl", out.media_url)
        .member("duration", out.duration)
        .member("visit_register_url", out.visit_register_url)
        .member("landing_url", out.landing_url)
        .member("trackingUrl", out.tracking_url);
    return reader.finish(std::move(out));
}

core::Result<AdLocation> AdLocation::from_json(const core::Json& json) {
    MemberReader reader(json, "AdLocation", 2);
    AdLocation out;
    reader.member("latitude", out.latitude).member("longitude", out.longitude);
    return reader.finish(out);
}

core::Result<AdsResponse> AdsResponse::from_json(const core::Json& json) {
    MemberReader reader(json, "AdsResponse", 5);
    AdsResponse out;
    reader.member("success", out.success)
        .member("ads", out.ads)
        .member("location", out.location)
        .member("total", out.total)
        .member("timestamp", out.timestamp);
    return reader.finish(std::move(out));
}

core::Result<CachedAd> CachedAd::from_json(const core::Json& json) {
    MemberReader reader(json, "CachedAd", 10);
    CachedAd out;
    reader.member("id", out.id)
        .member("name", out.name)
        .member("type", out.type)
        .member("url", out.url)
        .member("local_media_path", out.local_media_path)
        .member("original_media_url", out.original_media_url)
        .member("visit_register_url", out.visit_register_url)
        .member("landing_url", out.landing_url)
        .member("cached_at", out.cached_at)
        .member("file_size", out.file_size);
    return reader.finish(std::move(out));
}

core::Result<AdCache> AdCache::from_json(const core::Json& json) {
    MemberReader reader(json, "AdCache", 3);
    AdCache out;
    reader.member("ads", out.ads).member("last_updated", out.last_updated).member("version", out.version);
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
