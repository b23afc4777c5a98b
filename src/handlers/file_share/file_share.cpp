// The file-share commands on the server core in raw mode (see file_share.h): the core accepts, caps
// the connections and waits for each request head; file_share_routes.cpp writes every reply byte.
#include "handlers/file_share/file_share.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/logging.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "handlers/file_share/file_share_routes.h"
#include "handlers/file_share/file_share_state.h"
#include "net/server_core.h"
#include "platform/lan_address.h"

namespace fs = std::filesystem;

namespace handlers::file_share {

namespace {

// Runs the share server's life cycle and registers what it serves. One state object per
// application holds the server, its URL and the shares; starting, stopping and sharing a podcast
// folder replace or retire the server under task_mutex. A share is a record under a random id,
// whose URL is built from the server's URL, so share_file needs a started server, while
// share_podcast_folder starts one itself.
std::shared_ptr<FileShareServer> file_share_server(platform::AppHandle app) {
    return app.states().get_or_emplace<FileShareServer>();
}

// Starts (or restarts) the server; answers its URL. The caller holds state.task_mutex.
core::Result<std::string> start_listener(FileShareServer& state, const std::shared_ptr<FileShareServer>& shared) {
    // The old listener goes first; otherwise it would still hold its port and the new server would
    // move on to the next one.
    state.retire_server();
    // Cleared before anything can fail, so after a failed start share_file answers "Server not
    // started" rather than handing out a dead URL.
    state.set_url(std::nullopt);

    auto ip = platform::get_local_ip();
    if (!ip) return core::fail("Failed to get local IP: " + ip.error());

    const FileShareSettings settings = FileShareSettings::from_environment();
    net::ServerSettings server_settings;
    server_settings.host = settings.host;
    server_settings.keep_alive = false;
    server_settings.handler_threads = settings.handler_threads;
    server_settings.name = "file-share";
    // The same timeout is also passed to the request handler below.
    server_settings.limits.head_timeout = settings.request_timeout;
    server_settings.limits.max_connections = settings.max_connections;
    server_settings.limits.max_connections_per_peer = settings.max_connections_per_peer;
    server_settings.limits.body_limit = 0;

    // The handler holds the state weakly: the state owns the server.
    std::weak_ptr<FileShareServer> weak = shared;
    const std::chrono::milliseconds timeout = settings.request_timeout;
    auto handler = [weak, timeout](net::RawConnection& connection) {
        // The locked pointer keeps the state alive for the whole request; when the state is
        // already gone, the handler returns without a reply.
        const auto owner = weak.lock();
        if (!owner) return;
        const std::string peer = connection.peer_address() + ":" + std::to_string(connection.peer_port());
        core::print_line("New connection from: " + peer);
        if (auto handled = handle_file_share_request(connection, *owner, timeout); !handled) {
            core::print_error_line("Connection error from " + peer + ": " + handled.error());
        }
    };

    std::string last_error;
    // Takes the first port that starts. With first port 3031 and a count of 5 it tries 3031 to
    // 3035; with 65534 it stops after 65535. Any start failure, not just a busy port, moves on to
    // the next one.
    for (int index = 0; index < settings.port_count; ++index) {
        const int port = settings.first_port + index;
        if (port > 65535) break;
        server_settings.port = port;
        auto server = net::Server::start_raw(server_settings, handler);
        if (!server) {
            last_error = server.error();
            continue;
        }
        const std::string url = "http://" + *ip + ":" + std::to_string((*server)->port());
        core::print_line("Server started on: " + url);
        state.set_url(url);
        state.server = std::move(*server);
        return url;
    }
    // Only the last attempt's error is kept, so this message means that the last port tried was
    // busy; earlier ones may have failed for other reasons.
    if (last_error == "Address already in use") {
        return core::fail("All ports are in use. Please restart the application.");
    }
    return core::fail("Failed to start server: " + last_error);
}

}  // namespace

core::Result<std::string> start_file_share_server(platform::AppHandle app) {
    const auto state = file_share_server(app);
    std::lock_guard lock(state->task_mutex);
    return start_listener(*state, state);
}

core::Result<core::Json> share_file(std::string filePath, platform::AppHandle app) {
    const auto state = file_share_server(app);
    SharedFileInfo info;
    info.id = core::uuid_v4();
    const fs::path path(filePath);
    const std::string name = path.filename().string();
    if (name.empty() || !core::is_valid_utf8(name)) return core::fail("Invalid file name");
    std::error_code error;
    const auto status = fs::status(path, error);
    if (error) return core::fail("Failed to get file size: " + error.message());
    // Only a regular file is asked for its size; anything else is recorded with size 0.
    info.size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
    if (error) return core::fail("Failed to get file size: " + error.message());
    const auto url = state->url();
    if (!url) return core::fail("Server not started");
    info.name = name;
    info.url = *url + "/share/" + info.id;
    info.expires_at = state->now() + kShareLifetimeSeconds;
    info.path = std::move(filePath);
    // Built before put_file, because info is moved from there.
    core::Json answer = shared_file_json(info);
    state->put_file(std::move(info));
    return answer;
}

void stop_file_share_server(platform::AppHandle app) {
    const auto state = file_share_server(app);
    {
        std::lock_guard lock(state->task_mutex);
        state->retire_server();
    }
    // Unlike a restart, which keeps the shares, a stop also drops them all.
    state->set_url(std::nullopt);
    state->clear_files();
}

core::Result<core::Json> share_podcast_folder(std::string folderPath, std::string currentFile,
                                              platform::DataFolder data, platform::AppHandle app) {
    (void)currentFile;
    const auto state = file_share_server(app);
    // A view into folderPath, which must stay unchanged while name is in use. The loop strips
    // repeated prefixes: "podcasts/podcasts/show" becomes "show".
    std::string_view name = folderPath;
    while (name.starts_with("podcasts/")) name.remove_prefix(std::string_view("podcasts/").size());
    const fs::path folder = data.path / "user" / "resources" / "podcasts" / std::string(name);
    core::print_line("Looking for podcast folder at: " + core::lossy_utf8(folder.string()));
    std::error_code error;
    // An error while checking also makes exists answer false, so it is reported as a missing
    // folder. This comes before the restart, so a wrong name leaves a running server alone.
    if (!fs::exists(folder, error)) return core::fail("Folder not found: " + std::string(name));

    SharedFileInfo info;
    info.id = core::uuid_v4();
    std::string url;
    {
        // start_listener requires this lock; it is released before the share is stored.
        std::lock_guard lock(state->task_mutex);
        auto started = start_listener(*state, state);
        if (!started) return core::fail(started.error());
        // Taken from the start's own answer rather than read back from the state, which another
        // call could change once the lock is released.
        url = *started;
    }
    info.name = std::string(name);
    info.size = 0;
    info.url = url + "/mobile-player/" + info.id;
    info.expires_at = state->now() + kShareLifetimeSeconds;
    info.path = core::lossy_utf8(folder.string());
    core::Json answer = shared_file_json(info);
    state->put_file(std::move(info));
    return answer;
}

}  // namespace handlers::file_share
