// The HTTP client's calls as tasks on the runtime's blocking side, for bodies that want to start
// a request and wait for it (or cancel it) elsewhere. Cancelling the task cancels the request:
// the task's token replaces the request's own `cancel`.
#pragma once

#include <utility>

#include "core/runtime.h"
#include "net/http_client.h"

namespace net {

inline core::Task<HttpResult<Response>> send_async(core::Runtime& runtime, Request request) {
    return runtime.spawn_blocking([request = std::move(request)](core::CancelToken& token) mutable {
        request.cancel = token;
        return send(request);
    });
}

// `options.on_progress` runs on the pool thread that downloads.
inline core::Task<HttpResult<Downloaded>> download_async(core::Runtime& runtime, Request request,
                                                         DownloadOptions options) {
    return runtime.spawn_blocking(
        [request = std::move(request), options = std::move(options)](core::CancelToken& token) mutable {
            request.cancel = token;
            return download(request, options);
        });
}

}  // namespace net
