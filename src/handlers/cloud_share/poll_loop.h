// The cloud share's poll loop: long-polls the backend for the tickets senders left and starts a
// download for each, until the share is stopped (its cancel token), the backend reports the share
// gone, or polls fail five times in a row.
//
//   network failure      "[cloud_share] poll error (<n>): <reason>", retry pause, poll again;
//                        the fifth in a row: "[cloud_share] giving up after <n> network errors:
//                        <reason>" and the loop ends
//   404 or 410           the event "cloud_share_closed" {"reason": <status>}, the loop ends
//   other non-2xx        retry pause, silently; the fifth failure in a row: "[cloud_share] giving
//                        up after <n> errors (last status <status>)" and the loop ends
//   2xx                  the failure count starts again; an unreadable body: "[cloud_share] bad
//                        poll json: <reason>", the bad-reply pause, the same position again;
//                        else the position moves to next_seq (never back), each ticket is
//                        started in order, and the next poll goes out at once
//
// Cancelling the token ends the loop at once: the poll in flight carries it and the pauses wait
// on it. The lines go to standard error; the admin secret never reaches the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime.h"
#include "handlers/cloud_share/cloud_share_protocol.h"
#include "platform/shell.h"

namespace handlers::cloud_share {

struct PollTarget {
    std::string base;   // the backend base address the share was registered with
    std::string token;  // the share's token
};

struct PollHooks {
    // Starts the download of one ticket without waiting for it.
    std::function<void(TicketEntry)> start_ticket;
    // The backend reported the share gone (404 or 410).
    std::function<void(int status)> closed;
};

// Reads one 2xx poll reply: moves `position` to next_seq when that is further, then hands each
// ticket to `start_ticket` in order. An unreadable reply changes nothing and answers its reason.
core::Result<void> take_poll_reply(std::string_view body, std::int64_t& position,
                                   const std::function<void(TicketEntry)>& start_ticket);

// Runs the loop on the calling thread until it ends (see the top of this file).
void run_poll_loop(const PollTarget& target, const CloudShareSettings& settings, const PollHooks& hooks,
                   const core::CancelToken& cancel);

// The hooks of the app: each ticket's download on a task of its own
// (peerlink::receive_cloud_share_ticket), the event "cloud_share_closed" through the shell.
PollHooks app_poll_hooks(platform::AppHandle app);

}  // namespace handlers::cloud_share
