/*
 * Fetches the release manifest with at most two GETs and looks up values in the parsed JSON
 * without throwing on unexpected types. Both requests go through one helper that turns a transport
 * failure or a bad status into a ManifestFailure, so callers handle a single error type. The
 * object lookups return pointers into the caller's JSON, which must outlive them and stay
 * unmodified.
 */
#include "handlers/update/release_manifest.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "core/logging.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::update {
namespace {

// A plain GET: no headers of ours; a connect limit and an idle limit so a dead host fails.
std::expected<std::string, ManifestFailure> get_manifest(const std::string& url) {
    net::Request request;
    request.url = url;
    request.timeouts.connect = std::chrono::seconds(30);
    request.timeouts.low_speed_time = std::chrono::seconds(60);
    request.max_body_bytes = 16 * 1024 * 1024;
    net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) return std::unexpected(ManifestFailure{ManifestFailure::Kind::no_response, reply.error().cause});
    if (!reply->success()) {
        return std::unexpected(ManifestFailure{ManifestFailure::Kind::status, net::status_text(reply->status())});
    }
    return std::move(reply->body);
}

}  // namespace

std::string platform_manifest_url(const UpdateSettings& settings) {
    return settings.base_url + settings.platform_manifest;
}

std::expected<std::string, ManifestFailure> fetch_release_manifest(const UpdateSettings& settings,
                                                                   std::string_view fallback_line) {
    // Any 2xx body ends the search here, even one that is not valid JSON: parsing is left to the
    // caller, so a damaged platform manifest does not lead to the generic one.
    if (auto first = get_manifest(platform_manifest_url(settings))) return first;
    core::print_line(fallback_line);
    return get_manifest(settings.base_url + "latest.json");
}

std::optional<std::string> manifest_text(const core::Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(std::string(key));
    // The type test comes before get, which would throw on a number or null.
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

const core::Json* manifest_object(const core::Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_object()) return nullptr;
    return &*found;
}

const core::Json* platform_entry(const core::Json& manifest) {
    const core::Json* platforms = manifest_object(manifest, "platforms");
    return platforms != nullptr ? manifest_object(*platforms, kPlatformKey) : nullptr;
}

}  // namespace handlers::update
