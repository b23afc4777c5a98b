// The transfer engine under send, stream and download (internal to net): runs one request over
// libcurl's multi interface, hop by hop through followed redirects, and hands the final head and
// the body to a sink as they arrive.
#pragma once

#include <functional>
#include <string_view>

#include "net/http_types.h"

namespace net::detail {

struct Sink {
    std::function<bool(const ResponseHead&)> on_head;  // false stops the exchange
    std::function<bool(std::string_view)> on_data;     // false stops the exchange
};

// Gives the final head once the body ended. A sink that stopped the exchange, or a cancelled
// token, gives FailureKind::cancelled.
HttpResult<ResponseHead> run_transfer(const Request& request, const Sink& sink);

}  // namespace net::detail
