// The feed request, the diagnostic request and impression reports (see ads_feed.h).
#include "handlers/ads/ads_feed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::ads {
namespace {

// Talks to the advertisement server and to the tracking addresses, turning every failure into an
// error text. A feed fetch runs in a strict order: location lookup, both coordinates parsed,
// request sent, status checked, body parsed; the first step that fails ends it. The diagnostic
// request shares the request builder but skips the lookup and the status check. Impression reports
// build their own request and are judged by the reply's head alone. No state is kept between
// calls.
constexpr std::string_view kPlatformName = "MacOS";

void feed_log(std::string_view text) { core::print_line(fmt::format("📢 fetch_ads: {}", text)); }

// Builds the POST for both the real feed and the diagnostic request, so the two share address,
// headers, time-outs and body cap. The cap is clamped to size_t before the cast: where size_t has
// 32 bits, a setting of 5 GiB becomes 4 GiB minus one byte, while a bare cast would wrap it to 1
// GiB.
net::Request feed_request(const AdsSettings& settings, const core::Json& body) {
    net::Request request;
    request.method = net::Method::post;
    request.url = settings.ads_server + "/ads/get";
    request.headers = {{"accept", "application/json"}, {"Content-Type", "application/json"}};
    request.body = compact(body);
    request.timeouts.total = settings.feed_timeout;
    request.timeouts.connect = settings.connect_timeout;
    // A larger body is refused as it arrives, before it is held whole.
    request.max_body_bytes = static_cast<std::size_t>(
        std::min<uint64_t>(settings.max_feed_bytes, std::numeric_limits<std::size_t>::max()));
    return request;
}

}  // namespace

std::string status_words(int status, std::string_view reason) {
    // HTTP/2 replies carry no reason phrase, so an empty one is normal and the text is then made
    // from the code alone.
    if (reason.empty()) return net::status_text(status);
    return fmt::format("{} {}", status, reason);
}

core::Result<double> parse_coordinate(std::string_view text) {
    std::string_view digits = text;
    // std::from_chars does not accept a leading plus, so "+13.4" is passed on as "13.4". The empty
    // check comes after this step, so a lone "+" is reported as an empty string too.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return core::fail("cannot parse float from empty string");
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) return core::fail("number out of range");
    // from_chars stops at the first character that does not fit and still reports success: "52.5N"
    // gives 52.5 with the end at "N". Comparing the end with the end of the text rejects such
    // input. It also reads "inf" and "nan" as numbers, which the isfinite test turns away.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        return core::fail("invalid float literal");
    }
    return value;
}

core::Result<AdsResponse> fetch_ads_feed(const AdsServices& services) {
    const AdsSettings& settings = services.settings;
    feed_log("Starting ad fetch process");
    // Calling an empty std::function throws, so a lookup that was not set becomes an ordinary
    // error result.
    core::Result<LocationText> location = services.location ? services.location() : core::fail("error");
    if (!location) {
        feed_log("Failed to get location: " + location.error());
        return core::fail("Failed to get location: " + location.error());
    }
    feed_log(fmt::format("Got location - lat: {}, lon: {}", location->latitude, location->longitude));

    // Both coordinates must be finite numbers before the request is built, so a lookup that
    // answers "null" ends here and nothing is sent.
    const core::Result<double> latitude = parse_coordinate(location->latitude);
    if (!latitude) {
        feed_log("Failed to parse latitude: " + latitude.error());
        return core::fail("Invalid latitude: " + latitude.error());
    }
    const core::Result<double> longitude = parse_coordinate(location->longitude);
    if (!longitude) {
        feed_log("Failed to parse longitude: " + longitude.error());
        return core::fail("Invalid longitude: " + longitude.error());
    }

    const AdRequest body{*latitude, *longitude, std::string(kPlatformName)};
    const net::Request request = feed_request(settings, to_json(body));
    feed_log(fmt::format("Making API request to {} with lat={}, lon={}, user_agent={}", request.url, *latitude,
                         *longitude, kPlatformName));

    const net::HttpResult<net::Response> reply = net::send(request);
    if (!reply) {
        // A failure of kind body means that the head had arrived and reading the body failed;
        // other kinds are reported as network errors.
        const std::string prefix =
            reply.error().kind == net::FailureKind::body ? "Failed to get response text: " : "Network error: ";
        feed_log(prefix + reply.error().cause);
        return core::fail(prefix + reply.error().cause);
    }
    const std::string status = status_words(reply->status(), reply->head.reason);
    feed_log("Got response with status: " + status);
    // The status is checked before the body is parsed, so an error page is reported by its status
    // and not as malformed JSON.
    if (!reply->success()) {
        const std::string text = "Ads API request failed: " + status;
        feed_log(text);
        return core::fail(text);
    }

    const std::string text = net::body_text(*reply);
    feed_log("Raw API response: " + text);
    core::Result<AdsResponse> response = parse_ads_response(text);
    if (!response) {
        feed_log("Failed to parse ads response: " + response.error());
        feed_log("Response text was: " + text);
        return core::fail("Failed to parse ads response: " + response.error());
    }
    feed_log(fmt::format("Parsed response - success: {}, ads count: {}", response->success, response->ads.size()));
    return response;
}

core::Result<std::string> fetch_ads_body(const AdsServices& services) {
    core::Result<AdsResponse> feed = fetch_ads_feed(services);
    if (!feed) return core::fail(feed.error());
    std::string out = compact(to_json(*feed));
    feed_log("Returning serialized response");
    return out;
}

// Answers a failed status such as 500 as a success holding the body text, because the caller wants
// to see what the server said. The status itself goes only to the log.
core::Result<std::string> test_ads_api_direct(const AdsSettings& settings) {
    core::print_line("🧪 Testing ads API directly...");
    core::Json body = core::Json::object();
    body["latitude"] = settings.test_latitude;
    body["longitude"] = settings.test_longitude;
    body["userAgent"] = "Windows";
    core::print_line("🧪 Making test request to ads API...");
    const net::HttpResult<net::Response> reply = net::send(feed_request(settings, body));
    if (!reply) {
        if (reply.error().kind != net::FailureKind::body) {
            core::print_line("🧪 Test API failed: " + reply.error().cause);
            return core::fail("Test API failed: " + reply.error().cause);
        }
        // The head came but the body did not: the command still answers, with the reason.
        const std::string text = "Failed to read response: " + reply.error().cause;
        core::print_line("🧪 Test API response body: " + text);
        return text;
    }
    core::print_line("🧪 Test API response status: " + status_words(reply->status(), reply->head.reason));
    std::string text = net::body_text(*reply);
    core::print_line("🧪 Test API response body: " + text);
    return text;
}

core::Result<std::string> track_ad_impression(const AdsSettings& settings, const std::string& ad_id,
                                              const std::string& visit_register_url) {
    net::Request request;
    request.url = visit_register_url;
    request.timeouts.connect = settings.connect_timeout;
    request.timeouts.total = settings.impression_timeout;
    // Tracking addresses commonly answer with a redirect; the status that counts is the last one.
    request.follow_redirects = true;
    // Only the head is wanted: the exchange ends as soon as it arrives, so the body is never read.
    std::optional<net::ResponseHead> head;
    // The callback stores the head through a reference to a local, which works because the stream
    // call returns before that local goes out of scope. Returning false is what ends the exchange.
    const net::StreamCallbacks callbacks{[&head](const net::ResponseHead& h) {
                                             head = h;
                                             return false;
                                         },
                                         nullptr};
    const net::HttpResult<net::ResponseHead> reply = net::stream(request, callbacks);
    // The stored head decides the outcome, not the stream's result, since the exchange is cut
    // short on purpose. The result is read only when no head came, to find the cause.
    if (!head) {
        return core::fail("Failed to track ad impression: " + (reply ? std::string("no reply") : reply.error().cause));
    }
    if (!head->success()) {
        return core::fail("Failed to track ad impression: " + status_words(head->status, head->reason));
    }
    return "Ad impression tracked successfully for ad: " + ad_id;
}

core::Result<std::string> track_ad_impression_if_online(const AdsServices& services, const std::string& ad_id,
                                                        const std::string& visit_register_url) {
    // A probe that is not set counts as offline, so nothing is sent. A probe that fails is
    // different from one that answers false: the first returns its error, the second a normal "not
    // tracked" text.
    const core::Result<bool> online = services.probe ? services.probe() : core::Result<bool>(false);
    if (!online) return core::fail(online.error());
    if (!*online) return "Offline - impression for ad " + ad_id + " not tracked";
    return track_ad_impression(services.settings, ad_id, visit_register_url);
}

}  // namespace handlers::ads
