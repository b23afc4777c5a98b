// The standard reason phrase of each HTTP status, for replies that carry none (HTTP/2 sends no
// reason phrase) and for texts that name a status as "404 Not Found".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

// The registered reason phrase of `status` ("Not Found" for 404); none for a code without one.
std::optional<std::string_view> standard_reason(int status);

// The status as its number, a blank and its standard reason phrase: "404 Not Found";
// "<unknown status code>" stands in for the phrase of a code that has none ("599 <unknown status code>").
std::string status_text(int status);

}  // namespace net
