// Until the MCP endpoint exists, no request can reach it: every request that carries an id is
// answered with the error the bridge gives when the endpoint is unreachable; notifications get nothing.
#include "main/mcp_bridge.h"

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/runtime.h"

namespace app {
namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

int run_mcp_stdio_bridge(core::Runtime& runtime) {
    (void)runtime;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string request = trim(line);
        if (request.empty()) continue;
        // The shared reader bounds the nesting: copying a deeper id into the reply would recurse
        // past the end of the stack.
        const core::Result<core::Json> parsed = core::parse_json(request);
        if (!parsed || !parsed->is_object() || !parsed->contains("id")) continue;
        nlohmann::ordered_json reply = {
            {"jsonrpc", "2.0"},
            {"id", parsed->at("id")},
            {"error", {{"code", -32000}, {"message", kBridgeNotRunning}}},
        };
        std::cout << reply.dump() << '\n' << std::flush;
    }
    return 0;
}

}  // namespace app
