// SOAP requests to the AV Transport service, and reading the faults they answer.
#include "handlers/casting/av_transport.h"

#include <chrono>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "net/http_client.h"

namespace handlers::casting {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kTotalTimeout{20000};
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::string xml_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string_view local_name(const char* name) {
    const std::string_view text(name);
    const std::size_t colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The first element below `node` (at any depth, without recursion) with this local name.
pugi::xml_node descendant(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node item = node.first_child(); item;) {
        if (item.type() == pugi::node_element && local_name(item.name()) == name) return item;
        if (item.first_child()) {
            item = item.first_child();
            continue;
        }
        while (item && !item.next_sibling() && item != node) item = item.parent();
        if (!item || item == node) break;
        item = item.next_sibling();
    }
    return {};
}

}  // namespace

std::string soap_envelope(std::string_view service_type, std::string_view action, const SoapArguments& arguments) {
    std::string body;
    for (const auto& [name, value] : arguments) body += fmt::format("<{0}>{1}</{0}>", name, xml_text(value));
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<s:Body><u:{0} xmlns:u=\"{1}\">{2}</u:{0}></s:Body></s:Envelope>",
        action, xml_text(service_type), body);
}

std::string soap_failure(int status, std::string_view body) {
    pugi::xml_document document;
    if (body.size() <= kMaxReplyBytes && document.load_buffer(body.data(), body.size())) {
        const pugi::xml_node error = descendant(document, "UPnPError");
        const std::string code = descendant(error, "errorCode").child_value();
        const std::string description = descendant(error, "errorDescription").child_value();
        if (error && !code.empty()) {
            return description.empty() ? fmt::format("UPnP error {}", code)
                                       : fmt::format("UPnP error {}: {}", code, description);
        }
    }
    return fmt::format("HTTP {}", status);
}

core::Result<void> invoke_action(const Renderer& renderer, std::string_view action, const SoapArguments& arguments) {
    net::Request request;
    request.method = net::Method::post;
    request.url = renderer.control_url;
    request.headers = {
        {"Content-Type", "text/xml; charset=\"utf-8\""},
        {"SOAPAction", fmt::format("\"{}#{}\"", renderer.service_type, action)},
    };
    request.body = soap_envelope(renderer.service_type, action, arguments);
    request.timeouts.connect = kConnectTimeout;
    request.timeouts.total = kTotalTimeout;
    request.max_body_bytes = kMaxReplyBytes;
    const net::HttpResult<net::Response> response = net::send(request);
    if (!response) return std::unexpected(response.error().cause);
    if (!response->success()) return std::unexpected(soap_failure(response->status(), response->body));
    return {};
}

core::Result<void> set_av_transport_uri(const Renderer& renderer, std::string_view uri) {
    const SoapArguments arguments = {{"InstanceID", "0"}, {"CurrentURI", std::string(uri)}, {"CurrentURIMetaData", ""}};
    if (core::Result<void> done = invoke_action(renderer, "SetAVTransportURI", arguments); !done) {
        return std::unexpected("Failed to set AVTransportURI: " + done.error());
    }
    return {};
}

core::Result<void> play(const Renderer& renderer) {
    if (core::Result<void> done = invoke_action(renderer, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}); !done) {
        return std::unexpected("Failed to Play: " + done.error());
    }
    return {};
}

}  // namespace handlers::casting
