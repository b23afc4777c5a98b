// The approximate place of this machine from its public address, asked of an IP-geolocation
// service over plain HTTP (GET "/json/" on the location host setting), and the location record the
// advertisement server echoes. No cache: every call asks again.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace handlers::api {

// Eight texts. Each is the service's member of the same row as text: a string without quotes,
// any other value as compact JSON, a missing or null member as "null". `location` is city,
// region and country joined with ", ".
struct IpLocation {
    std::string ip;         // "query"
    std::string latitude;   // "lat"
    std::string longitude;  // "lon"
    std::string city;       // "city"
    std::string region;     // "regionName"
    std::string country;    // "country"
    std::string timezone;   // "timezone"
    std::string location;

    // {"ip", "latitude", "longitude", "city", "region", "country", "timezone", "location"}.
    core::Json to_json() const;
};

// The record from a service answer's text; fails with the JSON reader's error.
core::Result<IpLocation> read_ip_location(std::string_view body);

// Asks the service, any status accepted, within `timeout` for the whole exchange (none: no limit).
// Writes "info: <city>" on success; on any failure writes "error: <cause>" and fails with "error".
core::Result<IpLocation> fetch_ip_location(std::optional<std::chrono::milliseconds> timeout);

// get_app_location: fetch_ip_location within the location time-out setting (it runs inline, on
// the thread that delivers the call, so it must never hold that thread long); "error" on failure.
core::Result<core::Json> get_app_location();

// The advertisement server's location: {latitude, longitude}, both required numbers, or an
// array of exactly two numbers, latitude first.
struct AdLocation {
    double latitude = 0;
    double longitude = 0;

    static core::Result<AdLocation> from_json(const core::Json& json);
};

}  // namespace handlers::api
