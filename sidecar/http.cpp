// The HTTP service of `vadovedad` (see http.h). The server core hands over each connection once its
// first head has arrived: a head of "PRI * HTTP/2.0" is the HTTP/2 preface and the connection is
// served by nghttp2; anything else is read as HTTP/1.1 with Beast's parser. The core cannot carry
// either itself: its HTTP mode speaks HTTP/1.1 only and reads bodies without multipart.
#include "sidecar/http.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <nghttp2/nghttp2.h>

#include <spdlog/spdlog.h>

#include <cstring>
#include <csignal>
#include <ctime>
#include <iostream>
#include <map>
#include <unistd.h>

#include "inference/onnx_runtime.h"
#include "net/server_core.h"
#include "sidecar/image_io.h"
#include "sidecar/segmentation.h"

namespace sidecar {

namespace {

namespace http = boost::beast::http;

// Sent with status 400 when handle_post refuses the Content-Type, before the body is looked at.
constexpr std::string_view kInvalidContentType = "Bad Request: Invalid content type";
// Sent with status 200 when the multipart body closes without a part that names a file. No picture
// is decoded in that case.
constexpr std::string_view kNoFile = "File uploaded successfully";

// The service's session and crop threshold, set once before the port opens.
SharedSession g_session;
// The initial 10 is replaced by the App's threshold in start_http_server. Connection handlers read
// this and the session without a lock, so neither may be written once the port is open.
std::uint8_t g_threshold = 10;

// Accepts tab and the bytes 0x20 to 0x7E. The cast to unsigned comes first because a plain char
// may be signed, which would turn bytes from 0x80 up into negative numbers. Empty text passes.
bool visible_ascii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// Strips spaces and tabs only, not line ends. The result is a view into the caller's text, so it
// must not outlive that text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The boundary parameter as given (quotes kept), or nothing.
std::optional<std::string> boundary_of(std::string_view content_type) {
    std::size_t start = 0;
    // The test is `<=` so that an empty last piece is still looked at. At the end of the text,
    // `end` equals the size and `start` moves one past it, which stops the loop.
    while (start <= content_type.size()) {
        const std::size_t end = std::min(content_type.find(';', start), content_type.size());
        std::string_view piece = trimmed(content_type.substr(start, end - start));
        // The name is matched exactly, in lower case and with no space before the equals sign. The
        // inner loop strips repeated prefixes, so "boundary=boundary=X" yields "X". The first
        // piece that matches wins.
        if (piece.starts_with("boundary=")) {
            while (piece.starts_with("boundary=")) piece.remove_prefix(9);
            return std::string(piece);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The file name a part's Content-Disposition gives, or nothing.
std::optional<std::string> file_name_of(std::string_view head) {
    std::size_t line_start = 0;
    while (line_start < head.size()) {
        std::size_t line_end = head.find("\r\n", line_start);
        // The head passed in has no closing line end, as first_file_part cuts it at the blank
        // line, so the last line runs to the end of the text.
        if (line_end == std::string_view::npos) line_end = head.size();
        const std::string_view line = head.substr(line_start, line_end - line_start);
        line_start = line_end + 2;
        const std::size_t colon = line.find(':');
        // `line_start` has already moved to the next line, so skipping a line here cannot loop
        // forever.
        if (colon == std::string_view::npos) continue;
        std::string name(trimmed(line.substr(0, colon)));
        // Header names are case-insensitive, so the name is lowered before it is compared. The
        // parameter name further down is compared as it stands.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "content-disposition") continue;
        std::string_view rest = line.substr(colon + 1);
        std::size_t at = 0;
        while (at < rest.size()) {
            const std::size_t end = std::min(rest.find(';', at), rest.size());
            std::string_view param = trimmed(rest.substr(at, end - at));
            at = end + 1;
            // Skips the disposition type and other parameters. For `form-data; name="f";
            // filename="a.png"` the first two pieces are passed over and the third gives a.png.
            if (!param.starts_with("filename=")) continue;
            param.remove_prefix(9);
            // Quotes are removed only as a pair. The size test keeps a lone quote character from
            // counting as both the opening and the closing one.
            if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
            return std::string(param);
        }
    }
    return std::nullopt;
}

// The name is a copy, but `data` is a view into the request body, so a FilePart must be used while
// that body is still alive and unchanged.
struct FilePart {
    std::string name;
    std::string_view data;
};

// The first file part of a multipart body; nothing when the body ends without one.
core::Result<std::optional<FilePart>> first_file_part(std::string_view body, const std::string& boundary) {
    // With an empty boundary, which handle_post passes when the header gives none, the delimiter
    // is just "--".
    const std::string delimiter = "--" + boundary;
    // The first delimiter may open the body or follow some preamble text. In the second case it
    // must start a line, so the search includes the line end before it.
    std::size_t at = body.starts_with(delimiter) ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string_view::npos) return core::fail("Multipart body without its boundary");
    // Moves `at` just past the delimiter. For boundary "X" at the start of the body that is 0 + 3
    // = 3; after a preamble the two bytes of the line end are added as well.
    at += body.starts_with(delimiter) && at == 0 ? delimiter.size() : delimiter.size() + 2;
    while (true) {
        // Each pass begins right behind a delimiter. Two dashes there mark the closing one, so the
        // parts have run out without a file.
        if (body.substr(at).starts_with("--")) return std::optional<FilePart>{};
        if (!body.substr(at).starts_with("\r\n")) return core::fail("Multipart delimiter not followed by a line end");
        at += 2;
        // The search starts after the delimiter's own line end, so a part needs at least one
        // header line followed by a blank line.
        const std::size_t head_end = body.find("\r\n\r\n", at);
        if (head_end == std::string_view::npos) return core::fail("Multipart part head ends early");
        const std::string_view head = body.substr(at, head_end - at);
        const std::size_t data_start = head_end + 4;
        // The line end before the next delimiter belongs to the delimiter and not to the file, so
        // the data stops in front of it. An empty file gives a view of length 0.
        const std::size_t next = body.find("\r\n" + delimiter, data_start);
        if (next == std::string_view::npos) return core::fail("Multipart body ends early");
        if (auto name = file_name_of(head)) return std::optional<FilePart>{FilePart{*name, body.substr(data_start, next - data_start)}};
        // This part had no file name. Skipping the line end and the delimiter restores the
        // position that the top of the loop expects.
        at = next + 2 + delimiter.size();
    }
}

// Formats the current time in the form HTTP dates use, for example "Thu, 01 Jan 1970 00:00:00 GMT"
// for time 0. gmtime_r fills a local struct, where gmtime would share one static buffer between
// the handler threads.
std::string http_date() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// Both protocols answer through here. An error is logged and reported through `dropped`, since an
// empty HttpAnswer has status 200 and could not be told from a real one. HTTP/1.1 then closes the
// connection, while HTTP/2 resets just the one stream.
HttpAnswer answer_or_log(std::string_view path, const std::optional<std::string>& content_type, std::string_view body,
                         bool& dropped) {
    auto answer = handle_post(*g_session, g_threshold, path, content_type, body);
    dropped = !answer;
    if (!answer) {
        std::cerr << "Request failed: " << answer.error() << std::endl;
        return {};
    }
    return std::move(*answer);
}

// ---- HTTP/1.1 ----

std::string reason(int status) { return status == 400 ? "Bad Request" : status == 200 ? "OK" : "Status"; }

// Serves requests one after another on a single connection. Bytes read beyond the current request
// stay in `pending` and feed the next parser, which keeps pipelined requests intact.
void serve_http1(net::RawConnection& connection) {
    std::string pending;
    char chunk[64 * 1024];
    while (true) {
        // A Beast parser handles one message, so each request gets a new one.
        http::request_parser<http::string_body> parser;
        // Raises the body limit to the decoder's own, as Beast's default for requests is far
        // smaller than the uploads accepted here.
        parser.body_limit(kDecodeLimitBytes);
        parser.header_limit(static_cast<std::uint32_t>(net::kMaxHeadBytes));
        // Without eager parsing, put() would stop once the head is complete and leave the body for
        // further calls.
        parser.eager(true);
        while (!parser.is_done()) {
            if (pending.empty()) {
                const ssize_t got = connection.read(chunk, sizeof chunk);
                if (got <= 0) return;
                pending.append(chunk, static_cast<std::size_t>(got));
            }
            boost::system::error_code error;
            const std::size_t used = parser.put(boost::asio::buffer(pending), error);
            // Only the bytes the parser consumed are removed. An incomplete head is left in
            // `pending` and offered again with more data behind it.
            pending.erase(0, used);
            // need_more means the bytes at hand do not complete the next element. `pending` may
            // still hold text here, so the read at the top of the loop would be skipped and the
            // same bytes tried forever; hence the read in this branch.
            if (error == http::error::need_more) {
                const ssize_t got = connection.read(chunk, sizeof chunk);
                if (got <= 0) return;
                pending.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (error) {
                spdlog::debug("Connection ended: {}", error.message());
                return;
            }
        }
        const auto& request = parser.get();
        const std::string_view target(request.target().data(), request.target().size());
        // Drops the query, so "/crop?x=1" is handled as "/crop". When there is no question mark,
        // find returns npos and substr keeps the whole target.
        std::string_view path = target.substr(0, target.find('?'));
        if (path.empty()) path = "/";
        std::optional<std::string> content_type;
        if (auto found = request.find(http::field::content_type); found != request.end()) {
            content_type = std::string(found->value());
        }
        bool dropped = false;
        HttpAnswer answer = answer_or_log(path, content_type, request.body(), dropped);
        // Returning ends the connection without a reply, because this protocol has no way to
        // abandon a single request.
        if (dropped) return;
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        // The content length tells the client where the body ends, which it needs on a connection
        // that stays open for the next request.
        head += "content-length: " + std::to_string(answer.body.size()) + "\r\ndate: " + http_date() + "\r\n\r\n";
        if (!connection.write_all(head) || !connection.write_all(answer.body)) return;
        if (!request.keep_alive()) return;
    }
}

// ---- HTTP/2 ----

struct H2Stream {
    // State of one request, from its first header block until the stream closes. `answer` and
    // `sent` have to stay in place until the last byte is out, because read_answer works on them
    // through a raw pointer.
    std::string path = "/";
    std::optional<std::string> content_type;
    std::string body;
    bool too_large = false;
    HttpAnswer answer;
    std::size_t sent = 0;
};

struct H2Connection {
    // Keyed by stream id. A std::map keeps its elements at fixed addresses while others come and
    // go, which the pointer handed to nghttp2 in answer_stream relies on.
    std::map<std::int32_t, H2Stream> streams;
};

// nghttp2 calls this whenever it can send more of the body. A body of 40000 bytes with room for
// 16384 goes out as 16384, 16384 and 7232, with `sent` carrying the position between calls.
ssize_t read_answer(nghttp2_session*, std::int32_t, std::uint8_t* out, std::size_t room, std::uint32_t* flags,
                    nghttp2_data_source* source, void*) {
    auto* stream = static_cast<H2Stream*>(source->ptr);
    const std::size_t count = std::min(room, stream->answer.body.size() - stream->sent);
    std::memcpy(out, stream->answer.body.data() + stream->sent, count);
    stream->sent += count;
    // The end flag is set in the same call as the last bytes. An empty body therefore finishes on
    // the first call, with a count of 0.
    if (stream->sent == stream->answer.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
}

// Runs the request and queues the answer; nothing is written to the connection here. The queued
// frames go out at the next flush_h2.
void answer_stream(nghttp2_session* session, std::int32_t id, H2Stream& stream) {
    bool dropped = stream.too_large;
    if (stream.too_large) std::cerr << "Request failed: the body is larger than 512 MiB" << std::endl;
    if (!dropped) stream.answer = answer_or_log(stream.path, stream.content_type, stream.body, dropped);
    // Cleared only after the answer is made, since the file part that handle_post works on is a
    // view into this body.
    stream.body.clear();
    if (dropped) {
        // Resets this stream alone, so other requests on the connection carry on. The entry in the
        // map is removed later by on_close.
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
        return;
    }
    std::vector<std::pair<std::string, std::string>> fields = {{":status", std::to_string(stream.answer.status)}};
    for (auto [name, value] : stream.answer.headers) {
        // HTTP/2 requires lower-case field names, while handle_post writes names such as
        // "X-cropbox". The loop works on copies, so the stored answer is left as it was.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        fields.emplace_back(std::move(name), std::move(value));
    }
    fields.emplace_back("content-length", std::to_string(stream.answer.body.size()));
    fields.emplace_back("date", http_date());
    std::vector<nghttp2_nv> list;
    for (auto& [name, value] : fields) {
        // The list holds bare pointers into `fields`, so `fields` must not grow or go away before
        // the submit call. With no flags set, nghttp2 copies names and values during that call,
        // and both vectors may end with this function.
        list.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                        name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_answer;
    nghttp2_submit_response(session, id, list.data(), list.size(), &provider);
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    // Only a header block that opens a request creates a stream entry. Trailers arrive as another
    // HEADERS frame with a different category and must not wipe the body gathered so far.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        static_cast<H2Connection*>(user)->streams[frame->hd.stream_id] = H2Stream{};
    }
    return 0;
}

// Called once for each header field. Fields for streams without an entry are ignored, and
// returning 0 lets the session go on.
int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
              const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user) {
    auto& streams = static_cast<H2Connection*>(user)->streams;
    const auto found = streams.find(frame->hd.stream_id);
    if (found == streams.end()) return 0;
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    const std::string_view text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":path") {
        const std::string_view path = text.substr(0, text.find('?'));
        found->second.path = path.empty() ? "/" : std::string(path);
    } else if (key == "content-type" && !found->second.content_type) {
        found->second.content_type = std::string(text);
    }
    return 0;
}

int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length, void* user) {
    auto& streams = static_cast<H2Connection*>(user)->streams;
    const auto found = streams.find(id);
    if (found == streams.end()) return 0;
    H2Stream& stream = found->second;
    // The sum is tested before appending, so the body never grows past the limit. The flag then
    // stays set: once the body is cleared, the size test alone would begin accepting data again.
    if (stream.body.size() + length > kDecodeLimitBytes) {
        stream.too_large = true;
        stream.body.clear();
    }
    if (!stream.too_large) stream.body.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

int on_frame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    // A request is complete when END_STREAM arrives, either on the HEADERS frame if it has no body
    // or on the last DATA frame. Frames without the flag are passed over.
    if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
        return 0;
    }
    auto& streams = static_cast<H2Connection*>(user)->streams;
    const auto found = streams.find(frame->hd.stream_id);
    if (found != streams.end()) answer_stream(session, frame->hd.stream_id, found->second);
    return 0;
}

// After this the stream's answer is gone. nghttp2 calls it once the stream is closed, when
// read_answer will not be asked for more of it.
int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    static_cast<H2Connection*>(user)->streams.erase(id);
    return 0;
}

// Writes out everything nghttp2 has queued. Each block belongs to the session and is valid only
// until the next call, so it is written at once. A size of 0 means nothing is left to send.
bool flush_h2(nghttp2_session* session, net::RawConnection& connection) {
    while (true) {
        const std::uint8_t* data = nullptr;
        const ssize_t size = nghttp2_session_mem_send(session, &data);
        if (size < 0) return false;
        if (size == 0) return true;
        if (!connection.write_all(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)))) {
            return false;
        }
    }
}

void serve_http2(net::RawConnection& connection) {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    // The session keeps a pointer to this as its user data, so it has to live until
    // nghttp2_session_del below.
    H2Connection state;
    nghttp2_session* session = nullptr;
    const int made = nghttp2_session_server_new(&session, callbacks, &state);
    // The session has taken its own copy of the callbacks, so the set can be freed whether or not
    // the session was made.
    nghttp2_session_callbacks_del(callbacks);
    if (made != 0) return;
    nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
    char chunk[64 * 1024];
    // Flushing comes before the blocking read. The settings and any answers queued by the previous
    // mem_recv must reach the client first, or both sides could wait for each other.
    while (flush_h2(session, connection) &&
           (nghttp2_session_want_read(session) != 0 || nghttp2_session_want_write(session) != 0)) {
        const ssize_t got = connection.read(chunk, sizeof chunk);
        if (got <= 0) break;
        // Runs the callbacks above for each frame in the chunk, so a picture may be processed
        // inside this call. A negative result is an error the session cannot recover from.
        if (nghttp2_session_mem_recv(session, reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(got)) < 0) {
            break;
        }
    }
    nghttp2_session_del(session);
}

// Reads the first bytes and serves the connection in the protocol they open.
void serve_connection(net::RawConnection& connection) {
    // The core hands the head over first: the HTTP/2 preface's first line is "PRI * HTTP/2.0".
    char first[14];
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so it is repeated until all 14 are there. A
    // connection that ends sooner is dropped.
    while (have < sizeof first) {
        const ssize_t got = connection.read(first + have, sizeof first - have);
        if (got <= 0) return;
        have += static_cast<std::size_t>(got);
    }
    // Puts the consumed bytes back in front of the stream. Both protocol readers need them:
    // nghttp2 checks the whole preface itself, and the HTTP/1.1 parser needs its request line from
    // the start.
    struct Replayed final : net::RawConnection {
        net::RawConnection& inner;
        std::string head;
        Replayed(net::RawConnection& connection, std::string bytes) : inner(connection), head(std::move(bytes)) {}
        ssize_t read(char* data, std::size_t size) override {
            if (head.empty()) return inner.read(data, size);
            return replay(data, size);
        }
        ssize_t read_until(char* data, std::size_t size, std::chrono::steady_clock::time_point until) override {
            if (head.empty()) return inner.read_until(data, size, until);
            return replay(data, size);
        }
        // May return fewer bytes than asked for, as it does not go on to the inner connection in
        // the same call. Its callers send it here only while `head` still has bytes, so it does
        // not return 0 for a non-empty buffer.
        ssize_t replay(char* data, std::size_t size) {
            const std::size_t count = std::min(size, head.size());
            std::memcpy(data, head.data(), count);
            head.erase(0, count);
            return static_cast<ssize_t>(count);
        }
        ssize_t write(const char* data, std::size_t size) override { return inner.write(data, size); }
        const std::string& peer_address() const override { return inner.peer_address(); }
        int peer_port() const override { return inner.peer_port(); }
    } replayed(connection, std::string(first, have));
    if (std::string_view(first, have) == "PRI * HTTP/2.0") {
        serve_http2(replayed);
    } else {
        serve_http1(replayed);
    }
}

}  // namespace

bool is_dotted_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Reading stops after four digits, which bounds the value at 9999 and still lets the next
        // check see that there were too many.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at;
            ++digits;
        }
        // Rejects empty numbers, values above 255 and leading zeros: "01" has two digits and
        // starts with 0, while a plain "0" passes.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[at - digits] == '0')) return false;
        ++parts;
        // The end of the text is good only after the fourth number, so "1.2.3" fails here.
        // "1.2.3.4." fails on the next line, because nothing may follow the fourth number.
        if (at == text.size()) return parts == 4;
        if (text[at] != '.' || parts == 4) return false;
        ++at;
    }
}

core::Result<HttpAnswer> handle_post(const inference::Session& session, std::uint8_t threshold, std::string_view path,
                                     const std::optional<std::string>& content_type, std::string_view body) {
    // The prefix is matched in lower case only. A header that is absent, has bytes outside visible
    // ASCII or names another type gets the 400 reply rather than a dropped connection.
    if (!content_type || !visible_ascii(*content_type) || !content_type->starts_with("multipart/form-data")) {
        return HttpAnswer{400, {}, std::string(kInvalidContentType)};
    }
    auto boundary = boundary_of(*content_type);
    if (!boundary) {
        std::cerr << "Error: Boundary not found in CONTENT_TYPE." << std::endl;
        // A missing boundary is logged but does not end the request; the body is then searched
        // with the bare delimiter "--".
        boundary = "";
    }
    auto part = first_file_part(body, *boundary);
    if (!part) return core::fail(part.error());
    // The outer result tells whether the body could be parsed, the inner optional whether it held
    // a file. A well-formed body without a file is answered and not dropped.
    if (!*part) return HttpAnswer{200, {}, std::string(kNoFile)};
    auto decoded = decode_jpeg_or_png((*part)->data);
    if (!decoded) return core::fail(decoded.error());
    std::cout << "f: " << (*part)->name << std::endl;
    auto result = process_dynamic_image(session, *decoded);
    if (!result) return core::fail(result.error());
    HttpAnswer answer;
    RgbaImage out;
    // Any path other than "/crop" returns the picture at full size.
    if (path != "/crop") {
        out = std::move(*result);
    } else if (const auto bounds = find_alpha_bounds(*result, threshold)) {
        const CropBox box = crop_box(*result, *bounds);
        out = copy_rect(*result, box.left, box.top, box.width, box.height);
        // Lets scripts on pages from other origins read X-cropbox, which browsers otherwise hide
        // from them.
        answer.headers.emplace_back("Access-Control-Expose-Headers", "*");
        answer.headers.emplace_back("X-cropbox", std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                                                     std::to_string(box.width) + "," + std::to_string(box.height));
    } else {
        // With no foreground there is nothing to crop, and a PNG cannot have zero size, so a
        // single transparent pixel is sent, without the X-cropbox header.
        out = RgbaImage{1, 1, {0, 0, 0, 0}};
    }
    auto png = encode_png(out);
    if (!png) return core::fail(png.error());
    answer.headers.emplace_back("Access-Control-Allow-Origin", "*");
    answer.body = std::move(*png);
    return answer;
}

Outcome<void> start_http_server(const App& app) {
    auto session = onnx_session(app.model);
    if (!session) return std::unexpected(Failure{"Failed to load the model " + app.model, {session.error()}});
    // Both globals are set before start_raw, since a connection may be served as soon as the port
    // is open. The model is loaded before the address is checked, so a model failure is reported
    // even when the address is bad too.
    g_session = *session;
    g_threshold = app.threshold_bg;
    if (!is_dotted_ipv4(app.address)) {
        std::cout << "Invalid IP address" << std::endl;
        return {};
    }
    net::ServerSettings settings;
    settings.host = app.address;
    settings.port = app.port;
    settings.limits.body_limit = kDecodeLimitBytes;
    settings.handler_threads = 10;
    settings.name = "vadovedad-http";
    auto server = net::Server::start_raw(settings, serve_connection);
    if (!server) {
        return std::unexpected(
            Failure{"Failed to listen on " + app.address + ":" + std::to_string(app.port), {server.error()}});
    }
    std::cout << "Listening on http://" << app.address << ":" << app.port << "/" << std::endl;
    // Serves until the process is stopped.
    while (true) ::pause();
}

}  // namespace sidecar
