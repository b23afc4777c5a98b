// One connection of the file-share server: its request line is read (up to the first CRLF, at most
// 1,024 bytes, within the request time limit), the route found by the start of the line, at most
// one reply written byte for byte, and the connection closed by the caller.
//
// Routes, by prefix, in this order (no match: the not-found reply):
//   "GET /files/<id>"            the file, its content type by extension (case-sensitive)
//   "GET /share/<anything>"      the download page
//   "GET /download/<id>"         the file as an attachment (not after the share expired)
//   "GET /api/file-status/<id>"  {"exists":true,"name":…,"size":…} or {"exists":false} once expired
//   "GET /mobile-player/<id>"    the player page (unknown id: no reply)
//   "GET /stream/<id>"           the file, an audio content type by extension
// The id is the first word of the request line's third "/"-piece (fourth for the status route),
// not decoded: "GET /files/abc?x=1 HTTP/1.1" asks for "abc?x=1". A Range header is never honoured,
// and only one request is answered per connection.
//
// A file reply sends the size of the opened file and then streams exactly that many bytes; a file
// that shrinks meanwhile ends the connection early instead of sending fewer bytes than announced.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace net {
class RawConnection;
}

namespace handlers::file_share {

class FileShareServer;

inline constexpr std::string_view kNotFoundReply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// The file id of `request` taken from its `piece`-th "/"-piece (counting from one), or nothing.
std::string file_id_of(std::string_view request, std::size_t piece);

// The header lines added to a file reply for the path's extension, and its content type.
struct FileType {
    std::string content_type;
    std::string added_lines;
};
FileType files_type(std::string_view path);
FileType stream_type(std::string_view path);

// The name as written inside Content-Disposition's quotes: CR, LF and '"' become '_'.
std::string disposition_name(std::string_view name);

// Serves one connection; an error (a read, open or write failure, or no file id) has been logged
// by the route or is for the caller to log, and no further byte is sent.
core::Result<void> handle_file_share_request(net::RawConnection& connection, const FileShareServer& state,
                                             std::chrono::milliseconds request_timeout);

}  // namespace handlers::file_share
