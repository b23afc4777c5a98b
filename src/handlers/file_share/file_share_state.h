// The file-share server's managed state and settings. FileShareServer holds its three parts, each
// behind its own mutex, always taken in the order server task, server URL, shared files (one at a
// time, except a start, which holds the task mutex throughout): the running server, the URL it is
// reached at ("http://<LAN address>:<port>", present while it runs) and the table of shared files
// by id that the routes read.
//
// Settings (environment, read at each start, see FileShareSettings): DOZEZAVIV_FILE_SHARE_HOST
// (0.0.0.0: the listening address), DOZEZAVIV_FILE_SHARE_FIRST_PORT (3031) and
// DOZEZAVIV_FILE_SHARE_PORT_COUNT (5: the ports tried, in order, from the first),
// DOZEZAVIV_FILE_SHARE_REQUEST_TIMEOUT_MS (5000: the request must arrive within it),
// DOZEZAVIV_FILE_SHARE_HANDLER_THREADS (16 connections served at once; more wait their turn),
// DOZEZAVIV_FILE_SHARE_MAX_CONNECTIONS (128 open at once) and
// DOZEZAVIV_FILE_SHARE_MAX_CONNECTIONS_PER_PEER (16).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace net {
class Server;
}

namespace handlers::file_share {

inline constexpr std::string_view kFileShareHostVariable = "DOZEZAVIV_FILE_SHARE_HOST";
inline constexpr std::string_view kFileShareFirstPortVariable = "DOZEZAVIV_FILE_SHARE_FIRST_PORT";
inline constexpr std::string_view kFileSharePortCountVariable = "DOZEZAVIV_FILE_SHARE_PORT_COUNT";
inline constexpr std::string_view kFileShareRequestTimeoutVariable = "DOZEZAVIV_FILE_SHARE_REQUEST_TIMEOUT_MS";
inline constexpr std::string_view kFileShareHandlerThreadsVariable = "DOZEZAVIV_FILE_SHARE_HANDLER_THREADS";
inline constexpr std::string_view kFileShareMaxConnectionsVariable = "DOZEZAVIV_FILE_SHARE_MAX_CONNECTIONS";
inline constexpr std::string_view kFileShareMaxPeerConnectionsVariable =
    "DOZEZAVIV_FILE_SHARE_MAX_CONNECTIONS_PER_PEER";

// How long a share link stays valid for the download page and the status query.
inline constexpr std::int64_t kShareLifetimeSeconds = 3600;

struct FileShareSettings {
    std::string host = "0.0.0.0";
    int first_port = 3031;
    int port_count = 5;
    std::chrono::milliseconds request_timeout{5'000};
    std::size_t handler_threads = 16;
    std::size_t max_connections = 128;
    std::size_t max_connections_per_peer = 16;

    static FileShareSettings from_environment();
};

// One shared file (or podcast folder, size 0).
struct SharedFileInfo {
    std::string id;
    std::string name;
    std::uint64_t size = 0;
    std::string url;
    std::int64_t expires_at = 0;
    std::int32_t download_count = 0;
    std::string path;
};

// {"id","name","size","url","expires_at","download_count","path"}, in that order.
core::Json shared_file_json(const SharedFileInfo& info);

// Unix time in whole seconds.
using UnixClock = std::function<std::int64_t()>;

class FileShareServer {
public:
    FileShareServer();
    ~FileShareServer();  // ends the running server and every retired one
    FileShareServer(const FileShareServer&) = delete;
    FileShareServer& operator=(const FileShareServer&) = delete;

    // Held by the start and stop commands for their whole run.
    std::mutex task_mutex;
    // Under task_mutex: the running server, and servers whose listener is closed while their
    // connections finish (dropped once none is open).
    std::unique_ptr<net::Server> server;
    std::vector<std::unique_ptr<net::Server>> retired;
    // Under task_mutex: closes the running server's listener and keeps it until its connections end.
    void retire_server();

    std::optional<std::string> url() const;
    void set_url(std::optional<std::string> url);

    void put_file(SharedFileInfo info);
    std::optional<SharedFileInfo> find_file(const std::string& id) const;
    void clear_files();

    // The current Unix time (the system clock unless a test replaced it).
    std::int64_t now() const;
    void set_clock(UnixClock clock);

private:
    mutable std::mutex url_mutex_;
    std::optional<std::string> url_;
    mutable std::mutex files_mutex_;
    std::map<std::string, SharedFileInfo> files_;
    mutable std::mutex clock_mutex_;
    UnixClock clock_;
};

}  // namespace handlers::file_share
