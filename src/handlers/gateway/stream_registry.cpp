// The registry of running streamed chats.
#include "handlers/gateway/stream_registry.h"

#include <utility>

namespace handlers::gateway {

StreamRegistry& StreamRegistry::process() {
    static StreamRegistry* const registry = new StreamRegistry();
    return *registry;
}

std::uint64_t StreamRegistry::add(const std::string& request_id, core::CancelToken token) {
    std::lock_guard lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    entries_.insert_or_assign(request_id, Entry{ticket, std::move(token)});
    return ticket;
}

void StreamRegistry::remove(const std::string& request_id, std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(request_id);
    if (found != entries_.end() && found->second.ticket == ticket) entries_.erase(found);
}

void StreamRegistry::cancel(const std::string& request_id) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(request_id);
    if (found != entries_.end()) found->second.token.cancel();
}

bool StreamRegistry::contains(const std::string& request_id) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(request_id);
}

void gateway_cancel(const std::string& request_id) { StreamRegistry::process().cancel(request_id); }

}  // namespace handlers::gateway
