// The project's one HTTP client: a whole request, a streamed read and a download to a partial
// file, each a blocking call over libcurl.
//
// Reading a reply body as text (charset, invalid bytes, streamed UTF-8) is in body_text.h.
//
// Every call blocks its thread until the exchange ends, so run it on the runtime's blocking side
// (`core::Runtime::spawn_blocking`; http_async.h wraps that). The exchanges themselves all run on
// the client's one transfer thread, where requests to the same host reuse its open connections;
// a waiting call sleeps until its reply arrives, and its callbacks still run on the calling thread.
// A stream that holds no thread while it waits is in stream_async.h. Only http and https
// addresses are accepted, for the request and for every redirect. Nothing is logged: addresses and
// headers may hold keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "net/http_types.h"

namespace net {

// Sends the request and buffers the whole reply. Any status is a reply, not a failure.
// Failures: invalid_request, transport, body (also when the body passes `max_body_bytes`),
// cancelled.
HttpResult<Response> send(const Request& request);

struct StreamCallbacks {
    // Called once with the final reply head, before any body data. Returning false stops the
    // exchange (the call then fails as cancelled). May be empty.
    std::function<bool(const ResponseHead&)> on_head;
    // Called with each piece of the body as it arrives, in order. Returning false stops.
    std::function<bool(std::string_view)> on_data;
};

// Sends the request and hands the reply to `callbacks` as it arrives; gives the head once the
// body has ended. Any status is a reply: the body of a 4xx is streamed like any other. Failures
// as for `send`; `body` means the head was already handed over. Callbacks run on the calling
// thread; an exception they throw ends the exchange and comes out of this call. While the
// callbacks fall more than a megabyte behind, the transfer pauses until they catch up.
HttpResult<ResponseHead> stream(const Request& request, const StreamCallbacks& callbacks);

struct DownloadOptions {
    std::filesystem::path destination;
    // Where the body is written until complete; "<destination>.part" when empty. Created (or
    // truncated) only once a 2xx head arrived; moved onto `destination` when the body is complete.
    std::filesystem::path part_path{};
    // Called after each piece is written, with the bytes written so far and the announced length
    // (0 when the server announced none). Returning false stops, as a cancel does.
    std::function<bool(std::uint64_t downloaded, std::uint64_t total)> on_progress{};
    // When set, a failed or cancelled download also removes its partial file.
    bool remove_part_on_failure = false;
    // When set, a body longer than this fails as `body` ("The reply is larger than N bytes").
    std::optional<std::uint64_t> max_bytes{};
};

struct Downloaded {
    ResponseHead head;
    std::uint64_t bytes = 0;
    std::filesystem::path path;  // the destination
};

// Downloads the reply body of `request` to `options.destination` through the partial file. A
// download never resumes: each attempt starts from the first byte. Whatever ends it early (a
// broken connection, a cancel, a full disk) leaves no destination file, only the partial file
// (none with `remove_part_on_failure`). Failures: those of `stream`; `status` for a reply outside
// 200 to 299 (its cause is `status_text`, as "404 Not Found", and no file is created); `file`.
HttpResult<Downloaded> download(const Request& request, const DownloadOptions& options);

}  // namespace net
