// Debug renderings of values in log lines: a quoted, escaped text ("a\"b"), as the start-up log
// shows paths and arguments.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Quotes `text`, escaping quotes, backslashes, line ends, tabs and other control characters.
std::string debug_quoted(std::string_view text);

}  // namespace core
