// The JSON-RPC methods of the MCP endpoint, one request object at a time. The native side answers
// "initialize", "ping", "resources/list", "prompts/list" and "prompts/get" itself; "tools/list"
// and "tools/call" go to the window "main" as the event "mcp-request" {id, method, params} and
// wait for the web interface's mcp_reply (30 s for tools/list, 600 s for tools/call, settings).
//
// Errors (code, message): -32601 "Method not found: <method>"; -32602 "Unknown prompt: <name>";
// -32000 "The Duzive window is not open" (no window "main", nothing emitted);
// -32000 "Duzive did not answer in time (is the app still loading or signed out?)";
// -32000 "Duzive stopped the connection" (the endpoint stopped while the request waited);
// the web interface's own {code, message} (code not an integer: -32000; message not text: "Failed").
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "handlers/mcp/mcp_config.h"
#include "handlers/mcp/mcp_state.h"

namespace platform {
class Shell;
}

namespace handlers::mcp {

inline constexpr std::string_view kWindowNotOpen = "The Duzive window is not open";
inline constexpr std::string_view kNoAnswerInTime = "Duzive did not answer in time (is the app still loading or signed out?)";
inline constexpr std::string_view kStoppedConnection = "Duzive stopped the connection";

// What every request handler of one running endpoint shares.
struct EndpointState {
    platform::Shell* shell = nullptr;  // reaches the window "main"
    std::string token;  // as read from the configuration when the endpoint started
    std::shared_ptr<PendingReplies> pending;
    std::shared_ptr<std::atomic<bool>> stopped;
    McpSettings settings;
};

struct McpPrompt {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::string_view argument;
    std::string_view argument_description;
    std::string_view templ;  // holds "{arg}" once
};

// The nine prompts, in the order prompts/list gives them.
std::span<const McpPrompt> mcp_prompts();

// {"jsonrpc": "2.0", "id": id, "error": {"code", "message"}}.
core::Json jsonrpc_error_response(const core::Json& id, int code, std::string_view message);

// The response to one request, or nothing for a notification (no "id") or a request without a
// text "method".
std::optional<core::Json> dispatch_mcp_method(const core::Json& request, const EndpointState& state);

// The reply value that ends every waiting request when the endpoint stops.
core::Json stopped_reply();

}  // namespace handlers::mcp
