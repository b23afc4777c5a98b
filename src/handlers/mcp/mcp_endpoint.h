// The MCP HTTP endpoint: POST /mcp on 127.0.0.1, served by the server core with a handler pool of
// its own (a forwarded tools/call holds its handler for up to 600 s).
//
// POST /mcp, in this order: the body is read whole (above the body limit: the core's 413); an
// Origin header whose host is not exactly 127.0.0.1, localhost or [::1], or that holds characters
// other than printable ASCII and tabs: 403 "Origin not allowed"; a bearer token ("Bearer " or
// "bearer ") other than the endpoint's: 401 "Missing or wrong token" with WWW-Authenticate: Bearer;
// a body that is not JSON: 200 {"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}};
// a batch answered element by element, in order (no response at all: 202 with an empty body); one
// request: 200 with its response, or 202 for a notification.
// GET and HEAD /mcp: 405, DELETE /mcp: 200, both empty; any other method on /mcp: 405 with Allow;
// any other path: 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "handlers/mcp/mcp_state.h"
#include "platform/shell.h"

namespace handlers::mcp {

// Whether a request with this Origin header value may pass.
bool origin_allowed(std::string_view origin);
// The token an Authorization header value carries ("" when none or not a bearer value).
std::string bearer_token(std::optional<std::string_view> authorization);
// Equal lengths and equal bytes, every byte compared whatever the earlier ones were.
bool tokens_match(std::string_view given, std::string_view expected);

// Starts the endpoint unless it runs: tries the configured port and up to DOZEZAVIV_MCP_PORT_SPAN
// ports above it (at most 65535); fails with "No free port near <configured port>", or with the
// save error when a moved port cannot be written back. Clears last_error when it starts.
core::Result<void> start_mcp_server(platform::AppHandle app, McpState& state);
// Stops a running endpoint (new connections are refused at once) and answers every waiting
// forwarded request with "Duzive stopped the connection"; replies already due are still sent.
void stop_mcp_server(McpState& state);

}  // namespace handlers::mcp
