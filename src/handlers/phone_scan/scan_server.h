// The phone scan server: a teacher opens a link for an assessment, shows it to a phone as a QR
// code, and the phone's browser sends one student's pages at a time; each student becomes an
// answer sheet of the assessment (upload method "wifi"). One server serves every open link; it
// starts with the first link and stops when the last one is closed.
//
//   ase_scan_open (assessmentId) -> {"token", "url": "http://<LAN address>:<port>/a/<token>"}.
//       Errors: "Assessment not found for current user"; "This computer is not on a Wi-Fi or local
//       network. Connect it to the same Wi-Fi as your phone." when no LAN address is known (only
//       loopback, or the lookup fails); "Could not start the scan server: <cause>" when the
//       listener cannot be bound. A second link reuses the running server.
//   ase_scan_close (token) -> null. Removes the link (an unknown token removes nothing); when no
//       link is left the server stops and its port is released before the reply. Never fails.
//
// The routes are in scan_routes.h. Settings (read when the server starts): DOZEZAVIV_PHONE_SCAN_HOST
// (the listening address, 0.0.0.0), DOZEZAVIV_PHONE_SCAN_PORT (0: the system chooses),
// DOZEZAVIV_PHONE_SCAN_ASSETS (the folder of opencv.js and jscanify.js; by default "phone-scan"
// beside the executable, else the build's copy), and the connection limits
// DOZEZAVIV_PHONE_SCAN_HEAD_TIMEOUT_MS (10000), DOZEZAVIV_PHONE_SCAN_MIN_BODY_RATE (1024 bytes a
// second), DOZEZAVIV_PHONE_SCAN_MAX_CONNECTIONS (128) and DOZEZAVIV_PHONE_SCAN_MAX_CONNECTIONS_PER_PEER
// (16). Request bodies are limited to 12 MiB. The link's address is platform::get_local_ip
// (DOZEZAVIV_LAN_ADDRESS replaces it).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "handlers/phone_scan/scan_links.h"
#include "net/server_limits.h"
#include "platform/shell.h"

namespace net {
class Server;
}

namespace handlers::phone_scan {

inline constexpr std::string_view kPhoneScanHostVariable = "DOZEZAVIV_PHONE_SCAN_HOST";
inline constexpr std::string_view kPhoneScanPortVariable = "DOZEZAVIV_PHONE_SCAN_PORT";
inline constexpr std::string_view kPhoneScanAssetsVariable = "DOZEZAVIV_PHONE_SCAN_ASSETS";
inline constexpr std::string_view kPhoneScanHeadTimeoutVariable = "DOZEZAVIV_PHONE_SCAN_HEAD_TIMEOUT_MS";
inline constexpr std::string_view kPhoneScanMinBodyRateVariable = "DOZEZAVIV_PHONE_SCAN_MIN_BODY_RATE";
inline constexpr std::string_view kPhoneScanMaxConnectionsVariable = "DOZEZAVIV_PHONE_SCAN_MAX_CONNECTIONS";
inline constexpr std::string_view kPhoneScanMaxPeerConnectionsVariable =
    "DOZEZAVIV_PHONE_SCAN_MAX_CONNECTIONS_PER_PEER";

// The largest request body: 12 MiB.
inline constexpr std::uint64_t kScanBodyLimit = 12'582'912;

struct PhoneScanSettings {
    std::string host = "0.0.0.0";
    int port = 0;
    std::filesystem::path assets;  // the folder of opencv.js and jscanify.js
    net::ServerLimits limits;

    static PhoneScanSettings from_environment();
};

// The managed state: the open links and the running server, if any. Opening and closing are
// serialised on its own lock; the link table has its own, held only for lookups and changes.
class AseScanState {
public:
    explicit AseScanState(ScanClock clock = [] { return std::chrono::steady_clock::now(); });
    ~AseScanState();
    AseScanState(const AseScanState&) = delete;
    AseScanState& operator=(const AseScanState&) = delete;

    // Stops the server and forgets every link (quitting). Idempotent.
    void stop();
    // The running server's port, or 0.
    int port() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

core::Result<core::Json> ase_scan_open(const std::string& assessment_id, platform::AppHandle app,
                                       db::PooledConnection conn, std::shared_ptr<AseScanState> state);
void ase_scan_close(const std::string& token, std::shared_ptr<AseScanState> state);

}  // namespace handlers::phone_scan
