// A streamed read that holds no thread while it waits: the exchange runs on the HTTP client's
// transfer thread and its callbacks run there too, so they must be quick and must not block (nor
// call the blocking calls of http_client.h). The handle cancels the stream or waits for its end.
#pragma once

#include <chrono>
#include <memory>

#include "net/http_client.h"

namespace net {

namespace detail {
class Transfer;
}

class StreamHandle {
public:
    StreamHandle() = default;

    bool valid() const { return transfer_ != nullptr; }
    // Ends the stream as cancelled (unless it already ended); the transfer thread sees it at once.
    void cancel() const;
    bool ended() const;
    // True if the stream ended within `timeout`.
    bool wait_for(std::chrono::nanoseconds timeout) const;
    // Waits for the end: the final head once the body ended, or the failure as for `stream`.
    // Rethrows what a callback threw (which ended the exchange).
    HttpResult<ResponseHead> wait() const;

private:
    friend StreamHandle stream_async(Request request, StreamCallbacks callbacks);
    explicit StreamHandle(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

    std::shared_ptr<detail::Transfer> transfer_;
};

// Starts `request` and returns at once; `callbacks` run on the transfer thread as the reply
// arrives, with the meaning they have for `stream`. Dropping the handle neither cancels nor ends
// the stream.
StreamHandle stream_async(Request request, StreamCallbacks callbacks);

}  // namespace net
