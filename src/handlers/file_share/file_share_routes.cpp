// The file-share server's request handling (see file_share_routes.h).
#include "handlers/file_share/file_share_routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/unicode_case.h"
#include "handlers/file_share/file_share_pages.h"
#include "handlers/file_share/file_share_state.h"
#include "net/server_core.h"

namespace handlers::file_share {

namespace {

// Answers one request on a raw connection and returns, leaving the closing to the caller.
// handle_file_share_request reads the request line, picks a route by prefix, cuts the id out with
// file_id_of and hands both connection and id to the route's function. The routes look the id up
// in FileShareServer, which gives them their own copy of the entry, so no lock is held while a
// reply is written. Those that deliver a file open it first, build the header from the opened
// file's size and pass both to send_file. A returned error means that the reply is missing or
// incomplete.
constexpr std::size_t kMaxRequestBytes = 1024;
constexpr std::string_view kNoSniff = "Content-Type-Options: nosniff\r\nX-Content-Type-Options: nosniff\r\n";
// Ends right before the number, so html_reply has to add the length and the blank line.
constexpr std::string_view kHtmlHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";

// The result has no dot and keeps its case: "a.tar.gz" gives "gz" and "song.MP3" gives "MP3". A
// name such as ".opus" counts as having no extension and gives an empty string.
std::string extension_of(std::string_view path) {
    const std::filesystem::path as_path{std::string(path)};
    const std::string extension = as_path.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

// The request line: the bytes up to the first CRLF (at most kMaxRequestBytes), decoded as UTF-8
// with invalid sequences replaced.
core::Result<std::string> read_request_line(net::RawConnection& connection, std::chrono::milliseconds timeout) {
    std::string received;
    // One deadline covers the whole line, so a client that sends a byte at a time gains no extra
    // time with each read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, kMaxRequestBytes> buffer{};
    // The whole text is searched again after each read because the CR and the LF may arrive in
    // different reads.
    while (received.find("\r\n") == std::string::npos && received.size() < kMaxRequestBytes) {
        // The size asked for shrinks with what has already arrived, so `received` cannot grow past
        // kMaxRequestBytes.
        const ssize_t n = connection.read_until(buffer.data(), kMaxRequestBytes - received.size(), deadline);
        // Compared before the general error test so that a timeout keeps its own message.
        if (n == net::RawConnection::kReadTimedOut) return core::fail("request timed out");
        if (n < 0) return core::fail("connection failed");
        // The peer finished sending. What has arrived still counts as the line, even without a
        // CRLF; an empty line later matches no route.
        if (n == 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (const std::size_t end = received.find("\r\n"); end != std::string::npos) received.resize(end);
    return core::lossy_utf8(received);
}

// The length is counted in bytes, not characters, which is what Content-Length needs for UTF-8
// names.
std::string json_reply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string html_reply(const std::string& page) {
    return std::string(kHtmlHead) + std::to_string(page.size()) + "\r\n\r\n" + page;
}

// An open file and its size at opening.
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    OpenFile() = default;
    // A copy would hold the same descriptor, and both destructors would close it.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Fills a caller's object because OpenFile cannot be copied or returned from a variable. If a
// later check fails, the descriptor is already stored and the caller's object closes it.
core::Result<void> open_file(const std::string& path, OpenFile& file) {
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return core::fail(std::strerror(errno));
    struct stat info {};
    // Asks the open descriptor rather than the path, so the size belongs to this very file even if
    // the path is replaced meanwhile.
    if (::fstat(file.fd, &info) != 0) return core::fail(std::strerror(errno));
    // Opening a directory read-only succeeds on POSIX systems, and only the reads would fail,
    // after the header had gone out.
    if (S_ISDIR(info.st_mode)) return core::fail("Is a directory (os error 21)");
    file.size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

// Writes `head`, then exactly file.size bytes of the file. A read error or a file that ends early
// fails with its reason (the connection then closes short of the announced length).
core::Result<void> send_file(net::RawConnection& connection, const OpenFile& file, const std::string& head,
                             std::string_view path, std::string_view head_error, std::string_view body_error) {
    if (!connection.write_all(head)) {
        core::print_error_line(std::string(head_error) + "connection closed");
        return core::fail("connection closed");
    }
    std::vector<char> buffer(256 * 1024);
    std::uint64_t left = file.size;
    while (left > 0) {
        // Bounded by what is left, so a file that has grown since opening still sends only the
        // announced bytes. A file of 600,000 bytes is read as 262,144, 262,144 and 75,712 if each
        // read is full.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        const ssize_t n = ::read(file.fd, buffer.data(), want);
        // A signal interrupted the read before any data came; nothing is lost and the same piece
        // is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file does not set errno, so only a negative result may use strerror.
            const std::string reason = n == 0 ? "file ended before its size" : std::strerror(errno);
            core::print_error_line("Error reading file " + std::string(path) + ": " + reason);
            return core::fail(reason);
        }
        if (!connection.write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            core::print_error_line(std::string(body_error) + "connection closed");
            return core::fail("connection closed");
        }
        // Subtracts what was really read, since read() may return less than it was asked for.
        left -= static_cast<std::uint64_t>(n);
    }
    return {};
}

bool write_not_found(net::RawConnection& connection) {
    return connection.write_all(kNotFoundReply);
}

// Serves an entry whatever its expires_at, unlike route_download and route_status. This is the
// route that the player page's streamUrl points to.
core::Result<void> route_files(net::RawConnection& connection, const FileShareServer& state, const std::string& id) {
    const auto entry = state.find_file(id);
    if (!entry) {
        core::print_line("File ID not found: " + id);
        write_not_found(connection);
        return {};
    }
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as missing and
    // gets the not-found reply.
    if (!std::filesystem::exists(entry->path, error)) {
        core::print_line("File not found: " + entry->path);
        write_not_found(connection);
        return {};
    }
    OpenFile file;
    // The path exists but cannot be served, for example because it is a directory. Nothing has
    // been written yet, and the client gets no reply.
    if (auto opened = open_file(entry->path, file); !opened) {
        core::print_error_line("Error opening file " + entry->path + ": " + opened.error());
        return opened;
    }
    const FileType type = files_type(entry->path);
    core::print_line("Serving file: " + entry->path + " with content-type: " + type.content_type);
    // Each line in added_lines ends with its own CRLF, so the last CRLF here forms the blank line
    // that closes the header.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type.content_type + "\r\nContent-Length: " +
                             std::to_string(file.size) +
                             "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS, HEAD\r\n"
                             "Access-Control-Allow-Headers: Content-Type, Range\r\nCache-Control: no-cache\r\n"
                             "Connection: keep-alive\r\n" +
                             type.added_lines + "\r\n";
    return send_file(connection, file, head, entry->path, "Error writing headers: ", "Error writing file content: ");
}

core::Result<void> route_download(net::RawConnection& connection, const FileShareServer& state,
                                  const std::string& id) {
    const auto entry = state.find_file(id);
    // The second of expiry itself still counts as valid: with expires_at 1000 the file is served
    // at 1000 and refused at 1001.
    if (!entry || state.now() > entry->expires_at) {
        write_not_found(connection);
        return {};
    }
    OpenFile file;
    if (auto opened = open_file(entry->path, file); !opened) return opened;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"" +
                             disposition_name(entry->name) + "\"\r\nContent-Length: " + std::to_string(file.size) +
                             "\r\n\r\n";
    return send_file(connection, file, head, entry->path, "", "");
}

core::Result<void> route_status(net::RawConnection& connection, const FileShareServer& state, const std::string& id) {
    const auto entry = state.find_file(id);
    // Unknown and expired ids share this body, so the client cannot tell them apart.
    std::string body = R"({"exists":false})";
    if (entry && state.now() <= entry->expires_at) {
        core::Json json = core::Json::object();
        json["exists"] = true;
        json["name"] = entry->name;
        // This is the size stored with the entry, whereas the file routes announce the size
        // measured at opening.
        json["size"] = entry->size;
        // A stored name that is not valid UTF-8 gets replacement characters; the default handler
        // would throw here.
        body = json.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    }
    if (!connection.write_all(json_reply(body))) return core::fail("connection closed");
    return {};
}

core::Result<void> route_player(net::RawConnection& connection, const FileShareServer& state, const std::string& id) {
    const auto entry = state.find_file(id);
    if (!entry) return {};
    if (!connection.write_all(html_reply(player_page(id, entry->name)))) return core::fail("connection closed");
    return {};
}

core::Result<void> route_stream(net::RawConnection& connection, const FileShareServer& state, const std::string& id) {
    const auto entry = state.find_file(id);
    if (!entry) {
        write_not_found(connection);
        return {};
    }
    std::error_code error;
    if (!std::filesystem::exists(entry->path, error)) return core::fail("File not found");
    OpenFile file;
    if (auto opened = open_file(entry->path, file); !opened) return opened;
    const FileType type = stream_type(entry->path);
    core::print_line("Serving audio file: " + entry->path + " with content-type: " + type.content_type);
    // added_lines stands in the middle of this header, so it must end with a CRLF or the
    // Cache-Control line would run into it.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: " + type.content_type + "\r\nContent-Length: " + std::to_string(file.size) +
        "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, OPTIONS, HEAD\r\n"
        "Access-Control-Allow-Headers: Content-Type, Range\r\n"
        "Access-Control-Expose-Headers: Content-Length, Content-Range, Content-Type\r\n" +
        type.added_lines + "Cache-Control: no-cache, must-revalidate\r\nPragma: no-cache\r\nConnection: keep-alive\r\n\r\n";
    return send_file(connection, file, head, entry->path, "", "");
}

}  // namespace

// For "GET /files/abc HTTP/1.1" and piece 3 the loop steps over two slashes, the text up to the
// next slash is "abc HTTP", and its first word "abc" is the id. The status path has one more slash
// before its id, hence piece 4.
std::string file_id_of(std::string_view request, std::size_t piece) {
    std::size_t start = 0;
    for (std::size_t index = 1; index < piece; ++index) {
        const std::size_t slash = request.find('/', start);
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
    // If the last slash ends the request, start equals its size, which substr accepts and answers
    // with an empty view.
    std::string_view text = request.substr(start);
    text = text.substr(0, text.find('/'));
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    while (begin < text.size() && is_space(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !is_space(text[end])) ++end;
    return std::string(text.substr(begin, end - begin));
}

// Only the extension decides; the file's content is not read. "take.m4a" is
// application/octet-stream here but audio/mp4 in stream_type, so a new type has to be added to
// each function that should know it.
FileType files_type(std::string_view path) {
    const std::string extension = extension_of(path);
    const std::string media = std::string(kNoSniff) +
                              "Content-Disposition: inline\r\nAccept-Ranges: bytes\r\n"
                              "Access-Control-Expose-Headers: Content-Range\r\n";
    if (extension == "opus") return {"audio/ogg; codecs=opus", media};
    if (extension == "wav" || extension == "wave") return {"audio/wav", media};
    if (extension == "mp3") return {"audio/mpeg", media};
    return {"application/octet-stream", std::string(kNoSniff) + "Accept-Ranges: bytes\r\n"};
}

FileType stream_type(std::string_view path) {
    const std::string extension = extension_of(path);
    const std::string plain = std::string(kNoSniff) + "Accept-Ranges: bytes\r\n";
    if (extension == "opus") {
        return {"audio/ogg", std::string(kNoSniff) +
                                 "Content-Disposition: inline; filename=\"audio.opus\"\r\nAccept-Ranges: bytes\r\n"};
    }
    if (extension == "wav" || extension == "wave") {
        return {"audio/wave", std::string(kNoSniff) +
                                  "Content-Disposition: inline\r\nAccept-Ranges: bytes\r\nX-Content-Duration: 0\r\n"};
    }
    if (extension == "mp3") return {"audio/mpeg", plain};
    if (extension == "m4a") return {"audio/mp4", plain};
    if (extension == "aac") return {"audio/aac", plain};
    return {"application/octet-stream", plain};
}

// A CR or LF would end the header line and let the name add lines of its own, and a quote would
// end the file name early. The name a"b becomes a_b.
std::string disposition_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\r' || c == '\n' || c == '"') c = '_';
    }
    return out;
}

core::Result<void> handle_file_share_request(net::RawConnection& connection, const FileShareServer& state,
                                             std::chrono::milliseconds request_timeout) {
    auto request = read_request_line(connection, request_timeout);
    // Logged here and returned as success, so the caller sees no error for a client that was too
    // slow or went away.
    if (!request) {
        core::print_error_line("Error reading from stream: " + request.error());
        return {};
    }
    core::print_line("Received request: " + *request);

    struct Route {
        std::string_view prefix;
        std::size_t piece;  // 0: no id needed
        core::Result<void> (*serve)(net::RawConnection&, const FileShareServer&, const std::string&);
    };
    // No prefix is the beginning of another, so at most one entry can match. A new route must keep
    // this or be placed with care, as the first match wins.
    static constexpr std::array<Route, 6> kRoutes{{
        {"GET /files/", 3, route_files},
        {"GET /share/", 0, nullptr},
        {"GET /download/", 3, route_download},
        {"GET /api/file-status/", 4, route_status},
        {"GET /mobile-player/", 3, route_player},
        {"GET /stream/", 3, route_stream},
    }};
    for (const Route& route : kRoutes) {
        if (!request->starts_with(route.prefix)) continue;
        // This branch must return before route.serve is reached, because the share entry's
        // function pointer is null.
        if (route.piece == 0) {
            if (!connection.write_all(html_reply(download_page()))) return core::fail("connection closed");
            return {};
        }
        const std::string id = file_id_of(*request, route.piece);
        // Happens when the piece is empty, as in "GET /files//x"; the client gets no reply.
        if (id.empty()) return core::fail("Invalid file ID");
        return route.serve(connection, state, id);
    }
    // Also reached by other methods, since the prefixes include "GET ".
    write_not_found(connection);
    return {};
}

}  // namespace handlers::file_share
