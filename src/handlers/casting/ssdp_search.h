// SSDP discovery: one M-SEARCH over UDP, then the answers that come back until the network stays
// quiet for the idle time. The answer parser is a pure function, tested on its own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace handlers::casting {

struct SsdpAnswer {
    std::string location;       // LOCATION: the device description's URL
    std::string search_target;  // ST
    std::string usn;            // USN
    std::string sender;         // the dotted IPv4 address the answer came from
};

struct SsdpSearch {
    std::string address;  // IPv4, multicast or unicast
    int port = 0;
    std::string search_target;
    std::chrono::milliseconds idle{0};
    int mx = 3;   // MX: the seconds a device may wait before answering
    int ttl = 4;  // the multicast time-to-live
};

// At most this many distinct answers are kept; later new ones are dropped and no longer extend
// the search, so a flood of answers cannot keep a search going for ever or fill memory.
inline constexpr std::size_t kMaxSsdpAnswers = 256;

// The M-SEARCH request for `search`, lines ended by CR LF.
std::string msearch_message(const SsdpSearch& search);

// One datagram read as a search answer: an "HTTP/1.x 200" status line and a LOCATION header
// (header names in any letter case, values trimmed). None for anything else (NOTIFY, another
// client's M-SEARCH, an error status, no LOCATION).
std::optional<SsdpAnswer> parse_ssdp_answer(std::string_view datagram, std::string sender);

// Sends the M-SEARCH once from a fresh socket and collects answers until `idle` passes without a
// new one (each new answer starts the wait again). Answers come in arrival order, one per LOCATION.
// Fails with the cause only ("invalid search address '<a>'", or the socket call and its error).
core::Result<std::vector<SsdpAnswer>> ssdp_search(const SsdpSearch& search);

}  // namespace handlers::casting
