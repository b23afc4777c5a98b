// A media renderer's UPnP device description: fetched from the LOCATION of its search answer and
// read with pugixml into the few fields casting needs. A description is refused when it is large,
// holds a document type declaration, or sends control anywhere but the device that answered.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/casting/ssdp_search.h"

namespace handlers::casting {

inline constexpr std::string_view kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
// Real descriptions are a few kilobytes; nothing larger is read.
inline constexpr std::size_t kMaxDescriptionBytes = 256 * 1024;
// Embedded devices are looked through this many levels deep.
inline constexpr int kMaxDeviceDepth = 6;

struct Renderer {
    std::string device_type;      // deviceType of the device that offers AV Transport
    std::string service_type;     // serviceType of that service
    std::string friendly_name;    // friendlyName of that device
    std::string description_url;  // where the description was fetched
    std::string control_url;      // the service's controlURL, absolute

    // "[<device type>][<service type>] <friendly name> @ <description URL>": what a cast's device
    // query is matched against.
    std::string description_line() const;
};

// True when `url` is an absolute http address whose host is exactly `sender` (a dotted IPv4
// address), on any port: the only addresses of a device that casting will send requests to.
bool is_url_at_device(std::string_view url, std::string_view sender);

// Reads a fetched description. The AV Transport service is looked for in the root device, then
// in its embedded devices, depth first; its controlURL is resolved against URLBase when present,
// else against the description URL. Failures (the cause only): "description is larger than
// <n> bytes", "description is not well-formed XML: <reason>", "description holds a document type
// declaration", "description has no root device", "no device offers the AV Transport service",
// "control URL '<url>' is not at the device's address <sender>".
core::Result<Renderer> read_description(std::string_view xml, std::string_view description_url,
                                        std::string_view sender);

// Fetches the description of `answer` (its LOCATION must be at the answering address; no
// redirects; time-outs; size cap) and reads it. Failures give the cause, naming the URL.
core::Result<Renderer> fetch_renderer(const SsdpAnswer& answer);

}  // namespace handlers::casting
