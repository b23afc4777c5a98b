// One connection of the Wi-Fi upload server: a small HTTP/1.1 responder that reads one request,
// answers it with fixed bytes and closes. Routes, by the start of the request line, in order:
// "OPTIONS" (the CORS preflight), "GET /upload" (the page, also for /uploads and with a query),
// "POST /upload" (a multipart upload, admitted by its Origin before anything else), "GET
// /peerlink-wasm/" (a file of the peer bundle beside the app), "POST /peerlink-ticket" (a peer
// ticket {"ticket","name"}, admitted by its Origin like an upload), anything else 404.
//
// An upload is complete when its Content-Length bytes (or, without that header, the end marker
// "--<boundary>--" anywhere in the data) have arrived; it is answered
// {"success":1,"processing":true} and handed to `process` after the reply is sent. One that stops
// short (the peer closes, or three chunk reads in a row time out) or takes longer than the upload
// limit is answered 408 and nothing of it is processed; 52,428,800 raw bytes or more 413; a
// request without a boundary 400; an identical upload still arriving 409; a foreign, repeated or
// missing Origin 403.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/wifi/wifi_state.h"

namespace net {
class RawConnection;
}

namespace handlers::wifi {

// The largest upload, raw request bytes (request line and headers included).
inline constexpr std::uint64_t kMaxUploadBytes = 52'428'800;
inline constexpr std::size_t kFirstReadBytes = 8192;
inline constexpr std::size_t kChunkBytes = 65'536;
// A posted ticket's body: at most this many bytes, each read waiting at most the time-out.
inline constexpr std::size_t kMaxTicketBytes = 65'536;
inline constexpr std::chrono::milliseconds kTicketReadTimeout{3'000};

struct ConnectionContext {
    std::shared_ptr<ProcessedRequests> processed;
    std::string own_origin;  // "http://<LAN address>:<port>"
    WifiSettings settings;
    std::vector<std::filesystem::path> bundle_folders;  // where peer bundle files are looked for
    // Runs a received upload (the raw bytes and the boundary); called after the reply is sent.
    std::function<void(std::string data, std::string boundary)> process;
    // Receives a posted ticket (ticket, name); called after the reply is sent.
    std::function<void(std::string ticket, std::string name)> receive_ticket;
    // Starts the peer node in the background when the page is served.
    std::function<void()> prewarm;
};

// Reads and answers one request. Fails with an I/O error text (the first read, a write).
core::Result<void> handle_wifi_connection(net::RawConnection& connection, const ConnectionContext& context);

// The fixed reply bytes: status line, Content-Type (when the body has one), the CORS block,
// Content-Length, and the body.
std::string wifi_reply(std::string_view status_line, std::string_view content_type, std::string_view body);

// The 64 lowercase hex digits of the SHA-256 of the first 1,000 bytes of the zero-filled 8,192-byte
// first-read buffer holding `first_read`.
std::string upload_content_id(std::string_view first_read);

// The multipart boundary: from a "Content-Type: multipart/form-data" line's "boundary=" (quotes
// trimmed), else from the first "--" line that does not begin "----"; none when neither.
std::optional<std::string> find_boundary(std::string_view request_text);

// The values of every header line named `name` (any letter case) in the request text's head.
std::vector<std::string> header_values(std::string_view request_text, std::string_view name);

// The bundle file type by the name's ending.
std::string_view bundle_content_type(std::string_view file_name);

// Where bundle files are looked for, in order, given the resource folder and the executable's.
std::vector<std::filesystem::path> bundle_folders(const std::optional<std::filesystem::path>& resource_dir,
                                                  const std::optional<std::filesystem::path>& exe_dir);

}  // namespace handlers::wifi
