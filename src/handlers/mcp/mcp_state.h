// The MCP subsystem's managed state (registered at start-up, lives until the process ends):
// the replies awaited from the web interface, the running endpoint and the last start failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace net {
class Server;
}

namespace handlers::mcp {

// A one-shot slot: the first value delivered is kept, later ones are dropped.
class ReplySlot {
public:
    ReplySlot();
    ~ReplySlot();
    void deliver(core::Json value);
    // The value, or nothing once `timeout` has passed without one.
    std::optional<core::Json> wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::unique_ptr<core::Json> value_;  // set once
};

// Forwarded requests waiting for mcp_reply, by request id. The mutex is held only to insert,
// remove or empty, never across a wait.
struct PendingReplies {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<ReplySlot>> slots;

    // Removes `id` and delivers `value` to its slot; false when no such id waits.
    bool answer(const std::string& id, core::Json value);
    // Removes `id` without answering it.
    void forget(const std::string& id);
    // Empties the map, delivering `value` to every slot.
    void answer_all(const core::Json& value);
};

// A running endpoint: the server, its port, and the flag its handlers see once it stops.
struct RunningEndpoint {
    std::unique_ptr<net::Server> server;
    std::uint16_t port = 0;
    std::shared_ptr<std::atomic<bool>> stopped;
    ~RunningEndpoint();
};

struct McpState {
    McpState();
    ~McpState();  // stops a running endpoint
    McpState(const McpState&) = delete;
    McpState& operator=(const McpState&) = delete;

    std::shared_ptr<PendingReplies> pending;

    // Held across a whole start or stop, so that they take effect one after another.
    std::mutex server_mutex;
    std::unique_ptr<RunningEndpoint> server;

    std::mutex error_mutex;
    std::optional<std::string> last_error;

    void set_last_error(std::optional<std::string> text);
    std::optional<std::string> get_last_error();
};

}  // namespace handlers::mcp
