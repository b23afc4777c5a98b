// Which peers an exchange may connect to. Addresses that outside content names (a link scraped
// from a page, an image address a model wrote) must not reach the user's own machine or network,
// so such requests carry a check that sees the numeric address of every connection the client
// opens, redirect hops included.
#pragma once

#include <string_view>

#include "net/http_types.h"

namespace net {

// True for an address that belongs to the public internet: false for loopback, private,
// shared (100.64.0.0/10), link-local, unspecified, multicast, reserved and documentation
// ranges, IPv6 unique-local and link-local addresses, and IPv6 forms that carry such an IPv4
// address (mapped, NAT64). False for a text that is not a numeric address.
bool is_public_address(std::string_view ip);

// The check for requests to addresses that outside content names: public addresses only. The
// setting DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES (read at each call) turns it off, so tests can serve
// such content from 127.0.0.1; no check is then returned.
AddressCheck outside_address_check();

}  // namespace net
