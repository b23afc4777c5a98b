// Source images, result downloads, the progress event and the provider address rule.
#include "handlers/gateway/image_results.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json.h"
#include "handlers/gateway/image_models.h"
#include "net/http_client.h"
#include "net/redirect_policy.h"

namespace handlers::gateway {
namespace {

// Converts source images between data URLs and bare base64, fetches a result image, reports
// progress and decides which provider addresses may receive a key. The functions keep no state
// between calls and do not call one another. The download words a refused reply through
// map_image_provider_error, so it reads like a failed listing. It does not check the address
// itself: provider_address_allowed is a separate question for the caller to ask.
constexpr std::string_view kDataPrefix = "data:";

// Bytes of 0x80 and above are refused whether char is signed or not: signed they are negative and
// fail the first test, unsigned they fail the second.
bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool host_under(std::string_view host, std::string_view suffix) {
    if (suffix.empty()) return false;
    if (host == suffix) return true;
    // With "bfl.ai" (6 characters), "api.bfl.ai" (10) has "." at index 10 - 6 - 1 = 3 and matches;
    // "evilbfl.ai" has "l" there and does not. The size test must come first, or the index could
    // wrap below zero.
    return host.size() > suffix.size() && host.ends_with(suffix) && host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

SourceImage split_source_image(std::string_view text) {
    if (!text.starts_with(kDataPrefix)) return {"image/png", std::string(text)};
    const std::string_view rest = text.substr(kDataPrefix.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return {"image/png", std::string(text)};
    const std::string_view header = rest.substr(0, comma);
    // "data:image/jpeg;base64,AAAA" has the header "image/jpeg;base64" and gives ("image/jpeg",
    // "AAAA"). Without a ";" find() returns npos and substr takes the whole header as the type.
    return {std::string(header.substr(0, header.find(';'))), std::string(rest.substr(comma + 1))};
}

std::string to_data_url(std::string_view text) {
    if (text.starts_with(kDataPrefix)) return std::string(text);
    return "data:image/png;base64," + std::string(text);
}

core::Result<DownloadedImage> download_image_as_base64(std::string_view url, const ImageSettings& settings) {
    net::Request request;
    request.method = net::Method::get;
    request.url = std::string(url);
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.total = settings.generate_timeout;
    request.max_body_bytes = settings.image_max_bytes;
    net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) {
        const net::Failure& failure = reply.error();
        if (failure.kind != net::FailureKind::body) return core::fail("Could not download the image: " + failure.cause);
        // The head came: a failed reply is still that reply, without words of its own.
        if (failure.status != 0 && (failure.status < 200 || failure.status > 299)) {
            return core::fail(map_image_provider_error(failure.status, ""));
        }
        // Left for a successful status whose body broke off or passed image_max_bytes.
        return core::fail("Could not read the image: " + failure.cause);
    }
    if (!reply->success()) return core::fail(map_image_provider_error(reply->status(), reply->body));
    DownloadedImage out;
    const std::optional<std::string_view> type = reply->head.header("content-type");
    out.media_type = type && visible_ascii(*type) ? std::string(*type) : std::string("image/png");
    out.base64 = core::base64_encode(std::string_view(reply->body));
    return out;
}

void emit_image_progress(platform::AppHandle app, std::string_view request_id, std::string_view message) {
    core::Json payload = core::Json::object();
    payload["request_id"] = std::string(request_id);
    payload["message"] = std::string(message);
    app.shell().emit(kImageProgressEvent, payload);
}

bool provider_address_allowed(std::string_view url, const std::vector<std::string>& hosts,
                              const std::vector<std::string>& http_hosts) {
    const std::optional<net::Origin> origin = net::origin_of(url);
    if (!origin || origin->host.empty()) return false;
    // Matches the whole host name only; unlike `hosts`, a name under a listed one does not count.
    const auto listed = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), origin->host) != names.end();
    };
    // Being in `http_hosts` only lifts the https demand. The host must still pass the test below,
    // so a local http service has to be covered by both lists; an empty `hosts` refuses every
    // address.
    if (origin->scheme != "https" && !(origin->scheme == "http" && listed(http_hosts))) return false;
    return std::any_of(hosts.begin(), hosts.end(),
                       [&](const std::string& suffix) { return host_under(origin->host, suffix); });
}

}  // namespace handlers::gateway
