// The stdio bridge: each line from standard input is posted, trimmed, to the endpoint named by the
// MCP configuration (read afresh for every line, so a new port or token counts from the next line
// on), and each answer is written back as one line. Lines are handled strictly one after another.
#include "main/mcp_bridge.h"

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/runtime.h"
#include "core/text.h"
#include "handlers/mcp/mcp_config.h"
#include "net/body_text.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace app {
namespace {

void write_line(const std::string& text) { std::cout << text << '\n' << std::flush; }

void write_error(const core::Json& id, const std::string& message) {
    core::Json error = core::Json::object();
    error["code"] = -32000;
    error["message"] = message;
    core::Json line = core::Json::object();
    line["jsonrpc"] = "2.0";
    line["id"] = id;
    line["error"] = std::move(error);
    write_line(line.dump(-1, ' ', false, core::Json::error_handler_t::replace));
}

}  // namespace

int run_mcp_stdio_bridge(core::Runtime& runtime) {
    (void)runtime;
    const handlers::mcp::McpSettings settings = handlers::mcp::McpSettings::from_environment();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!core::is_valid_utf8(line)) break;
        const std::string request(core::trim_white_space(line));
        if (request.empty()) continue;
        const handlers::mcp::McpConfig config = handlers::mcp::load_mcp_config();
        // The shared reader bounds the nesting: copying a deeper id into an error line would
        // recurse past the end of the stack.
        std::optional<core::Json> id;
        if (const auto parsed = core::parse_json(request); parsed && parsed->is_object() && parsed->contains("id")) {
            id = parsed->at("id");
        }
        net::Request post;
        post.method = net::Method::post;
        post.url = "http://127.0.0.1:" + std::to_string(config.port) + "/mcp";
        post.headers = {{"Content-Type", "application/json"},
                        {"Accept", "application/json, text/event-stream"},
                        {"Authorization", "Bearer " + config.token}};
        post.body = request;
        post.timeouts.total = settings.bridge_timeout;
        const auto reply = net::send(post);
        if (!reply) {
            if (id) write_error(*id, kBridgeNotRunning);
            continue;
        }
        const int status = reply->status();
        if (status == 202) continue;
        if (reply->success()) {
            const std::string text(core::trim_white_space(net::body_text(*reply)));
            if (!text.empty()) write_line(text);
            continue;
        }
        if (id) write_error(*id, "Duzive refused the request (" + net::status_text(status) + ")");
    }
    return 0;
}

}  // namespace app
