// The cloud share (owner file commands/sharing.cpp): a share registered with the maker's backend
// through which devices off the local network send files to this computer by blob tickets; see
// cloud_share_protocol.h for the messages and poll_loop.h for the loop that fetches the tickets.
//
// start_cloud_share (owner?, ttlSeconds?, acceptKinds?) -> {"token", "share_url", "exp_ms"}
//   A share whose poll loop still runs is answered again at once, without a request and whatever
//   the arguments. One whose loop has ended (the backend closed it, or polls kept failing) counts
//   as none: its close is sent (the outcome ignored) and a new share is registered. Registering
//   starts the peer node, posts {endpoint_id, owner, ttl_ms, max_tickets: 30}, appends the accept
//   filter to the link, starts the poll loop on a runtime task and records the share.
//   Errors: the peer node's start error; "register: <reason>" (no reply);
//   "register failed: <code> <reason> <body>" (not 2xx); "register json: <reason>" (unreadable
//   reply). Nothing is recorded and no loop runs after a failure.
// stop_cloud_share () -> null
//   Takes the share out of the slot (nothing recorded: answers null and sends nothing), stops its
//   poll loop (also mid-poll) and posts the close with X-Admin-Secret, ignoring the outcome.
//
// The slot is one per app, made on first use, behind one mutex that is never held across a
// request. The admin secret goes only into the close request's header: never into a log line,
// an answer or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::cloud_share {

core::Result<core::Json> start_cloud_share(std::optional<std::string> owner, std::optional<std::uint64_t> ttlSeconds,
                                           std::optional<std::string> acceptKinds, platform::AppHandle app);

core::Result<void> stop_cloud_share(platform::AppHandle app);

}  // namespace handlers::cloud_share
