// The Wi-Fi upload server's commands on the server core in raw mode (see wifi_server.h): the core
// accepts, caps the connections and waits for each request head; wifi_connection.cpp writes every
// reply byte.
#include "handlers/wifi/wifi_server.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <mutex>

#include "core/logging.h"
#include "core/runtime.h"
#include "handlers/peerlink/node.h"
#include "handlers/peerlink/receive.h"
#include "handlers/upload_server/upload_admission.h"
#include "handlers/wifi/wifi_connection.h"
#include "handlers/wifi/wifi_processing.h"
#include "handlers/wifi/wifi_state.h"
#include "net/server_core.h"
#include "platform/lan_address.h"

namespace fs = std::filesystem;

namespace handlers::wifi {

namespace {

std::optional<fs::path> executable_dir() {
    std::error_code error;
    // Linux keeps a link to the running program here. With the error code a failed read gives none
    // instead of an exception.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return exe.parent_path();
}

// Drops the cause of a failure: a resource folder that cannot be told is simply none for
// bundle_folders.
std::optional<fs::path> resource_dir(platform::AppHandle app) {
    auto dir = app.shell().resource_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

// Creates the state on first use, so the commands below also work before the server was ever
// started.
std::shared_ptr<WifiServer> wifi_server(platform::AppHandle app) {
    return app.states().get_or_emplace<WifiServer>();
}

std::shared_ptr<ProcessedRequests> processed_requests(platform::AppHandle app) {
    return app.states().get_or_emplace<ProcessedRequests>();
}

}  // namespace

// Starts the server afresh, replacing a running one, and returns the upload page's URL. The
// address is cleared first and set again only after a successful bind, so after any failure
// get_wifi_server_address answers "Server not running".
core::Result<std::string> start_wifi_server(platform::AppHandle app) {
    const std::shared_ptr<WifiServer> state = wifi_server(app);
    const std::shared_ptr<ProcessedRequests> processed = processed_requests(app);
    // Held to the end, so that a start and a stop, or two starts, cannot interleave.
    std::lock_guard task_lock(state->task_mutex);
    // The old server has to go before the new bind, which may ask for the same port.
    state->retire_server();
    state->set_address(std::nullopt);
    processed->clear();

    auto ip = platform::get_local_ip();
    if (!ip) {
        core::print_error_line("Failed to get local IP: " + ip.error());
        return core::fail("Could not determine local IP address. Please check your network connection.");
    }
    const WifiSettings settings = WifiSettings::from_environment();
    const std::string bind_address = *ip + ":" + std::to_string(settings.port);
    core::print_line("Attempting to bind WiFi server to: " + bind_address);

    net::ServerSettings server_settings;
    // Binds to the LAN address alone, so the server does not listen on the machine's other
    // interfaces.
    server_settings.host = *ip;
    server_settings.port = settings.port;
    server_settings.keep_alive = false;
    server_settings.handler_threads = settings.handler_threads;
    server_settings.name = "wifi-server";
    server_settings.limits.head_timeout = settings.first_read_timeout;
    server_settings.limits.min_body_rate = settings.min_body_rate;
    server_settings.limits.max_connections = settings.max_connections;
    server_settings.limits.max_connections_per_peer = settings.max_connections_per_peer;
    server_settings.limits.body_limit = kMaxUploadBytes;

    // The origin is known only once the port is: the handler reads it from here.
    auto context = std::make_shared<ConnectionContext>();
    context->processed = processed;
    context->settings = settings;
    context->bundle_folders = bundle_folders(resource_dir(app), executable_dir());
    // The body is moved into a detached task, which owns it until processing ends. The connection
    // can therefore answer the phone without waiting for PDF rendering or image decoding.
    context->process = [app](std::string data, std::string boundary) {
        app.runtime().spawn_detached([app, data = std::move(data), boundary = std::move(boundary)] {
            process_wifi_upload(app, data, boundary);
        });
    };
    context->receive_ticket = [app](std::string ticket, std::string name) {
        app.runtime().spawn_detached([app, ticket = std::move(ticket), name = std::move(name)] {
            peerlink::report_ticket_receive(app, ticket, name);
        });
    };
    // A failed pre-warm is only logged and does not affect the upload server.
    context->prewarm = [app] {
        app.runtime().spawn_detached([] {
            if (auto node = peerlink::build_peer_endpoint(); !node) {
                core::print_error_line("peerlink node pre-warm failed: " + node.error());
            }
        });
    };
    // Connections can arrive before own_origin is filled in below, so this mutex guards the
    // context on both sides. The handler shares ownership of both objects, which keeps them alive
    // after this function returns.
    auto guard = std::make_shared<std::mutex>();
    auto server = net::Server::start_raw(server_settings, [context, guard](net::RawConnection& connection) {
        ConnectionContext copy;
        {
            // The lock covers just the copy. Holding it while the connection is handled would make
            // the connections wait for one another.
            std::lock_guard lock(*guard);
            copy = *context;
        }
        const std::string peer = connection.peer_address() + ":" + std::to_string(connection.peer_port());
        core::print_line("New connection from: " + peer);
        if (auto handled = handle_wifi_connection(connection, copy); !handled) {
            core::print_error_line("Connection error from " + peer + ": " + handled.error());
        }
    });
    if (!server) {
        core::print_error_line("Failed to bind to " + bind_address + ": " + server.error());
        // Compares the exact error text of the server core; if that wording changes, the user gets
        // the general message below instead of the one about the port.
        if (server.error() == "Address already in use") {
            return core::fail("Port " + std::to_string(settings.port) + " is in use. Please restart the application.");
        }
        return core::fail("Failed to start server: " + server.error());
    }
    // The port comes from the running server, not from the settings, so the address and the origin
    // name the one really bound.
    const std::string address = "http://" + *ip + ":" + std::to_string((*server)->port());
    {
        std::lock_guard lock(*guard);
        context->own_origin = upload_server::upload_server_origin(*ip, (*server)->port());
    }
    state->server = std::move(*server);
    state->set_address(address);
    core::print_line("WiFi Server started successfully on " + *ip + ":" + std::to_string(state->server->port()));
    core::print_line("WiFi Server URL: " + address);
    return address + "/upload";
}

// Undoes a start under the same mutex and also stops the peer node. With no server started it
// still runs through, as the state is created on demand.
void stop_wifi_server(platform::AppHandle app) {
    const std::shared_ptr<WifiServer> state = wifi_server(app);
    std::lock_guard task_lock(state->task_mutex);
    state->retire_server();
    state->set_address(std::nullopt);
    processed_requests(app)->clear();
    peerlink::stop_peer_node();
}

// Judges by the stored address, not by the server object.
core::Result<std::string> get_wifi_server_address(platform::AppHandle app) {
    const auto address = wifi_server(app)->address();
    if (!address) return core::fail("Server not running");
    return *address + "/upload";
}

core::Json get_transfers(platform::AppHandle app) {
    // Starting from an explicit array makes the answer [] rather than null when there are no
    // transfers.
    core::Json out = core::Json::array();
    for (const TransferInfo& info : wifi_server(app)->transfers()) out.push_back(transfer_json(info));
    return out;
}

}  // namespace handlers::wifi
