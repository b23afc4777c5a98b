// Receiving what a blob ticket names: the node fetches it (checked against its hash), then an
// image becomes data/user/images/image_<id>.jpg with an images row, a PDF or anything else is
// written unchanged to data/peerlink-incoming/<id8>-<name>; "file_complete" {"id","filePath",
// "name"} tells the web interface. Failures, each ending the receive at once: the node's start
// error, "invalid ticket: <reason>", "download failed: <reason>", "size check failed: blob missing
// after download", "read failed: <reason>", "App data directory not found", "mkdir inbox: ",
// "write blob: ", "mkdir user/images: ", "jpeg encode: ", "write image: " (each + reason).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::peerlink {

struct DownloadResult {
    std::string id;
    std::string path;
    std::string name;
};

// The offered name with every character but letters and digits of any script, "-", "." and "_"
// dropped; "blob-<id8>.bin" when nothing is left.
std::string offered_file_name(const std::optional<std::string>& name, std::string_view id8);

core::Result<DownloadResult> download_blob_ticket(platform::AppHandle app, const std::string& ticket,
                                                  const std::optional<std::string>& name);

// The cloud share's entry: a failure is written to standard error and sent as "file_error".
void receive_cloud_share_ticket(platform::AppHandle app, const std::string& ticket,
                                const std::optional<std::string>& name);

// The Wi-Fi page's entry: the same, with its own log lines.
void report_ticket_receive(platform::AppHandle app, const std::string& ticket, const std::string& name);

// start_peerlink_node: the node's endpoint id (64 lowercase hex digits), starting it when needed.
core::Result<std::string> start_peerlink_node(platform::AppHandle app);

}  // namespace handlers::peerlink
