// Streamed reads on the transfer thread, the engine's sink being the caller's callbacks as given.
#include "net/stream_async.h"

#include "net/transfer.h"

namespace net {

void StreamHandle::cancel() const { detail::cancel_transfer(*transfer_); }

bool StreamHandle::ended() const { return detail::transfer_ended(*transfer_); }

bool StreamHandle::wait_for(std::chrono::nanoseconds timeout) const {
    return detail::wait_transfer_for(*transfer_, timeout);
}

HttpResult<ResponseHead> StreamHandle::wait() const { return detail::transfer_result(*transfer_); }

StreamHandle stream_async(Request request, StreamCallbacks callbacks) {
    auto owned = std::make_shared<const Request>(std::move(request));
    return StreamHandle(detail::start_transfer(
        std::move(owned), detail::Sink{std::move(callbacks.on_head), std::move(callbacks.on_data), {}}));
}

}  // namespace net
