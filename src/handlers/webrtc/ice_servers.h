// ICE servers for the web side's WebRTC connections (owner file commands/sharing.cpp): short-lived
// TURN credentials from Cloudflare's TURN service, a check that the service answers, and a fixed
// list of public STUN servers for when TURN is unavailable.
//
// generate_cloudflare_turn_credentials (ttl?: seconds, 86,400 when absent) -> {"iceServers": [...]}
//   POST <api>/v1/turn/keys/<key id>/credentials/generate-ice-servers with {"ttl": ttl},
//   Authorization "Bearer <token>", 20-second time-out. Each server: "urls" first, then
//   "username" and "credential" only when the service gave them; other keys are dropped.
//   Errors: "TURN service is not configured: <setting> is not set"; "Network error: <reason>";
//   "Cloudflare API error: <code> <reason> - <body>" ("Unknown error" for a body that cannot be
//   read); "Failed to get response text: <reason>"; "Failed to parse response: <reason>".
// test_turn_connectivity () -> "Successfully connected to Cloudflare TURN API. Generated <n> ICE
//   servers." with ttl 60; errors: "TURN connectivity test failed: " + the request's error.
// get_fallback_ice_servers () -> {"iceServers": [{"urls": [the three STUN URLs]}]}; no request.
//
// Settings (read at each call, see TurnSettings): DOZEZAVIV_TURN_API_URL, DOZEZAVIV_TURN_KEY_ID and
// DOZEZAVIV_TURN_API_TOKEN (no built-in value), DOZEZAVIV_TURN_TIMEOUT_MS (20000),
// DOZEZAVIV_STUN_FALLBACK_URL_1..3 ("stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302",
// "stun:stun2.l.google.com:19302"). User names, credentials, the token and the raw reply are never
// written to a log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace handlers::webrtc {

inline constexpr std::string_view kTurnApiUrlVariable = "DOZEZAVIV_TURN_API_URL";
inline constexpr std::string_view kTurnKeyIdVariable = "DOZEZAVIV_TURN_KEY_ID";
inline constexpr std::string_view kTurnApiTokenVariable = "DOZEZAVIV_TURN_API_TOKEN";
inline constexpr std::string_view kTurnTimeoutVariable = "DOZEZAVIV_TURN_TIMEOUT_MS";
inline constexpr std::array<std::string_view, 3> kStunUrlVariables = {
    "DOZEZAVIV_STUN_FALLBACK_URL_1", "DOZEZAVIV_STUN_FALLBACK_URL_2", "DOZEZAVIV_STUN_FALLBACK_URL_3"};

struct TurnSettings {
    std::optional<std::string> api_url;  // trailing "/" removed
    std::optional<std::string> key_id;
    std::optional<std::string> api_token;
    std::chrono::milliseconds timeout{20'000};
    std::array<std::string, 3> stun_urls = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302",
                                            "stun:stun2.l.google.com:19302"};
    static TurnSettings from_environment();
};

struct IceServer {
    std::vector<std::string> urls;
    std::optional<std::string> username;
    std::optional<std::string> credential;
};

inline constexpr std::uint32_t kDefaultTurnTtl = 86'400;

// The service's servers, in its order, or one of the error texts above (without the test's prefix).
core::Result<std::vector<IceServer>> generate_turn_credentials(std::optional<std::uint32_t> ttl,
                                                               const TurnSettings& settings);

// {"iceServers": [...]} with "username" and "credential" left out where absent.
core::Json ice_servers_to_json(const std::vector<IceServer>& servers);

core::Result<core::Json> generate_cloudflare_turn_credentials(std::optional<std::uint32_t> ttl);
core::Result<std::string> test_turn_connectivity();
core::Json get_fallback_ice_servers();

}  // namespace handlers::webrtc
