// The TURN credential request over the project's HTTP client, and the ICE server records.
#include "handlers/webrtc/ice_servers.h"

#include <utility>

#include "core/json_record.h"
#include "core/logging.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace handlers::webrtc {

// Requests TURN credentials from the configured service and turns ICE server records into JSON,
// with a STUN-only list that needs no request. generate_turn_credentials does the work for both
// the credential command and the connectivity test: it checks the settings, posts the ttl, sorts
// the possible failures into texts and parses the reply. The json_fields tables drive both reading
// and writing, so replies and answers share one shape, and a username or credential without a
// value is left out. Settings are read from the environment on each command, and nothing is kept
// between calls.
constexpr auto json_fields(core::RecordTag<IceServer>) {
    return core::json_table("CloudflareICEServer", core::json_field("urls", &IceServer::urls),
                            core::json_field("username", &IceServer::username, core::WhenAbsent::Omit),
                            core::json_field("credential", &IceServer::credential, core::WhenAbsent::Omit));
}

namespace {

// Serves in both directions: generate_turn_credentials parses the service's reply into it, and
// ice_servers_to_json writes it as the answer.
struct IceReply {
    std::vector<IceServer> iceServers;
};

struct TurnRequest {
    std::uint32_t ttl = kDefaultTurnTtl;
};

// A turn reply this large is refused as unreadable (a reply holds a few servers).
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;

constexpr auto json_fields(core::RecordTag<IceReply>) {
    return core::json_table("CloudflareICEResponse", core::json_field("iceServers", &IceReply::iceServers));
}

constexpr auto json_fields(core::RecordTag<TurnRequest>) {
    return core::json_table("TurnCredentialRequest", core::json_field("ttl", &TurnRequest::ttl));
}

// Formats the URLs for the log only: two entries give ["a", "b"] and none gives []. Nothing inside
// a URL is escaped, so this is not a JSON writer.
std::string url_list(const std::vector<std::string>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) out += (i == 0 ? "\"" : ", \"") + urls[i] + "\"";
    return out + "]";
}

}  // namespace

TurnSettings TurnSettings::from_environment() {
    namespace settings = core::settings;
    TurnSettings out;
    // Without the variable, api_url keeps the value it has in TurnSettings. Missing values are not
    // reported here but in generate_turn_credentials, which lets get_fallback_ice_servers work
    // without a key or token.
    if (auto url = settings::text(kTurnApiUrlVariable)) out.api_url = settings::address(kTurnApiUrlVariable, *url);
    out.key_id = settings::text(kTurnKeyIdVariable);
    out.api_token = settings::text(kTurnApiTokenVariable);
    out.timeout = settings::duration(kTurnTimeoutVariable, out.timeout, std::chrono::milliseconds(1),
                                     std::chrono::milliseconds(600'000));
    // Variable i fills entry i, so the names and the default URLs must keep the same length and
    // order.
    for (std::size_t i = 0; i < kStunUrlVariables.size(); ++i) {
        out.stun_urls[i] = settings::text(kStunUrlVariables[i], out.stun_urls[i]);
    }
    return out;
}

core::Result<std::vector<IceServer>> generate_turn_credentials(std::optional<std::uint32_t> ttl,
                                                               const TurnSettings& settings) {
    // The pairs hold pointers, so the settings are not copied. The first missing value, in this
    // order, is the one named in the error, and the dereferences below rely on all three having
    // passed.
    for (const auto& [value, name] : {std::pair{&settings.api_url, kTurnApiUrlVariable},
                                      std::pair{&settings.key_id, kTurnKeyIdVariable},
                                      std::pair{&settings.api_token, kTurnApiTokenVariable}}) {
        if (!*value) return core::fail("TURN service is not configured: " + std::string(name) + " is not set");
    }
    net::Request request;
    request.method = net::Method::post;
    request.url = *settings.api_url + "/v1/turn/keys/" + core::percent_encode(*settings.key_id) +
                  "/credentials/generate-ice-servers";
    request.headers = {{"Authorization", "Bearer " + *settings.api_token}, {"Content-Type", "application/json"}};
    // Only an absent ttl takes the default; a given 0 is sent as 0. A ttl of 60 makes the body
    // {"ttl":60}.
    request.body = core::write_record(TurnRequest{ttl.value_or(kDefaultTurnTtl)}).dump();
    request.timeouts.total = settings.timeout;
    request.max_body_bytes = kMaxReplyBytes;

    net::HttpResult<net::Response> reply = net::send(request);
    // A status other than 0 shows that the reply's head arrived, so the error can name it. This
    // has to come before the general failure check, which would report the same case as a network
    // error.
    if (!reply && reply.error().kind == net::FailureKind::body && reply.error().status != 0) {
        // The head came but its body could not be read.
        const int status = reply.error().status;
        if (status >= 200 && status <= 299) return core::fail("Failed to get response text: " + reply.error().cause);
        const std::string text = "Cloudflare API error: " + net::status_text(status);
        core::print_error_line(text);
        return core::fail(text + " - Unknown error");
    }
    if (!reply) {
        core::print_error_line("Failed to make request to Cloudflare: " + reply.error().cause);
        return core::fail("Network error: " + reply.error().cause);
    }
    if (!reply->success()) {
        std::string words = std::to_string(reply->status());
        // The reason can be empty, so the words are "403 Forbidden" or just "403", without a
        // trailing space.
        if (!reply->head.reason.empty()) words += " " + reply->head.reason;
        // The reply body may echo what was sent; only the status is logged.
        core::print_error_line("Cloudflare API error: " + words);
        // The caller does get the body, made valid UTF-8 because it becomes part of an error text.
        return core::fail("Cloudflare API error: " + words + " - " + core::lossy_utf8(reply->body));
    }
    core::Result<IceReply> parsed = core::parse_record<IceReply>(reply->body);
    if (!parsed) {
        core::print_error_line("Failed to parse Cloudflare response: " + parsed.error());
        return core::fail("Failed to parse response: " + parsed.error());
    }
    core::print_line("Successfully generated TURN credentials: " + std::to_string(parsed->iceServers.size()) +
                     " servers");
    for (std::size_t i = 0; i < parsed->iceServers.size(); ++i) {
        // Only the URLs are logged; the username and credential of a server must stay out of the
        // log.
        core::print_line("Server " + std::to_string(i) + ": urls=" + url_list(parsed->iceServers[i].urls));
    }
    return std::move(parsed->iceServers);
}

core::Json ice_servers_to_json(const std::vector<IceServer>& servers) {
    return core::write_record(IceReply{servers});
}

core::Result<core::Json> generate_cloudflare_turn_credentials(std::optional<std::uint32_t> ttl) {
    core::Result<std::vector<IceServer>> servers = generate_turn_credentials(ttl, TurnSettings::from_environment());
    if (!servers) return core::fail(std::move(servers.error()));
    return ice_servers_to_json(*servers);
}

core::Result<std::string> test_turn_connectivity() {
    // Makes a real request with a ttl of 60 in place of the default. The credentials received are
    // dropped and only their number is reported, so a reply with an empty list also counts as a
    // success.
    core::Result<std::vector<IceServer>> servers = generate_turn_credentials(60, TurnSettings::from_environment());
    if (!servers) return core::fail("TURN connectivity test failed: " + servers.error());
    return "Successfully connected to Cloudflare TURN API. Generated " + std::to_string(servers->size()) +
           " ICE servers.";
}

core::Json get_fallback_ice_servers() {
    const TurnSettings settings = TurnSettings::from_environment();
    // Puts all the STUN URLs into one server record. Its username and credential are empty and
    // therefore left out, which gives {"iceServers":[{"urls":[...]}]}.
    return ice_servers_to_json({IceServer{{settings.stun_urls.begin(), settings.stun_urls.end()}, {}, {}}});
}

}  // namespace handlers::webrtc
