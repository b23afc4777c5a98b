// The Wi-Fi server's states and settings (see wifi_state.h).
#include "handlers/wifi/wifi_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "net/server_core.h"

namespace handlers::wifi {

// Reads the upload server's limits from the environment and implements the two shared states
// behind its commands and uploads. The server pointers are guarded by task_mutex, which
// retire_server expects its caller to hold. The transfer table, the address and the id set lock
// their own mutex inside each method, so callers need no lock for them. transfers and address
// answer copies, so a caller's result does not change under it.
WifiSettings WifiSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    WifiSettings out;
    out.port = static_cast<int>(settings::whole_number(kWifiPortVariable, kDefaultWifiPort, 0, 65535));
    out.first_read_timeout =
        settings::duration(kWifiFirstReadTimeoutVariable, out.first_read_timeout, milliseconds(1), milliseconds(600'000));
    out.chunk_timeout = settings::duration(kWifiChunkTimeoutVariable, out.chunk_timeout, milliseconds(1), milliseconds(600'000));
    out.upload_timeout =
        settings::duration(kWifiUploadTimeoutVariable, out.upload_timeout, milliseconds(1), milliseconds(3'600'000));
    out.min_body_rate = settings::whole_number(kWifiMinBodyRateVariable, out.min_body_rate, 1);
    out.handler_threads = settings::whole_number(kWifiHandlerThreadsVariable, out.handler_threads, 1, 256);
    out.max_connections = settings::whole_number(kWifiMaxConnectionsVariable, out.max_connections, 1, 1000);
    out.max_connections_per_peer =
        settings::whole_number(kWifiMaxPeerConnectionsVariable, out.max_connections_per_peer, 1, 1000);
    out.render_timeout =
        settings::duration(kWifiRenderTimeoutVariable, out.render_timeout, milliseconds(1), milliseconds(3'600'000));
    return out;
}

core::Json transfer_json(const TransferInfo& info) {
    core::Json out = core::Json::object();
    out["id"] = info.id;
    out["name"] = info.name;
    out["size"] = info.size;
    out["progress"] = info.progress;
    return out;
}

WifiServer::WifiServer() = default;

// Takes task_mutex itself, so the thread that destroys the object must not hold it.
WifiServer::~WifiServer() {
    std::lock_guard lock(task_mutex);
    if (server) server->stop();
    for (auto& old : retired) old->stop();
}

void WifiServer::retire_server() {
    // The sweep comes before the early return, so servers whose connections have ended are dropped
    // even when none is running.
    std::erase_if(retired, [](const std::unique_ptr<net::Server>& old) { return old->open_connections() == 0; });
    if (!server) return;
    server->close_listener();
    // The move leaves server null, so a second call in a row closes nothing and adds nothing to
    // retired.
    retired.push_back(std::move(server));
}

void WifiServer::put_transfer(TransferInfo info) {
    std::lock_guard lock(transfers_mutex_);
    // A linear search by id; a replaced entry keeps its place in the order.
    auto found = std::ranges::find(transfers_, info.id, &TransferInfo::id);
    if (found != transfers_.end()) {
        *found = std::move(info);
    } else {
        transfers_.push_back(std::move(info));
    }
}

std::vector<TransferInfo> WifiServer::transfers() const {
    std::lock_guard lock(transfers_mutex_);
    return transfers_;
}

std::optional<std::string> WifiServer::address() const {
    std::lock_guard lock(address_mutex_);
    return address_;
}

void WifiServer::set_address(std::optional<std::string> address) {
    std::lock_guard lock(address_mutex_);
    address_ = std::move(address);
}

bool ProcessedRequests::add(const std::string& id) {
    std::lock_guard lock(mutex_);
    // The test and the insertion happen under one lock: of two threads adding the same id at once,
    // one gets true and the other false.
    return ids_.insert(id).second;
}

void ProcessedRequests::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
}

void ProcessedRequests::clear() {
    std::lock_guard lock(mutex_);
    ids_.clear();
}

bool ProcessedRequests::contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
}

}  // namespace handlers::wifi
