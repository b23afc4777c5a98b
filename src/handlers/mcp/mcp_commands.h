// The MCP commands of the "Connect AI apps" panel and of the web side's tool bridge.
//
// mcp_status (async): the McpStatus object, keys in this order: enabled (the file's), running,
//   port (bound when running, else configured), url ("http://127.0.0.1:<port>/mcp"), token (the
//   file's), command (this executable's full path, "" when unknown), error (the last start
//   failure or null), dev (true only in a DOZEZAVIV_DEVELOPER_BUILD build).
// mcp_set_enabled {enabled} (async): stores the flag, then starts or stops the endpoint; answers
//   McpStatus. Fails with the save error, or with the start error (also kept as "error").
// mcp_regenerate_token (async): stores a new token and restarts a running endpoint with it;
//   answers McpStatus. Fails with the save error or the restart's error (not kept).
// mcp_reply {id, payload} (sync): hands the web interface's answer to the waiting request `id`;
//   answers null, also for an id nobody waits for.
#pragma once

#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "handlers/mcp/mcp_state.h"
#include "platform/shell.h"

namespace handlers::mcp {

core::Json build_mcp_status(McpState& state);

core::Json mcp_status(std::shared_ptr<McpState> state);
core::Result<core::Json> mcp_set_enabled(platform::AppHandle app, std::shared_ptr<McpState> state, bool enabled);
core::Result<core::Json> mcp_regenerate_token(platform::AppHandle app, std::shared_ptr<McpState> state);
void mcp_reply(std::shared_ptr<McpState> state, std::string id, core::Json payload);

// The start-up step: whether the configuration says enabled, and the start that records its
// failure in last_error.
bool mcp_enabled();
void start_mcp_server_at_startup(platform::AppHandle app);

}  // namespace handlers::mcp
