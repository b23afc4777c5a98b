// The OpenRouter model count and listing through net::send.
#include "handlers/openrouter_storage/model_listing.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/json.h"
#include "core/text.h"
#include "handlers/openrouter_storage/openrouter_site_settings.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::openrouter_storage {
namespace {

constexpr std::string_view kWhite = " \t\n\r\f\v";

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return std::string();
    const auto last = text.find_last_not_of(kWhite);
    return std::string(text.substr(first, last - first + 1));
}

net::Request listing_request(const OpenRouterSiteSettings& settings, std::string url, std::chrono::milliseconds total) {
    net::Request request;
    request.method = net::Method::get;
    request.url = std::move(url);
    request.headers.push_back({"HTTP-Referer", settings.referer_url});
    request.headers.push_back({"X-Title", "Duzive"});
    request.timeouts.total = total;
    request.max_body_bytes = settings.max_body_bytes;
    return request;
}

std::string status_text(int status, std::string_view reason) {
    return "HTTP error! status: " + std::to_string(status) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// The text of a request that got no usable reply: a request that could not be made, a failed
// status whose body could not be read, a body that broke off (`body_prefix`), or no reply at all
// (`fetch_prefix`).
std::string failure_text(const net::Failure& failure, std::string_view body_prefix, std::string_view fetch_prefix) {
    if (failure.kind == net::FailureKind::invalid_request) return "Failed to create HTTP client: " + failure.cause;
    if (failure.kind == net::FailureKind::body) {
        if (failure.status != 0 && (failure.status < 200 || failure.status > 299)) {
            return status_text(failure.status, net::standard_reason(failure.status).value_or(""));
        }
        return std::string(body_prefix) + failure.cause;
    }
    return std::string(fetch_prefix) + failure.cause;
}

}  // namespace

core::Result<std::uint64_t> fetch_openrouter_models_count(const std::string& api_key) {
    const OpenRouterSiteSettings settings = OpenRouterSiteSettings::from_environment();
    net::Request request = listing_request(settings, settings.api_url + "/api/v1/models/count", settings.count_timeout);
    request.headers.insert(request.headers.begin(), net::Header{"Authorization", "Bearer " + api_key});
    net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) return core::fail(failure_text(reply.error(), "Failed to parse response: ", "Failed to fetch models count: "));
    if (!reply->success()) return core::fail(status_text(reply->status(), reply->head.reason));
    core::Result<core::Json> body = core::parse_json(reply->body);
    if (!body) return core::fail("Failed to parse response: " + body.error());
    if (body->is_object()) {
        const auto count = body->find("count");
        if (count != body->end() && count->is_number_unsigned()) return count->get<std::uint64_t>();
        if (count != body->end() && count->is_number_integer() && count->get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(count->get<std::int64_t>());
        }
    }
    return core::fail(std::string("Missing or invalid count field"));
}

core::Result<std::string> fetch_openrouter_models(const std::string& api_key,
                                                  const std::optional<std::string>& output_modalities) {
    const OpenRouterSiteSettings settings = OpenRouterSiteSettings::from_environment();
    std::string modalities = trimmed(output_modalities.value_or(std::string()));
    if (modalities.empty()) modalities = "text";
    net::Request request = listing_request(
        settings, settings.api_url + "/api/v1/models?output_modalities=" + core::percent_encode(modalities),
        settings.list_timeout);
    const std::string key = trimmed(api_key);
    if (!key.empty()) request.headers.insert(request.headers.begin(), net::Header{"Authorization", "Bearer " + key});
    net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) return core::fail(failure_text(reply.error(), "Failed to read response body: ", "Failed to fetch models: "));
    if (!reply->success()) return core::fail(status_text(reply->status(), reply->head.reason));
    return std::move(reply->body);
}

}  // namespace handlers::openrouter_storage
