// The Wi-Fi upload server's managed states and settings: WifiServer (the transfer table, the
// address the server answers, the running server) and ProcessedRequests (the content ids of the
// uploads being received, so an identical upload sent twice at once is refused), both registered
// at start-up and kept until the process ends.
//
// Settings (environment, read at each start, see WifiSettings): DOZEZAVIV_WIFI_SERVER_PORT (3033;
// 0 picks a free port), DOZEZAVIV_WIFI_FIRST_READ_TIMEOUT_MS (30000: the request head must arrive
// within it), DOZEZAVIV_WIFI_CHUNK_TIMEOUT_MS (5000: one read of an upload's body; three in a row
// end the upload), DOZEZAVIV_WIFI_UPLOAD_TIMEOUT_MS (120000: the whole body),
// DOZEZAVIV_WIFI_MIN_BODY_RATE (1024 bytes per second after the head's allowance),
// DOZEZAVIV_WIFI_HANDLER_THREADS (16 connections served at once; more wait their turn),
// DOZEZAVIV_WIFI_MAX_CONNECTIONS (128 open at once), DOZEZAVIV_WIFI_MAX_CONNECTIONS_PER_PEER (16)
// and DOZEZAVIV_WIFI_RENDER_TIMEOUT_MS (120000: one run of a PDF page renderer).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace net {
class Server;
}

namespace handlers::wifi {

inline constexpr std::string_view kWifiPortVariable = "DOZEZAVIV_WIFI_SERVER_PORT";
inline constexpr std::string_view kWifiFirstReadTimeoutVariable = "DOZEZAVIV_WIFI_FIRST_READ_TIMEOUT_MS";
inline constexpr std::string_view kWifiChunkTimeoutVariable = "DOZEZAVIV_WIFI_CHUNK_TIMEOUT_MS";
inline constexpr std::string_view kWifiUploadTimeoutVariable = "DOZEZAVIV_WIFI_UPLOAD_TIMEOUT_MS";
inline constexpr std::string_view kWifiMinBodyRateVariable = "DOZEZAVIV_WIFI_MIN_BODY_RATE";
inline constexpr std::string_view kWifiHandlerThreadsVariable = "DOZEZAVIV_WIFI_HANDLER_THREADS";
inline constexpr std::string_view kWifiMaxConnectionsVariable = "DOZEZAVIV_WIFI_MAX_CONNECTIONS";
inline constexpr std::string_view kWifiMaxPeerConnectionsVariable = "DOZEZAVIV_WIFI_MAX_CONNECTIONS_PER_PEER";
inline constexpr std::string_view kWifiRenderTimeoutVariable = "DOZEZAVIV_WIFI_RENDER_TIMEOUT_MS";
inline constexpr int kDefaultWifiPort = 3033;

struct WifiSettings {
    int port = kDefaultWifiPort;
    std::chrono::milliseconds first_read_timeout{30'000};
    std::chrono::milliseconds chunk_timeout{5'000};
    std::chrono::milliseconds upload_timeout{120'000};
    std::uint64_t min_body_rate = 1024;
    std::size_t handler_threads = 16;
    std::size_t max_connections = 128;
    std::size_t max_connections_per_peer = 16;
    std::chrono::milliseconds render_timeout{120'000};

    static WifiSettings from_environment();
};

// One stored upload as get_transfers answers it: {"id","name","size","progress"}.
struct TransferInfo {
    std::string id;
    std::string name;  // "image_<id>.jpg"
    std::uint64_t size = 0;
    float progress = 100.0f;
};
core::Json transfer_json(const TransferInfo& info);

class WifiServer {
public:
    WifiServer();
    ~WifiServer();  // ends the running server and every retired one
    WifiServer(const WifiServer&) = delete;
    WifiServer& operator=(const WifiServer&) = delete;

    // Puts the entry under its id (replacing one of the same id); entries are never removed.
    void put_transfer(TransferInfo info);
    // Every entry, in the order their ids were first put.
    std::vector<TransferInfo> transfers() const;

    std::optional<std::string> address() const;
    void set_address(std::optional<std::string> address);

    // Held by the start and stop commands for their whole run.
    std::mutex task_mutex;
    // Under task_mutex: the running server, and servers whose listener is closed while their
    // connections finish (dropped once none is open).
    std::unique_ptr<net::Server> server;
    std::vector<std::unique_ptr<net::Server>> retired;
    // Under task_mutex: closes the running server's listener and keeps it until its connections end.
    void retire_server();

private:
    mutable std::mutex transfers_mutex_;
    std::vector<TransferInfo> transfers_;
    mutable std::mutex address_mutex_;
    std::optional<std::string> address_;
};

// The content ids of the uploads being received.
class ProcessedRequests {
public:
    // False when the id is there already.
    bool add(const std::string& id);
    void remove(const std::string& id);
    void clear();
    bool contains(const std::string& id) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> ids_;
};

}  // namespace handlers::wifi
