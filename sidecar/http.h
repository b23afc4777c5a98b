// The HTTP service of `vadovedad`: a multipart upload comes back as PNG with its background made
// transparent, cropped to its foreground on the path "/crop" (the box in X-cropbox). HTTP/1.1 and,
// for clients that open with the HTTP/2 preface, HTTP/2 without TLS, on one port of the server core.
// A request body above the decoder's 512 MiB is dropped like any failed request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "sidecar/modes.h"

namespace inference {
class Session;
}

namespace sidecar {

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Whether `text` is a dotted IPv4 address: four decimal numbers of 0 to 255.
bool is_dotted_ipv4(std::string_view text);

// Answers one request (any method) from its target's path, its Content-Type and its body. An
// error means the request is dropped without a reply; the error is the line to log.
core::Result<HttpAnswer> handle_post(const inference::Session& session, std::uint8_t threshold, std::string_view path,
                                     const std::optional<std::string>& content_type, std::string_view body);

// Creates the service's session, then listens on `address`:`port` and serves until the process
// ends. Returns at once, without listening, after printing "Invalid IP address" when the address
// is not dotted IPv4. Failures: the model's, "Failed to listen on <address>:<port>" with the cause.
Outcome<void> start_http_server(const App& app);

}  // namespace sidecar
