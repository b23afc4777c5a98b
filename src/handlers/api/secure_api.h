// The backend request client: `secure_api_request` joins the backend base address and an
// endpoint, puts the account headers on the request and hands back the reply's text, status and
// success flag, never interpreting it; the command `secure_api_call` lets the front-end send a
// request of its own through it. Also the connectivity probe.
//
// Calls block their thread for the exchange (command bodies run on the runtime's workers). Each
// goes through the backend client (backend_client.h), with its limits. Diagnostic lines begin
// "🔒 [SECURE API] " and never show a header value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace handlers::api {

inline constexpr std::string_view kDefaultAppId = "dozezaviv";

struct ApiReply {
    std::string body;  // decoded by the reply's charset, UTF-8 when it names none
    std::uint16_t status = 0;
    bool success = false;  // 200 <= status <= 299
};

// Headers, in this order: Authorization "License <key>" when a key is given; X-Device-Fingerprint
// when one is given and not empty; X-App-Id (the given one, even empty, else "dozezaviv");
// Content-Type "application/json" always. Errors: a refusal of an endpoint that does not begin
// with "/" ("Endpoint must begin with /: <endpoint>"), "Unsupported HTTP method: <method>",
// "Failed to send request: <cause>", "Failed to read response body: <cause>". Nothing is sent
// when the endpoint or the method is refused. Any status is a reply.
core::Result<ApiReply> secure_api_request(const std::string& endpoint, const std::string& method,
                                          const std::optional<std::string>& body,
                                          const std::optional<std::string>& account_key,
                                          const std::optional<std::string>& device_fingerprint,
                                          const std::optional<std::string>& app_id);

// The argument of secure_api_call, keyed in snake case. `body` must be a string or null.
struct SecureApiRequest {
    std::string endpoint;
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> license_key;
    std::optional<std::string> device_fingerprint;
    std::optional<std::string> app_id;

    static core::Result<SecureApiRequest> from_json(const core::Json& json);
};

// secure_api_call (request): {"status", "body", "success"}, or the request's error text.
core::Result<core::Json> secure_api_call(const SecureApiRequest& request);

// HEAD to the probe address within the probe time-out: true for a 2xx reply, false for anything
// else, a failed exchange and a time-out included.
bool probe_connectivity();

// check_internet_connection: the probe's answer.
bool check_internet_connection();

}  // namespace handlers::api
