// The checks a request passes before the transfer thread sees it (internal to net): its address
// as libcurl reads it, and its header lines.
#pragma once

#include <optional>
#include <string>

#include "net/http_types.h"

namespace net::detail {

// The address as libcurl reads it; invalid_request for a NUL byte, an unreadable address or a
// scheme other than http and https.
HttpResult<std::string> checked_url(const Request& request);

// invalid_request for an oversized request head or a header name or value that cannot be sent.
std::optional<Failure> check_headers(const Request& request);

Failure make_failure(FailureKind kind, std::string cause, int status = 0);

// The text with spaces and tabs removed from both ends.
std::string trim_blanks(std::string_view text);

}  // namespace net::detail
