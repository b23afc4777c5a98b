// The IP location lookup over the project's HTTP client.
#include "handlers/api/ip_location.h"

#include <nlohmann/json.hpp>

#include "core/json_record.h"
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

// Written by its own keys; read_ip_location reads the service's differently named members as text.
constexpr auto json_fields(core::RecordTag<IpLocation>) {
    using L = IpLocation;
    return core::json_table("IpLocation", core::json_field("ip", &L::ip), core::json_field("latitude", &L::latitude),
                            core::json_field("longitude", &L::longitude), core::json_field("city", &L::city),
                            core::json_field("region", &L::region), core::json_field("country", &L::country),
                            core::json_field("timezone", &L::timezone), core::json_field("location", &L::location));
}

// Also an array of exactly the two numbers, latitude first.
constexpr auto json_fields(core::RecordTag<AdLocation>) {
    return core::json_table("AdLocation", core::RecordForm{.array_form = true},
                            core::json_field("latitude", &AdLocation::latitude),
                            core::json_field("longitude", &AdLocation::longitude));
}

core::Json IpLocation::to_json() const { return core::write_record(*this); }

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

core::Result<AdLocation> AdLocation::from_json(const core::Json& json) { return core::read_record<AdLocation>(json); }

}  // namespace handlers::api
