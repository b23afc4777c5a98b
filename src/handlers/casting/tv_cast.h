// TV casting: listing the media renderers on the local network and casting a local file to one.
//
// scan_tv_devices () -> [{"id": device type, "name": friendly name, "address": description URL}]
//   in the order the renderers answered; the search waits for the scan idle time after the last
//   answer (1115 s by default). Fails with "Failed to discover devices: Failed to discover
//   devices: <cause>".
//
// stream_to_tv (deviceId, filePath, title — not used) -> null, once the renderer accepted Play.
//   1. the LAN address: "Failed to get IP: Failed to identify local address: <cause>";
//   2. the first renderer whose description line contains deviceId, waiting the select idle time
//      (5 s by default): "Failed to create renderer: " + the discovery text or "No render found
//      withing <seconds> seconds with query '<deviceId>'";
//   3. the file and the address: "Failed to create server: " + "File '<filePath>' does not exist",
//      "File '<filePath>' is not a regular file" or "Failed to parse host address '<ip>'";
//   4. the file server serves the file (see cast_file_server.h), then SetAVTransportURI with its
//      URL and empty metadata, then Play at speed 1: "Failed to play: " + "Failed to stream:
//      <cause>", "Failed to set AVTransportURI: <error>" or "Failed to Play: <error>".
// The file server keeps serving after the answer, until the next cast or the application exits.
#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::casting {

core::Result<core::Json> scan_tv_devices();

core::Result<void> stream_to_tv(platform::AppHandle app, const std::string& device_id, const std::string& file_path,
                                const std::string& title);

}  // namespace handlers::casting
