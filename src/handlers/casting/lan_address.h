// The machine's address on the local network, as renderers are to reach the casting file server.
#pragma once

#include <string>

#include "core/result.h"

namespace handlers::casting {

// The address setting when set (as given: the file server checks that it parses); else the IPv4
// address, in dotted form, of the interface setting's interface, or the machine's primary address
// (platform::lan_ipv4_address: the default route's interface). Fails with "Failed to identify local
// address: <cause>".
core::Result<std::string> local_lan_address();

}  // namespace handlers::casting
