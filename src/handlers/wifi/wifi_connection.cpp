// The Wi-Fi upload server's connection handling (see wifi_connection.h). Every reply is written
// byte for byte here; the server core only accepts, keeps the connection limits and hands over a
// connection whose request head has arrived.
#include "handlers/wifi/wifi_connection.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>

#include "core/crypto.h"
#include "core/json.h"
#include "core/logging.h"
#include "core/unicode_case.h"
#include "core/whole_file.h"
#include "handlers/upload_server/upload_admission.h"
#include "handlers/wifi/wifi_page.h"
#include "net/server_core.h"

namespace handlers::wifi {

namespace {

using Clock = std::chrono::steady_clock;

// Answers one HTTP request per connection: the first read is cut to its request line, the line's
// prefix picks a route, and the chosen handler writes its own reply. Uploads and tickets take over
// the bytes of that first read, check the Origin, append further reads until the body is in,
// reply, and then pass the result to a callback in the context. Uploads also share the context's
// set of content ids, where an id stays from admission until its handler returns. A refusal that
// was written counts as success; a failed result means the first read or a write failed.
constexpr std::string_view kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n";
constexpr std::string_view kJson = "application/json";
// Sent for an accepted upload and an accepted ticket alike, before the callback runs, so it
// reports receipt and not the outcome of the processing.
constexpr std::string_view kAccepted = R"({"success":1,"processing":true})";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Returns a view into the caller's text, so the result is valid only as long as that text. Text
// made up of white space alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    while (!text.empty() && !not_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && !not_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Strips every leading and trailing copy of c but leaves those inside: "--a-b--" with '-' gives
// "a-b".
std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

// The lines of the text, split at "\n" with a trailing "\r" dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the argument, which must outlive them. "a\r\n\r\nb" gives "a", "" and
    // "b"; a final "\n" adds no empty line after it, and empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool send(net::RawConnection& connection, std::string_view bytes) { return connection.write_all(bytes); }

// Turns a failed write into the one error text the handlers return. Once the bytes are written the
// result is success, whatever status they carry.
core::Result<void> send_or_fail(net::RawConnection& connection, std::string_view bytes) {
    if (!send(connection, bytes)) return core::fail("Failed to write the reply");
    return {};
}

// The status line is passed without its line end. The explicit zero length tells the client that
// no body follows, so it does not wait for one.
std::string bodiless(std::string_view status_line) {
    return std::string(status_line) + "\r\n" + std::string(kCors) + "Content-Length: 0\r\n\r\n";
}

// The upload's body has wholly arrived: by Content-Length when the head gives one, else by the end
// marker anywhere in the data.
class Completion {
public:
    // `first` must start at the request line, since the expected total counts from byte 0. The
    // length is used only when the head's end is already in this read and exactly one plain
    // decimal Content-Length is present; in every other case expected_ stays empty and the marker
    // decides.
    Completion(std::string_view first, std::string marker) : marker_(std::move(marker)) {
        const std::size_t head_end = first.find("\r\n\r\n");
        const auto lengths = header_values(first, "Content-Length");
        if (head_end != std::string_view::npos && lengths.size() == 1) {
            const std::string_view value = trim(lengths.front());
            std::uint64_t length = 0;
            // Eighteen digits stay below 10^18, so the sum in the loop cannot overflow 64 bits for
            // a value that is accepted.
            bool digits = !value.empty() && value.size() <= 18;
            for (char c : value) {
                if (c < '0' || c > '9') digits = false;
                length = length * 10 + static_cast<std::uint64_t>(c - '0');
            }
            // The total covers the head, its four-byte blank-line ending and the body, to match
            // data.size(). With the head ending at offset 200 and a length of 1000, the upload is
            // complete at 1204 bytes.
            if (digits) expected_ = head_end + 4 + length;
        }
    }

    std::optional<std::uint64_t> expected() const { return expected_; }

    // After `data` grew from `before` bytes.
    bool complete(std::string_view data, std::size_t before) const {
        if (expected_) return data.size() >= *expected_;
        // Only the tail that could hold a new match is searched again, which keeps a long upload
        // from being rescanned at each chunk. The step back catches a marker split across two
        // reads: with a 10-byte marker and 100 old bytes the search starts at 91, the first place
        // where a match needs a new byte.
        const std::size_t from = before >= marker_.size() ? before - marker_.size() + 1 : 0;
        return data.find(marker_, from) != std::string_view::npos;
    }

private:
    std::string marker_;
    std::optional<std::uint64_t> expected_;
};

// Takes the first read by value and grows it into the whole request. The checks run from cheap to
// costly: origin, duplicate, boundary, declared size, and only then the reading of the rest. Each
// early return writes its own reply and leaves `process` uncalled.
core::Result<void> handle_upload(net::RawConnection& connection, const ConnectionContext& context, std::string data) {
    const std::string reply_400 = wifi_reply("HTTP/1.1 400 Bad Request", kJson,
                                             R"({"error":"Could not identify multipart boundary"})");
    const std::string reply_408 = wifi_reply("HTTP/1.1 408 Request Timeout", kJson, R"({"error":"Upload timed out"})");
    const std::string reply_413 =
        wifi_reply("HTTP/1.1 413 Payload Too Large", kJson, R"({"error":"Upload too large"})");
    const std::string reply_500 =
        wifi_reply("HTTP/1.1 500 Internal Server Error", kJson, R"({"error":"Error reading upload data"})");

    core::print_line("Handling file upload");
    // Admitted by Origin before anything else: a multipart post needs no preflight, so any page
    // the user opens could otherwise fill the library.
    const auto origins = header_values(data, "Origin");
    // Exactly one Origin is demanded, so a request that lacks the header or repeats it is refused
    // without a choice between values.
    if (origins.size() != 1 || !upload_server::is_admitted_upload_origin(trim(origins.front()), context.own_origin)) {
        core::print_line("Upload refused: origin not allowed");
        return send_or_fail(connection,
                            wifi_reply("HTTP/1.1 403 Forbidden", kJson, R"({"error":"Origin not allowed"})"));
    }

    // Must be computed before any more data is appended, because the id stands for the start of
    // the request as it first arrived.
    const std::string id = upload_content_id(data);
    core::print_line("Processing upload with content ID: " + id);
    if (!context.processed->add(id)) {
        core::print_line("Already processed a request with identical content: " + id);
        return send_or_fail(connection, wifi_reply("HTTP/1.1 409 Conflict", kJson,
                                                   R"({"error":"Duplicate upload detected"})"));
    }
    // Takes the id out again on every way out of the function, so the same file can be sent again
    // after a failure or a finished upload. It is set up only after add has succeeded; otherwise a
    // refused duplicate would remove the entry of the upload still in progress. It holds
    // references, so `id` has to be declared before it.
    struct Release {
        ProcessedRequests& processed;
        const std::string& id;
        ~Release() { processed.remove(id); }
    } release{*context.processed, id};

    const std::optional<std::string> boundary = find_boundary(data);
    if (!boundary) {
        core::print_line("No boundary could be found in the request");
        core::print_line("Could not identify multipart boundary");
        return send_or_fail(connection, reply_400);
    }
    core::print_line("Found boundary: " + *boundary);

    // The closing marker is the boundary with "--" on both sides: for "abc" it is "--abc--".
    const Completion completion(data, "--" + *boundary + "--");
    // A declared size at or over the limit is refused before the rest is read. The comparison uses
    // the whole request, head included, as does the check on the received bytes further down.
    if (completion.expected() && *completion.expected() >= kMaxUploadBytes) {
        core::print_line("Upload too large: " + std::to_string(*completion.expected()) + " bytes");
        return send_or_fail(connection, reply_413);
    }
    // A declared size is under the limit here, so the whole upload is held in one allocation.
    if (completion.expected()) data.reserve(static_cast<std::size_t>(*completion.expected()));
    // A small upload can fit in the first read. Passing 0 for the earlier size makes the marker
    // search cover all the data.
    bool complete = completion.complete(data, 0);
    if (complete) {
        core::print_line("End boundary found in initial data");
    } else {
        core::print_line("End boundary not found in initial data, reading more...");
        const Clock::time_point start = Clock::now();
        // Fixed once for the whole upload. Chunks that keep arriving do not push it back, so a
        // slow but steady sender still meets the limit.
        const Clock::time_point upload_deadline = start + context.settings.upload_timeout;
        int timeouts = 0;
        std::string chunk(kChunkBytes, '\0');
        while (!complete && data.size() < kMaxUploadBytes) {
            if (Clock::now() >= upload_deadline) {
                core::print_line("Upload timed out after " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                    context.settings.upload_timeout)
                                                    .count()) +
                                 " seconds");
                return send_or_fail(connection, reply_408);
            }
            // Each wait ends at the chunk time-out or the upload deadline, whichever is nearer.
            // With 10 seconds per chunk and 4 seconds left, the read waits 4.
            const Clock::time_point until = std::min(Clock::now() + context.settings.chunk_timeout, upload_deadline);
            const ssize_t n = connection.read_until(chunk.data(), chunk.size(), until);
            // Tested ahead of the negative check so that a quiet spell leads to another try and
            // not to the 500 reply.
            if (n == net::RawConnection::kReadTimedOut) {
                // When the upload deadline itself ended the wait, the loop's first check gives the
                // 408, and the wait is not counted as a chunk time-out.
                if (Clock::now() >= upload_deadline) continue;
                ++timeouts;
                core::print_line("Read timeout (" + std::to_string(timeouts) + "/3), continuing...");
                // The first two time-outs in a row are tolerated and the third ends the upload.
                if (timeouts > 2) {
                    core::print_line("Too many consecutive timeouts, the upload stopped short");
                    return send_or_fail(connection, reply_408);
                }
                continue;
            }
            if (n < 0) {
                core::print_line("Error reading from stream: the connection failed or fell below the minimum rate");
                return send_or_fail(connection, reply_500);
            }
            if (n == 0) {
                core::print_line("Client closed connection before the upload was complete");
                return send_or_fail(connection, reply_408);
            }
            // Any data received clears the count, so only an unbroken run of time-outs stops the
            // upload.
            timeouts = 0;
            const std::size_t before = data.size();
            data.append(chunk.data(), static_cast<std::size_t>(n));
            complete = completion.complete(data, before);
            if (complete) core::print_line("Found end of upload after reading " + std::to_string(data.size()) + " bytes");
        }
    }
    // Covers uploads without a usable Content-Length, whose size is known only as it arrives. It
    // also catches data that reached the limit in the same chunk that completed it.
    if (data.size() >= kMaxUploadBytes) {
        core::print_line("Upload too large: " + std::to_string(data.size()) + " bytes");
        return send_or_fail(connection, reply_413);
    }
    // The reply goes out before the processing starts, so the client does not wait for that work.
    // If this write fails, the upload is not processed.
    if (!send(connection, wifi_reply("HTTP/1.1 200 OK", kJson, kAccepted))) {
        return core::fail("Failed to write the reply");
    }
    core::print_line("Sent immediate success response to client");
    // `data` is given away here and must not be read afterwards. The boundary and the id are
    // strings of their own, so the move does not touch them.
    if (context.process) context.process(std::move(data), *boundary);
    return {};
}

// A posted ticket: the body up to its Content-Length (taken as 1 when 0 or missing, never more
// than 65,536 bytes), each further read waiting at most the ticket read time-out; a short body is
// read as it is. Both members are required.
core::Result<void> handle_ticket(net::RawConnection& connection, const ConnectionContext& context,
                                 std::string data) {
    core::print_line("Handling peerlink-ticket POST");
    // A JSON post from a foreign page is preflighted, but the preflight answers any origin: the
    // Origin is what keeps other web pages from making the desktop fetch what they name.
    const auto origins = header_values(data, "Origin");
    if (origins.size() != 1 || !upload_server::is_admitted_upload_origin(trim(origins.front()), context.own_origin)) {
        core::print_line("Ticket refused: origin not allowed");
        return send_or_fail(connection,
                            wifi_reply("HTTP/1.1 403 Forbidden", kJson, R"({"error":"Origin not allowed"})"));
    }
    std::uint64_t length = 0;
    for (std::string_view line : lines_of(data.substr(0, data.find("\r\n\r\n")))) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || lower(trim(line.substr(0, colon))) != "content-length") continue;
        const std::string_view value = trim(line.substr(colon + 1));
        if (value.empty() || value.size() > 18 ||
            !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        length = std::stoull(std::string(value));
        break;
    }
    const std::size_t head_end = data.find("\r\n\r\n");
    // The first read often brings part or all of the body along with the head; that part is kept
    // and the loop adds to it. With no blank line in the first read the body starts empty.
    std::string body = head_end == std::string::npos ? std::string() : data.substr(head_end + 4);
    const std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(length, 1), kMaxTicketBytes);
    std::string chunk(kFirstReadBytes, '\0');
    while (body.size() < wanted) {
        const ssize_t n =
            connection.read_until(chunk.data(), chunk.size(), Clock::now() + kTicketReadTimeout);
        // Stops without a reply of its own. What has arrived goes to the parser, and a body cut
        // off in the middle ends as a 400 there.
        if (n <= 0) break;
        body.append(chunk.data(), static_cast<std::size_t>(n));
    }
    std::string reason;
    std::string ticket;
    std::string name;
    auto json = core::parse_json(core::lossy_utf8(body));
    // The order matters: each test relies on the one before it, so members are looked up only in
    // an object and read as text only once their type is known.
    if (!json) {
        reason = json.error();
    } else if (!json->is_object()) {
        reason = "expected an object";
    } else if (!json->contains("ticket") || !(*json)["ticket"].is_string()) {
        reason = "missing or non-text field `ticket`";
    } else if (!json->contains("name") || !(*json)["name"].is_string()) {
        reason = "missing or non-text field `name`";
    } else {
        ticket = (*json)["ticket"].get<std::string>();
        name = (*json)["name"].get<std::string>();
    }
    if (reason.empty() && !json) reason = "invalid JSON";
    if (!reason.empty()) {
        // The reason goes through the JSON library because it may contain quotes or backslashes,
        // which would break a reply joined by hand.
        const std::string body_text = "{\"error\":" + nlohmann::json("bad json: " + reason).dump() + "}";
        return send_or_fail(connection, wifi_reply("HTTP/1.1 400 Bad Request", kJson, body_text));
    }
    if (!send(connection, wifi_reply("HTTP/1.1 200 OK", kJson, kAccepted))) return core::fail("Failed to write the reply");
    if (context.receive_ticket) context.receive_ticket(std::move(ticket), std::move(name));
    return {};
}

core::Result<void> handle_bundle_file(net::RawConnection& connection, const ConnectionContext& context,
                                      std::string_view request_line) {
    std::string_view path;
    {
        std::string_view rest = request_line;
        const std::size_t first = rest.find(' ');
        if (first != std::string_view::npos) {
            rest.remove_prefix(first + 1);
            path = rest.substr(0, rest.find(' '));
        }
    }
    std::string_view name = path;
    while (name.starts_with("/peerlink-wasm/")) name.remove_prefix(std::string_view("/peerlink-wasm/").size());
    // The name must be a single path component, because it is joined to each folder as it stands.
    // Files in the "pkg" subfolder are reached through their own entry in the folder list, not
    // through a slash in the name.
    if (name.empty() || name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos) {
        return send_or_fail(connection, bodiless("HTTP/1.1 400 Bad Request"));
    }
    for (const std::filesystem::path& folder : context.bundle_folders) {
        auto bytes = core::read_whole_file(folder / std::string(name));
        // A folder where the file cannot be read is passed over, so the earliest folder with a
        // readable copy wins and the 404 comes only after the last one.
        if (!bytes) continue;
        // Written out here because wifi_reply has no place for Cache-Control. The max-age lets a
        // browser reuse the file for a day (86,400 seconds).
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(bundle_content_type(name)) +
                                 "\r\n" + std::string(kCors) + "Cache-Control: public, max-age=86400\r\nContent-Length: " +
                                 std::to_string(bytes->size()) + "\r\n\r\n";
        if (!send(connection, head) || !send(connection, *bytes)) return core::fail("Failed to write the reply");
        return {};
    }
    return send_or_fail(connection, bodiless("HTTP/1.1 404 Not Found"));
}

}  // namespace

// The length is taken from the body in bytes, so callers cannot give one that disagrees with it.
// An empty content type drops that header line.
std::string wifi_reply(std::string_view status_line, std::string_view content_type, std::string_view body) {
    std::string out(status_line);
    out += "\r\n";
    if (!content_type.empty()) out += "Content-Type: " + std::string(content_type) + "\r\n";
    out += kCors;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string upload_content_id(std::string_view first_read) {
    // A read shorter than 1,000 bytes is padded with zeros, so the hash always covers the same
    // amount: 300 bytes received are followed by 700 zeros. The copy is cut to the buffer's size
    // for longer reads.
    std::array<char, 1000> hashed{};
    std::memcpy(hashed.data(), first_read.data(), std::min(first_read.size(), hashed.size()));
    const core::Sha256Digest digest = core::sha256(std::string_view(hashed.data(), hashed.size()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : digest) {
        // High half first, then low: the byte 0xaf becomes "af", and the 32 bytes of the digest
        // become 64 digits.
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
    return out;
}

// Tries the header form over all lines first and falls back to the body's delimiter lines only if
// no line gave a result.
std::optional<std::string> find_boundary(std::string_view request_text) {
    const std::vector<std::string_view> lines = lines_of(request_text);
    for (std::string_view line : lines) {
        if (line.find("Content-Type: multipart/form-data") == std::string_view::npos) continue;
        const std::size_t at = line.find("boundary=");
        if (at == std::string_view::npos) continue;
        // Nine is the length of "boundary=". After the trimming, boundary="abc" gives abc, with
        // white space, double quotes and single quotes removed in that order.
        std::string_view piece = line.substr(at + 9);
        piece = piece.substr(0, piece.find("boundary="));
        piece = trim_char(trim_char(trim(piece), '"'), '\'');
        core::print_line("Extracted boundary from Content-Type header: " + std::string(piece));
        return std::string(piece);
    }
    for (std::string_view line : lines) {
        // A line needs at least four characters to count, and a longer run of dashes is passed
        // over. "--abc" gives "abc"; a line of dashes alone is dropped by the empty check.
        if (!line.starts_with("--") || line.size() < 4 || line.starts_with("----")) continue;
        const std::string_view boundary = trim_char(trim(line), '-');
        if (boundary.empty()) continue;
        core::print_line("Found potential boundary from content: " + std::string(boundary));
        return std::string(boundary);
    }
    return std::nullopt;
}

// Returns copies, so the values stay valid when the request text is later grown or moved. Repeated
// headers each give an entry, which is how callers can insist on exactly one. Text without a blank
// line is searched to its end.
std::vector<std::string> header_values(std::string_view request_text, std::string_view name) {
    std::vector<std::string> values;
    const std::size_t head_end = request_text.find("\r\n\r\n");
    const std::vector<std::string_view> lines = lines_of(request_text.substr(0, head_end));
    const std::string wanted = lower(name);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        if (lower(trim(lines[i].substr(0, colon))) != wanted) continue;
        values.emplace_back(trim(lines[i].substr(colon + 1)));
    }
    return values;
}

// The match is on exact letter case, so "A.JS" gets the general binary type. Browsers need
// "application/wasm" to compile a module while it streams in.
std::string_view bundle_content_type(std::string_view file_name) {
    if (file_name.ends_with(".wasm")) return "application/wasm";
    if (file_name.ends_with(".js")) return "application/javascript";
    if (file_name.ends_with(".ts")) return "text/plain";
    return "application/octet-stream";
}

// The order is the search order: the resource folder, the executable's folder, then one to three
// levels above the latter. A missing base is left out, so the list has at most ten entries and may
// be empty. The folders are not checked for existence here.
std::vector<std::filesystem::path> bundle_folders(const std::optional<std::filesystem::path>& resource_dir,
                                                  const std::optional<std::filesystem::path>& exe_dir) {
    std::vector<std::filesystem::path> out;
    for (const auto& base : {resource_dir, exe_dir}) {
        if (!base) continue;
        out.push_back(*base / "peerlink-wasm");
        out.push_back(*base / "peerlink-wasm" / "pkg");
    }
    if (exe_dir) {
        for (const char* up : {"..", "../..", "../../.."}) {
            out.push_back(*exe_dir / up / "peerlink-wasm");
            out.push_back(*exe_dir / up / "peerlink-wasm" / "pkg");
        }
    }
    return out;
}

core::Result<void> handle_wifi_connection(net::RawConnection& connection, const ConnectionContext& context) {
    const std::string peer = connection.peer_address() + ":" + std::to_string(connection.peer_port());
    core::print_line("New connection started from: " + peer);
    std::string first(kFirstReadBytes, '\0');
    // One read supplies the request line for the routing below, and its bytes go on to the upload
    // and ticket handlers, so nothing read here is lost.
    const ssize_t n = connection.read(first.data(), first.size());
    if (n < 0) {
        core::print_line("Error reading from stream: the connection failed");
        return core::fail("Error reading from stream");
    }
    if (n == 0) {
        core::print_line("Client disconnected immediately");
        return {};
    }
    first.resize(static_cast<std::size_t>(n));
    core::print_line("Initial read complete, bytes read: " + std::to_string(n));
    // A view into `first`, so it must not be used once `first` has been moved into a handler. The
    // bundle route can pass it on because it leaves `first` in place.
    const std::string_view request_line = std::string_view(first).substr(0, first.find_first_of("\r\n"));
    core::print_line("Request line: " + std::string(request_line));

    if (request_line.starts_with("OPTIONS")) {
        core::print_line("Handling OPTIONS request");
        return send_or_fail(connection, bodiless("HTTP/1.1 200 OK"));
    }
    if (request_line.starts_with("GET /upload")) {
        core::print_line("Serving upload page");
        // Runs before the page is written, so the start-up can overlap with the time the user
        // spends choosing files.
        if (context.prewarm) context.prewarm();
        return send_or_fail(connection, wifi_reply("HTTP/1.1 200 OK", "text/html", wifi_upload_page()));
    }
    if (request_line.starts_with("POST /upload")) return handle_upload(connection, context, std::move(first));
    if (request_line.starts_with("GET /peerlink-wasm/")) return handle_bundle_file(connection, context, request_line);
    if (request_line.starts_with("POST /peerlink-ticket")) return handle_ticket(connection, context, std::move(first));
    return send_or_fail(connection, bodiless("HTTP/1.1 404 Not Found"));
}

}  // namespace handlers::wifi
