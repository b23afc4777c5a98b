// The speech server: a local HTTP server on the host and port given to start_tts_server, with
// GET /health ("ok", whatever the engine's state) and POST /v1/audio/speech, which takes an
// OpenAI-style JSON body {input, text, voice, language, speed} (each optional, each at most once)
// and answers the WAV bytes as "audio/wav". It runs on the app's server core with the limits of
// TtsServerSettings.
//
// Commands (arguments; answer; errors):
//   start_tts_server (host, port); {base_url: "http://<host>:<port>/v1"}, event "tts_server_started"
//     with the same. Errors: "TTS server already running", those of ensure_tts_engine,
//     "failed to bind <host>:<port>: <why>".
//   stop_tts_server (); null, event "tts_server_stopped" {}. Never fails.
//   tts_server_status (); {running, base_url, model_ready}.
//
// Speech route replies: 415 "Expected request with `Content-Type: application/json`", 400 "Failed
// to parse the request body as JSON: <why>", 422 "Failed to deserialize the JSON body into the
// target type: <why>", 400 "empty text", 500 with synthesize_speech's error or "join error: <why>".
// Defaults: text from "input" unless blank, else "text"; language "en" unless supported; voice
// "default" when blank; speed 1.0, kept in 0.5..2.0.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "net/server_limits.h"
#include "platform/shell.h"

namespace net {
struct ServerRequest;
struct ServerReply;
}  // namespace net

namespace handlers::speech {

struct TtsServerSettings {
    // DOZEZAVIV_TTS_SERVER_HEAD_TIMEOUT_MS, _MIN_BODY_RATE, _IDLE_TIMEOUT_MS, _MAX_CONNECTIONS,
    // _MAX_PEER_CONNECTIONS, _BODY_LIMIT: the server core's limits for the speech server.
    net::ServerLimits limits;

    static TtsServerSettings from_environment();
};

// The speech route's reply to one request (the server's handler; callable without a socket).
net::ServerReply handle_tts_request(const platform::AppHandle& app, const net::ServerRequest& request);

core::Result<core::Json> start_tts_server(std::string host, std::uint16_t port, platform::AppHandle app);
void stop_tts_server(platform::AppHandle app);
core::Json tts_server_status(platform::AppHandle app);

}  // namespace handlers::speech
