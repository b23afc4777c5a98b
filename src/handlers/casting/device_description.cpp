// Fetching and reading device descriptions.
#include "handlers/casting/device_description.h"

#include <optional>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "net/http_client.h"
#include "net/redirect_policy.h"

namespace handlers::casting {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kTotalTimeout{15000};

std::string_view local_name(const char* name) {
    const std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The first element child of `node` with this local name (any namespace prefix).
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_node item : node.children()) {
        if (item.type() == pugi::node_element && local_name(item.name()) == name) return item;
    }
    return {};
}

std::string text_of(const pugi::xml_node& node) {
    std::string_view text(node.child_value());
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

struct Found {
    pugi::xml_node device;
    pugi::xml_node service;
};

std::optional<Found> find_av_transport(const pugi::xml_node& device, int depth) {
    for (const pugi::xml_node service : child(device, "serviceList").children()) {
        if (service.type() != pugi::node_element || local_name(service.name()) != "service") continue;
        if (text_of(child(service, "serviceType")) == kAvTransportType) return Found{device, service};
    }
    if (depth >= kMaxDeviceDepth) return std::nullopt;
    for (const pugi::xml_node embedded : child(device, "deviceList").children()) {
        if (embedded.type() != pugi::node_element || local_name(embedded.name()) != "device") continue;
        if (std::optional<Found> found = find_av_transport(embedded, depth + 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::string Renderer::description_line() const {
    return fmt::format("[{}][{}] {} @ {}", device_type, service_type, friendly_name, description_url);
}

bool is_url_at_device(std::string_view url, std::string_view sender) {
    const std::optional<net::Origin> origin = net::origin_of(url);
    return origin && origin->scheme == "http" && !sender.empty() && origin->host == sender;
}

core::Result<Renderer> read_description(std::string_view xml, std::string_view description_url,
                                        std::string_view sender) {
    if (xml.size() > kMaxDescriptionBytes) {
        return std::unexpected(fmt::format("description is larger than {} bytes", kMaxDescriptionBytes));
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype);
    if (!parsed) return std::unexpected(fmt::format("description is not well-formed XML: {}", parsed.description()));
    for (const pugi::xml_node node : document.children()) {
        if (node.type() == pugi::node_doctype) return std::unexpected("description holds a document type declaration");
    }
    const pugi::xml_node root = document.document_element();
    const pugi::xml_node device = child(root, "device");
    if (local_name(root.name()) != "root" || !device) return std::unexpected("description has no root device");

    const std::optional<Found> found = find_av_transport(device, 0);
    if (!found) return std::unexpected("no device offers the AV Transport service");

    const std::string url_base = text_of(child(root, "URLBase"));
    const std::string base = url_base.empty() ? std::string(description_url) : url_base;
    const std::string control = text_of(child(found->service, "controlURL"));
    const std::optional<std::string> control_url =
        control.empty() ? std::nullopt : net::resolve_location(base, control);
    if (!control_url || !is_url_at_device(*control_url, sender)) {
        return std::unexpected(fmt::format("control URL '{}' is not at the device's address {}",
                                           control_url.value_or(control), sender));
    }
    return Renderer{
        .device_type = text_of(child(found->device, "deviceType")),
        .service_type = text_of(child(found->service, "serviceType")),
        .friendly_name = text_of(child(found->device, "friendlyName")),
        .description_url = std::string(description_url),
        .control_url = *control_url,
    };
}

core::Result<Renderer> fetch_renderer(const SsdpAnswer& answer) {
    if (!is_url_at_device(answer.location, answer.sender)) {
        return std::unexpected(
            fmt::format("description URL '{}' is not at the device's address {}", answer.location, answer.sender));
    }
    net::Request request;
    request.url = answer.location;
    request.timeouts.connect = kConnectTimeout;
    request.timeouts.total = kTotalTimeout;
    request.max_body_bytes = kMaxDescriptionBytes;
    const net::HttpResult<net::Response> response = net::send(request);
    if (!response) return std::unexpected(fmt::format("cannot fetch '{}': {}", answer.location, response.error().cause));
    if (!response->success()) {
        return std::unexpected(fmt::format("cannot fetch '{}': HTTP {}", answer.location, response->status()));
    }
    core::Result<Renderer> renderer = read_description(response->body, answer.location, answer.sender);
    if (!renderer) return std::unexpected(fmt::format("'{}': {}", answer.location, renderer.error()));
    return renderer;
}

}  // namespace handlers::casting
