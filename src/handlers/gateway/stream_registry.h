// The running streamed chats, found again by the request id the page gave each one, so that a
// cancel can reach it. An entry holds only the stream's cancel token; the stream itself runs on
// its own and takes its entry out when it ends.
//
//   gateway_cancel (requestId) -> null, always: also for an id that is not (or no longer) running.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/runtime.h"

namespace handlers::gateway {

class StreamRegistry {
public:
    // The process's one registry, made on first use and never destroyed, so a stream that ends
    // while the process exits still finds it.
    static StreamRegistry& process();

    // Registers a stream under `request_id`, replacing an entry of the same id (whose stream goes
    // on, beyond reach). Answers the ticket that names this stream's entry.
    std::uint64_t add(const std::string& request_id, core::CancelToken token);
    // Takes the entry out only while it is still the one `ticket` names: a later stream under the
    // same id stays registered, and so stays cancellable.
    void remove(const std::string& request_id, std::uint64_t ticket);
    // Cancels the token of the stream registered under `request_id`, if any. The entry stays until
    // its stream ends.
    void cancel(const std::string& request_id);
    bool contains(const std::string& request_id) const;

private:
    struct Entry {
        std::uint64_t ticket = 0;
        core::CancelToken token;
    };

    // Held for one map operation at a time, never across a wait or an emit.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t next_ticket_ = 1;
};

void gateway_cancel(const std::string& request_id);

}  // namespace handlers::gateway
