// The spreadsheet sidecar's line protocol: one line of compact JSON out per request, one line of
// JSON back. The native side does not interpret requests; it only stamps an object request with
// the protocol version and a request id, and checks that a reply carrying an id answers that
// request. Pure functions, so the rules are tested without a process.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace handlers::gridpilot {

// The protocol version every object request carries as "version".
inline constexpr int kProtocolVersion = 1;

struct RequestLine {
    std::string request_id;
    std::string line;  // compact JSON followed by one line feed
};

// The line for `request`. The id is the request's own "requestId" when that is a string, else a
// new random UUID v4. An object gets "version": 1 and "requestId": <id> (replacing members of the
// same names); any other value is written unchanged. Error: the serialiser's text (a string that
// is not UTF-8).
core::Result<RequestLine> make_request_line(const core::Json& request);

// The reply in `line` (white space at both ends, a carriage return included, is ignored).
// Errors: "gridpilot sent invalid JSON: <parser error>"; "gridpilot reply out of order (wanted
// <request id>, got <reply's id>)" when the reply is an object whose string "requestId" differs.
core::Result<core::Json> read_reply_line(std::string_view line, std::string_view request_id);

}  // namespace handlers::gridpilot
