// A line-delimited JSON reply (Ollama's streamed chat and pull replies) read on a task of its own:
// the call answers as soon as the reply head has arrived, and the body's lines then reach the
// caller's handlers piece by piece. Lines end at a line feed; one that a piece cuts is joined with
// the next piece; each is decoded as UTF-8 (invalid bytes become U+FFFD); what is left when the
// body ends is the last line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "net/http_types.h"

namespace core {
class Runtime;
}

namespace handlers::ollama {

struct LineHandlers {
    // The lines one piece completed, in order. Answering false stops reading (the exchange ends).
    std::function<bool(const std::vector<std::string>& lines)> on_lines;
    // The end of a body whose head was 2xx: nothing when it ended normally, else the failure's
    // text; `stopped` when on_lines or the request's cancel token ended it.
    std::function<void(const std::optional<std::string>& failure, bool stopped)> on_end;
};

// Sends `request` on a task of `runtime` and answers the reply head once it has arrived, or the
// failure that came first. For a head outside 2xx the exchange is ended and no handler is called.
net::HttpResult<net::ResponseHead> start_line_stream(core::Runtime& runtime, net::Request request,
                                                     LineHandlers handlers);

// One line of such a reply: its object, or nothing for a blank or unreadable line (skipped). A
// line carrying an "error" member ends the stream: its text goes to `error` and nothing is answered.
std::optional<core::Json> read_stream_line(const std::string& line, std::optional<std::string>& error);

}  // namespace handlers::ollama
