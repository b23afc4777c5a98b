// The IP location lookup over the project's HTTP client.
#include "handlers/api/ip_location.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "core/logging.h"
#include "handlers/api/service_settings.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::api {
namespace {

// A location answer is a few hundred bytes; refuse anything far larger.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

std::string member_text(const core::Json& answer, const char* name) {
    if (!answer.is_object()) return "null";
    const auto it = answer.find(name);
    if (it == answer.end() || it->is_null()) return "null";
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

core::Json IpLocation::to_json() const {
    core::Json out = core::Json::object();
    out["ip"] = ip;
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    out["city"] = city;
    out["region"] = region;
    out["country"] = country;
    out["timezone"] = timezone;
    out["location"] = location;
    return out;
}

core::Result<IpLocation> read_ip_location(std::string_view body) {
    const core::Result<core::Json> answer = core::parse_json(body);
    if (!answer) return core::fail(answer.error());
    IpLocation out;
    out.ip = member_text(*answer, "query");
    out.latitude = member_text(*answer, "lat");
    out.longitude = member_text(*answer, "lon");
    out.city = member_text(*answer, "city");
    out.region = member_text(*answer, "regionName");
    out.country = member_text(*answer, "country");
    out.timezone = member_text(*answer, "timezone");
    out.location = out.city + ", " + out.region + ", " + out.country;
    return out;
}

core::Result<IpLocation> fetch_ip_location(std::optional<std::chrono::milliseconds> timeout) {
    net::Request request;
    request.method = net::Method::get;
    request.url = "http://" + ServiceSettings::from_environment().location_host + "/json/";
    request.timeouts.total = timeout;
    request.max_body_bytes = kMaxAnswerBytes;
    const net::HttpResult<net::Response> response = net::send(request);
    if (!response) {
        core::print_line("error: " + response.error().cause);
        return core::fail("error");
    }
    core::Result<IpLocation> location = read_ip_location(net::body_text(*response));
    if (!location) {
        core::print_line("error: " + location.error());
        return core::fail("error");
    }
    core::print_line("info: " + location->city);
    return location;
}

core::Result<core::Json> get_app_location() {
    core::Result<IpLocation> location = fetch_ip_location(ServiceSettings::from_environment().location_timeout);
    if (!location) return core::fail(location.error());
    return location->to_json();
}

core::Result<AdLocation> AdLocation::from_json(const core::Json& json) {
    core::Json pair;
    const core::Json* object = &json;
    if (json.is_array()) {
        if (json.size() != 2) {
            return core::fail(
                fmt::format("invalid length {}, expected struct AdLocation with 2 elements", json.size()));
        }
        // Only numbers read; anything else is refused before it is copied.
        for (const core::Json& element : json) {
            if (!element.is_number()) return core::fail(core::invalid_type(element, "float64"));
        }
        pair = core::Json::object();
        pair["latitude"] = json[0];
        pair["longitude"] = json[1];
        object = &pair;
    }
    core::RecordReader reader(*object, "AdLocation");
    AdLocation out;
    reader.field("latitude", out.latitude).field("longitude", out.longitude);
    return reader.finish(out);
}

}  // namespace handlers::api
