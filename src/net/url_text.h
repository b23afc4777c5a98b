// How an address appears in a failure text. Addresses carry secrets (a key in the query, a user and
// password before the host), and failure texts reach the user, logs and replies, so a text names
// an address only by its scheme, host, port and path.
#pragma once

#include <string>
#include <string_view>

namespace net {

// "scheme://host[:port]/path" of `url`, without user, password, query or fragment;
// "an unreadable address" when `url` cannot be read as an address.
std::string url_for_text(std::string_view url);

}  // namespace net
