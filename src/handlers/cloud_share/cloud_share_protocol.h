// The messages of the cloud share with the maker's backend, and the pure rules around them.
//
//   register  POST <base>/api/wifishare/register              body RegisterRequest, 15 s
//   poll      GET  <base>/api/wifishare/<token>/poll?since=N   no body, 35 s (a long poll)
//   close     POST <base>/api/wifishare/<token>/close          X-Admin-Secret, no body, 10 s
//
// Every message carries the header Origin with our pages' origin (a setting). Replies are read
// strictly: unknown keys are ignored, a missing required key fails the whole reply with
// "missing field `<key>`", and a ticket may also come as an array of its four values.
//
// Settings (read at each use, see CloudShareSettings): DOZEZAVIV_CLOUD_SHARE_ORIGIN
// ("dozezaviv://localhost"), DOZEZAVIV_CLOUD_SHARE_RETRY_PAUSE_MS (2000: the pause after a failed
// poll) and DOZEZAVIV_CLOUD_SHARE_BAD_REPLY_PAUSE_MS (1000: the pause after an unreadable poll
// reply). The backend's base address is api::ServiceSettings' (DOZEZAVIV_BACKEND_URL).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/http_types.h"

namespace handlers::cloud_share {

inline constexpr std::string_view kOriginVariable = "DOZEZAVIV_CLOUD_SHARE_ORIGIN";
inline constexpr std::string_view kRetryPauseVariable = "DOZEZAVIV_CLOUD_SHARE_RETRY_PAUSE_MS";
inline constexpr std::string_view kBadReplyPauseVariable = "DOZEZAVIV_CLOUD_SHARE_BAD_REPLY_PAUSE_MS";

inline constexpr std::chrono::seconds kRegisterTimeout{15};
inline constexpr std::chrono::seconds kPollTimeout{35};
inline constexpr std::chrono::seconds kCloseTimeout{10};
inline constexpr std::uint32_t kMaxTickets = 30;
// A poll reply larger than this is unreadable (30 tickets take a few kilobytes).
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

struct CloudShareSettings {
    std::string origin = "dozezaviv://localhost";
    std::chrono::milliseconds retry_pause{2000};
    std::chrono::milliseconds bad_reply_pause{1000};
    static CloudShareSettings from_environment();
};

struct RegisterRequest {
    std::string endpoint_id;
    std::optional<std::string> owner;  // null when absent
    std::uint64_t ttl_ms = 0;
    std::uint32_t max_tickets = kMaxTickets;
};

struct RegisterReply {
    std::string token;
    std::string admin_secret;
    std::int64_t exp = 0;
    std::int64_t max_tickets = 0;  // read, not used
    std::string share_url;
};

struct TicketEntry {
    std::int64_t seq = 0;
    std::string ticket;
    std::optional<std::string> name;
    std::int64_t ts = 0;
};

struct PollReply {
    std::vector<TicketEntry> tickets;
    std::int64_t next_seq = 0;
};

// The register body, keys in order: endpoint_id, owner, ttl_ms, max_tickets.
std::string register_body(const RegisterRequest& request);
core::Result<RegisterReply> parse_register_reply(std::string_view text);
core::Result<PollReply> parse_poll_reply(std::string_view text);

// The share's lifetime: ttlSeconds held to 60..3600 and made milliseconds; 600,000 without it.
std::uint64_t ttl_ms_for(std::optional<std::uint64_t> ttl_seconds);

// The link with "accept=<kinds>" after "?" (or "&" when it already holds a "?"), unencoded; the
// link unchanged when `accept_kinds` is absent, empty or exactly "all".
std::string with_accept_filter(std::string share_url, const std::optional<std::string>& accept_kinds);

// Limits of one message: the whole exchange within `total`.
net::Timeouts whole_exchange_within(std::chrono::milliseconds total);

// "<code> <reason>" ("500 Internal Server Error"), or the code alone when there is no reason.
std::string status_words(int status, std::string_view reason);

}  // namespace handlers::cloud_share
