// The Gemini live-session token: one POST to Google's auth-token endpoint with the saved key.
#include "handlers/gateway/live_token.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>

#include "core/text.h"
#include "db/store.h"
#include "handlers/gateway/credentials.h"
#include "handlers/gateway/provider_http.h"
#include "net/http_types.h"

namespace handlers::gateway {
namespace {

// Trades the account's saved Google key for a single-use live-session token. gemini_live_token
// looks up the key, posts the body built by live_token_request and returns the token with its
// expiry; gateway_gemini_live_token calls it with the current time. Passing one `now` through
// keeps the requested and the reported expiry in step. A refusal by Google is also recorded
// against the account, while a failed exchange is only returned.
constexpr std::string_view kGoogleId = "google";
constexpr std::string_view kAuthTokensPath = "/v1alpha/auth_tokens";
constexpr std::string_view kKeyHeader = "x-goog-api-key";
constexpr std::chrono::hours kTokenLifetime{4};
constexpr std::chrono::minutes kNewSessionWindow{5};

// Rounds down, so a stated time is at most a second early and not later than the instant given.
std::string whole_seconds_zulu(core::SysTime instant) {
    return core::format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(instant), true);
}

}  // namespace

core::Json live_token_request(core::SysTime now) {
    core::Json body = core::Json::object();
    // One use per token. With `now` at 10:00 a session must be started by 10:05, and the token
    // expires at 14:00.
    body["uses"] = 1;
    body["expireTime"] = whole_seconds_zulu(now + kTokenLifetime);
    body["newSessionExpireTime"] = whole_seconds_zulu(now + kNewSessionWindow);
    return body;
}

core::Result<core::Json> gemini_live_token(platform::AppHandle app, core::SysTime now) {
    const std::string account = current_byok_account_key(app);
    core::Result<ProviderCredential> credential =
        db::with_connection([&](db::Connection& conn) { return provider_credential(conn, account, kGoogleId); });
    if (!credential) return core::fail(std::move(credential.error()));
    // A reference into `credential`, which must stay in place until the last cut_secret below.
    const std::string& key = credential->key;
    const GatewaySettings settings = GatewaySettings::from_environment();

    net::Request request;
    request.method = net::Method::post;
    request.url = settings.google_live_url + std::string(kAuthTokensPath);
    request.headers = {{std::string(kKeyHeader), key}, {"Content-Type", "application/json"}};
    request.credential_headers = {std::string(kKeyHeader)};
    request.body = live_token_request(now).dump();
    request.timeouts = gateway_timeouts(true, settings);

    core::Result<ProviderReply> reply = exchange(request, key, settings);
    if (!reply) {
        std::string cause = std::move(reply.error());
        // The sentence below already says that Google could not be reached, so the shared prefix
        // is removed to avoid saying it twice.
        if (cause.starts_with(kUnreachable)) cause.erase(0, kUnreachable.size());
        return core::fail("Google could not be reached: " + cause);
    }
    core::Result<core::Json> parsed = core::parse_json(reply->body);
    // A body that is not JSON becomes null and not an error yet: a refusal with an HTML page must
    // still be reported as a refusal, with the default message below.
    const core::Json answer = parsed ? std::move(*parsed) : core::Json(nullptr);

    if (!reply->success()) {
        std::string message = "Google refused the key.";
        if (answer.is_object()) {
            const auto error = answer.find("error");
            if (error != answer.end() && error->is_object()) {
                const auto text = error->find("message");
                if (text != error->end() && text->is_string()) message = core::cut_secret(text->get<std::string>(), key);
            }
        }
        // Recorded before the return, because the next line moves `message` away.
        record_provider_failure(account, kGoogleId, message);
        return core::fail(std::move(message));
    }
    const auto name = answer.is_object() ? answer.find("name") : answer.end();
    // The order matters: `name` may be dereferenced only once it is known not to be the end.
    if (!answer.is_object() || name == answer.end() || !name->is_string()) {
        return core::fail("Google did not return a lesson pass.");
    }
    core::Json result = core::Json::object();
    result["token"] = name->get<std::string>();
    // Computed from the same `now` as the request's "expireTime", not read from the reply.
    result["expires_at"] = core::format_rfc3339_utc(now + kTokenLifetime, false);
    return result;
}

core::Result<core::Json> gateway_gemini_live_token(platform::AppHandle app) {
    // The tick of system_clock differs between platforms, so the time is converted to nanoseconds
    // explicitly.
    return gemini_live_token(app, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace handlers::gateway
