// Whole requests and streamed reads, both thin sinks over the transfer engine.
#include "net/http_client.h"

#include <optional>

#include "net/transfer.h"

namespace net {

HttpResult<Response> send(const Request& request) {
    Response response;
    std::optional<Failure> too_large;
    detail::Sink sink;
    sink.on_data = [&](std::string_view data) {
        // Subtracting from the limit avoids the overflow that adding the sizes could cause; the
        // body never passes the limit, so the difference cannot wrap. With a limit of 100 and 90
        // held, a piece of 11 is refused whole.
        if (data.size() > request.max_body_bytes - response.body.size()) {
            too_large =
                Failure{FailureKind::body,
                        "The reply is larger than " + std::to_string(request.max_body_bytes) + " bytes", 0, false};
            return false;
        }
        response.body.append(data);
        return true;
    };
    auto head = detail::run_transfer(request, sink);
    if (!head) {
        // Stopping the sink comes back as `cancelled`, so the size failure takes its place and
        // keeps the status already received.
        if (too_large && head.error().kind == FailureKind::cancelled) {
            too_large->status = head.error().status;
            return std::unexpected(std::move(*too_large));
        }
        return std::unexpected(std::move(head.error()));
    }
    response.head = std::move(*head);
    return response;
}

HttpResult<ResponseHead> stream(const Request& request, const StreamCallbacks& callbacks) {
    // `full` stays empty because run_transfer does its own pausing through its queue.
    return detail::run_transfer(request, detail::Sink{callbacks.on_head, callbacks.on_data, {}});
}

}  // namespace net
