// The file-share server's state and settings (see file_share_state.h).
#include "handlers/file_share/file_share_state.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "net/server_core.h"

namespace handlers::file_share {

// Reads the server's settings from the environment and keeps the state that commands and request
// handlers share. Each getter and setter locks the mutex of its own part and hands out copies, so
// handlers never hold a reference into the table. The server objects are different: retire_server
// relies on its caller holding task_mutex, while the destructor takes it itself.
FileShareSettings FileShareSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    FileShareSettings out;
    out.host = settings::address(kFileShareHostVariable, out.host);
    out.first_port = static_cast<int>(settings::whole_number(kFileShareFirstPortVariable, 3031, 1, 65535));
    out.port_count = static_cast<int>(settings::whole_number(kFileSharePortCountVariable, 5, 1, 100));
    out.request_timeout = settings::duration(kFileShareRequestTimeoutVariable, out.request_timeout, milliseconds(1),
                                             milliseconds(600'000));
    out.handler_threads = settings::whole_number(kFileShareHandlerThreadsVariable, out.handler_threads, 1, 256);
    out.max_connections = settings::whole_number(kFileShareMaxConnectionsVariable, out.max_connections, 1, 1000);
    out.max_connections_per_peer =
        settings::whole_number(kFileShareMaxPeerConnectionsVariable, out.max_connections_per_peer, 1, 1000);
    return out;
}

core::Json shared_file_json(const SharedFileInfo& info) {
    core::Json out = core::Json::object();
    out["id"] = info.id;
    out["name"] = info.name;
    out["size"] = info.size;
    out["url"] = info.url;
    out["expires_at"] = info.expires_at;
    out["download_count"] = info.download_count;
    out["path"] = info.path;
    return out;
}

FileShareServer::FileShareServer() = default;

FileShareServer::~FileShareServer() {
    std::lock_guard lock(task_mutex);
    if (server) server->stop();
    for (auto& old : retired) old->stop();
}

void FileShareServer::retire_server() {
    // Drops servers retired earlier whose connections have ended. The one retired below is not
    // checked until the next call.
    std::erase_if(retired, [](const std::unique_ptr<net::Server>& old) { return old->open_connections() == 0; });
    if (!server) return;
    server->close_listener();
    // The move leaves `server` null, which is how the next call and the destructor see that none
    // is running.
    retired.push_back(std::move(server));
}

std::optional<std::string> FileShareServer::url() const {
    std::lock_guard lock(url_mutex_);
    return url_;
}

void FileShareServer::set_url(std::optional<std::string> url) {
    std::lock_guard lock(url_mutex_);
    url_ = std::move(url);
}

void FileShareServer::put_file(SharedFileInfo info) {
    std::lock_guard lock(files_mutex_);
    // The key is copied first because moving info into the map also moves its id. An entry with
    // the same id is replaced.
    std::string id = info.id;
    files_.insert_or_assign(std::move(id), std::move(info));
}

std::optional<SharedFileInfo> FileShareServer::find_file(const std::string& id) const {
    std::lock_guard lock(files_mutex_);
    const auto found = files_.find(id);
    if (found == files_.end()) return std::nullopt;
    // Returned by value, so clear_files can run while a route is still sending this file.
    return found->second;
}

void FileShareServer::clear_files() {
    std::lock_guard lock(files_mutex_);
    files_.clear();
}

std::int64_t FileShareServer::now() const {
    {
        std::lock_guard lock(clock_mutex_);
        // Called with clock_mutex_ held, so a replacement clock must not call now() or
        // set_clock(). An empty function selects the system clock.
        if (clock_) return clock_();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void FileShareServer::set_clock(UnixClock clock) {
    std::lock_guard lock(clock_mutex_);
    clock_ = std::move(clock);
}

}  // namespace handlers::file_share
