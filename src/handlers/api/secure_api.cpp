// The backend request client and the connectivity probe over the project's HTTP client.
#include "handlers/api/secure_api.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/logging.h"
#include "handlers/api/backend_client.h"
#include "net/body_text.h"
#include "net/http_client.h"

namespace handlers::api {
namespace {

constexpr std::string_view kLinePrefix = "🔒 [SECURE API] ";

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::optional<net::Method> method_of(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, net::Method>, 5> kMethods{{
        {"GET", net::Method::get},
        {"POST", net::Method::post},
        {"PUT", net::Method::put},
        {"DELETE", net::Method::delete_},
        {"PATCH", net::Method::patch},
    }};
    const std::string upper = ascii_upper(name);
    for (const auto& [text, method] : kMethods) {
        if (upper == text) return method;
    }
    return std::nullopt;
}

}  // namespace

core::Result<ApiReply> secure_api_request(const std::string& endpoint, const std::string& method,
                                          const std::optional<std::string>& body,
                                          const std::optional<std::string>& account_key,
                                          const std::optional<std::string>& device_fingerprint,
                                          const std::optional<std::string>& app_id) {
    // An endpoint is a path on the backend: without the leading "/" it could name another host
    // ("@evil.example/x") or port.
    if (!endpoint.starts_with('/')) return core::fail("Endpoint must begin with /: " + endpoint);

    core::print_line(std::string(kLinePrefix) + "Making " + method + " request to: " + endpoint);
    const std::optional<net::Method> chosen = method_of(method);
    if (!chosen) return core::fail("Unsupported HTTP method: " + method);

    BackendRequest request;
    request.method = *chosen;
    request.path = endpoint;
    request.account_key = account_key;
    if (device_fingerprint && !device_fingerprint->empty()) {
        request.headers.push_back({"X-Device-Fingerprint", *device_fingerprint});
    }
    request.headers.push_back({"X-App-Id", app_id.value_or(std::string(kDefaultAppId))});
    request.json = true;
    request.body = body;

    net::HttpResult<net::Response> response = BackendClient().send(request);
    if (!response) {
        const net::Failure& failure = response.error();
        if (failure.kind == net::FailureKind::body) return core::fail("Failed to read response body: " + failure.cause);
        return core::fail("Failed to send request: " + failure.cause);
    }
    ApiReply reply;
    reply.status = static_cast<std::uint16_t>(response->status());
    reply.success = response->success();
    reply.body = net::body_text(*response);
    core::print_line(std::string(kLinePrefix) + "Response status: " + std::to_string(reply.status) +
                     ", success: " + (reply.success ? "true" : "false"));
    return reply;
}

constexpr auto json_fields(core::RecordTag<SecureApiRequest>) {
    using R = SecureApiRequest;
    return core::json_table(
        "SecureApiRequest", core::json_field("endpoint", &R::endpoint), core::json_field("method", &R::method),
        core::json_field("body", &R::body), core::json_field("license_key", &R::license_key),
        core::json_field("device_fingerprint", &R::device_fingerprint), core::json_field("app_id", &R::app_id));
}

// The reply as secure_api_call answers it.
constexpr auto json_fields(core::RecordTag<ApiReply>) {
    return core::json_table("ApiReply", core::json_field("status", &ApiReply::status),
                            core::json_field("body", &ApiReply::body), core::json_field("success", &ApiReply::success));
}

core::Result<SecureApiRequest> SecureApiRequest::from_json(const core::Json& json) {
    return core::read_record<SecureApiRequest>(json);
}

core::Result<core::Json> secure_api_call(const SecureApiRequest& request) {
    core::Result<ApiReply> reply = secure_api_request(request.endpoint, request.method, request.body,
                                                      request.license_key, request.device_fingerprint, request.app_id);
    if (!reply) return core::fail(std::move(reply.error()));
    return core::write_record(*reply);
}

bool probe_connectivity() {
    net::Request request;
    request.method = net::Method::head;
    const ServiceSettings settings = ServiceSettings::from_environment();
    request.url = settings.probe_url;
    request.timeouts.total = settings.probe_timeout;
    const net::HttpResult<net::Response> response = net::send(request);
    return response && response->success();
}

bool check_internet_connection() { return probe_connectivity(); }

}  // namespace handlers::api
