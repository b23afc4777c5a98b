// The Wi-Fi upload server's commands. The server listens on the LAN address (platform::
// get_local_ip) at the port WifiSettings names (3033) and serves the connections of
// wifi_connection.h on the server core; each accepted upload is stored by process_wifi_upload on
// the runtime.
//
// start_wifi_server (async, no arguments): a running server's listener is closed first (its
// connections finish), the address and the received-upload list cleared; answers
// "http://<LAN address>:<port>/upload". Fails with "Could not determine local IP address. Please
// check your network connection.", "Port <port> is in use. Please restart the application." or
// "Failed to start server: <cause>".
// stop_wifi_server (async): closes the listener (connections and processing finish), clears the
// address and the list, and stops the peer node (the next one has a new identity); answers null,
// also when nothing runs. The transfer table stays.
// get_wifi_server_address (async): the upload link, or "Server not running".
// get_transfers (async): every TransferInfo as a JSON array, [] when none.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::wifi {

core::Result<std::string> start_wifi_server(platform::AppHandle app);
void stop_wifi_server(platform::AppHandle app);
core::Result<std::string> get_wifi_server_address(platform::AppHandle app);
core::Json get_transfers(platform::AppHandle app);

}  // namespace handlers::wifi
