// The MCP managed state (see mcp_state.h).
#include "handlers/mcp/mcp_state.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "handlers/mcp/mcp_endpoint.h"
#include "net/server_core.h"

namespace handlers::mcp {

ReplySlot::ReplySlot() = default;
ReplySlot::~ReplySlot() = default;

void ReplySlot::deliver(core::Json value) {
    {
        std::lock_guard lock(mutex_);
        // A stop and the window's answer can both reach one slot; the first wins.
        if (value_) return;
        value_ = std::make_unique<core::Json>(std::move(value));
    }
    arrived_.notify_all();
}

std::optional<core::Json> ReplySlot::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once if the value came before the wait began, and sleeps on after a
    // spurious wake-up.
    arrived_.wait_for(lock, timeout, [this] { return value_ != nullptr; });
    if (!value_) return std::nullopt;
    return *value_;
}

bool PendingReplies::answer(const std::string& id, core::Json value) {
    std::shared_ptr<ReplySlot> slot;
    {
        std::lock_guard lock(mutex);
        const auto found = slots.find(id);
        if (found == slots.end()) return false;
        // Taken out under the lock but delivered after it, so a second answer to the same id gets
        // false.
        slot = std::move(found->second);
        slots.erase(found);
    }
    slot->deliver(std::move(value));
    return true;
}

void PendingReplies::forget(const std::string& id) {
    std::lock_guard lock(mutex);
    slots.erase(id);
}

void PendingReplies::answer_all(const core::Json& value) {
    std::map<std::string, std::shared_ptr<ReplySlot>> taken;
    {
        std::lock_guard lock(mutex);
        // Swapping keeps the lock short. Requests added later are not in `taken`; they rely on the
        // stopped flag.
        taken.swap(slots);
    }
    for (auto& [id, slot] : taken) slot->deliver(value);
}

// Defined here because the header only declares net::Server, and unique_ptr needs the full type to
// delete it.
RunningEndpoint::~RunningEndpoint() = default;

McpState::McpState() : pending(std::make_shared<PendingReplies>()) {}

McpState::~McpState() { stop_mcp_server(*this); }

void McpState::set_last_error(std::optional<std::string> text) {
    std::lock_guard lock(error_mutex);
    last_error = std::move(text);
}

std::optional<std::string> McpState::get_last_error() {
    // Has its own mutex, so reading the error need not wait for a start or stop.
    std::lock_guard lock(error_mutex);
    return last_error;
}

}  // namespace handlers::mcp
