// The stdio bridge mode of the executable ("--mcp-stdio"): JSON-RPC lines on standard input are
// passed to the running application's MCP endpoint, and the replies written to standard output.
#pragma once

namespace core {
class Runtime;
}

namespace app {

inline constexpr const char* kBridgeNotRunning =
    "Duzive is not running, or Connect AI apps is turned off. Open Duzive and turn it on under Connect AI apps.";

// Runs until standard input ends; answers the exit code (0).
int run_mcp_stdio_bridge(core::Runtime& runtime);

}  // namespace app
