// The phone upload server: start_upload_server starts (once per run) a small HTTP server that
// phones on the local network open in a browser to send pictures and PDF documents into the
// image tree.
//
// start_upload_server (no arguments, async): answers "http://<LAN address>:<port>". Fails with
// "Failed to get local IP: <cause>" or, when only loopback is known, "Could not find a valid
// network interface". The first successful call binds and starts the server; later calls answer
// the address again (recomputed) and start nothing. A failed bind is logged
// ("error binding to <host>:<port>: <cause>") and the address is still answered.
//
// Routes: any method on /duzivenewlogo.svg (the logo); GET / and GET /upload[/...] (the page);
// POST /upload[/...] (multipart upload, see upload_request.h); OPTIONS preflights. Upload POSTs
// are checked before the body is read (upload_admission.h) and may hold at most 100 parts.
//
// Settings (environment, read when the server starts, see UploadServerSettings):
// DOZEZAVIV_UPLOAD_SERVER_PORT (5656; 0 picks a free port, which the answer then names),
// DOZEZAVIV_UPLOAD_SERVER_HOST (the listening address, 0.0.0.0), platform::kLanAddressVariable
// for the answered address, and the connection limits (connection_limits.h):
// DOZEZAVIV_UPLOAD_SERVER_HEAD_TIMEOUT_MS (10000: the whole request head, and the body's allowance),
// DOZEZAVIV_UPLOAD_SERVER_MIN_BODY_RATE (1024 bytes per second after that allowance),
// DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS (128 open at once) and
// DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS_PER_PEER (16 open at once from one address).
// A connection over a cap is answered 503 and closed; a head that is late 408, one above 32 KiB
// 431; a body below the minimum rate is cut off (408 when the peer still listens) and nothing of
// it is stored.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/upload_server/connection_limits.h"
#include "platform/shell.h"

namespace handlers::upload_server {

inline constexpr std::string_view kUploadServerPortVariable = "DOZEZAVIV_UPLOAD_SERVER_PORT";
inline constexpr std::string_view kUploadServerHostVariable = "DOZEZAVIV_UPLOAD_SERVER_HOST";
inline constexpr std::string_view kUploadServerHeadTimeoutVariable = "DOZEZAVIV_UPLOAD_SERVER_HEAD_TIMEOUT_MS";
inline constexpr std::string_view kUploadServerMinBodyRateVariable = "DOZEZAVIV_UPLOAD_SERVER_MIN_BODY_RATE";
inline constexpr std::string_view kUploadServerMaxConnectionsVariable = "DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS";
inline constexpr std::string_view kUploadServerMaxPeerConnectionsVariable =
    "DOZEZAVIV_UPLOAD_SERVER_MAX_CONNECTIONS_PER_PEER";
inline constexpr int kDefaultUploadServerPort = 5656;
// The most connections either cap may allow, so descriptors stay few.
inline constexpr std::size_t kMaxConnectionsCeiling = 1000;

struct UploadServerSettings {
    std::string host = "0.0.0.0";  // the listening address
    int port = kDefaultUploadServerPort;  // 0 to 65535; 0 picks a free port
    ConnectionLimits limits;

    // The settings of this moment (see core/settings.h).
    static UploadServerSettings from_environment();
};
inline constexpr std::size_t kMaxUploadParts = 100;

// The managed state: the started flag and the running server. Made on first use; it stops the
// server when the application's states go away.
class UploadServerState {
public:
    UploadServerState();
    ~UploadServerState();
    UploadServerState(const UploadServerState&) = delete;
    UploadServerState& operator=(const UploadServerState&) = delete;

    // Set once a server was started (bound or not), never cleared.
    std::atomic<bool> started{false};

    // Stops the server and waits for its requests to end (quitting, tests). Idempotent.
    void stop();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

core::Result<std::string> start_upload_server(platform::AppHandle app);

}  // namespace handlers::upload_server
