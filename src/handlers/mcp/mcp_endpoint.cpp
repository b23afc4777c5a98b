// The MCP HTTP endpoint (see mcp_endpoint.h).
#include "handlers/mcp/mcp_endpoint.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "handlers/mcp/mcp_config.h"
#include "handlers/mcp/mcp_methods.h"
#include "net/server_core.h"

namespace handlers::mcp {
namespace {

// How long a stop waits for the replies already due (the waiting requests are answered at once).
constexpr std::chrono::seconds kStopGrace{5};

// Control bytes and bytes of 0x80 and above fail, because where char is signed they are negative
// and so below 0x20. An empty text passes.
bool printable_or_tab(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

// Dumps on one line. The replace handler turns invalid UTF-8 into U+FFFD; the default handler
// would throw, and the reply would be lost to one bad byte in a tool's result.
std::string json_text(const core::Json& value) {
    return value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

net::ServerReply empty_reply(int status) { return net::ServerReply::text(status, "", ""); }

net::ServerReply json_reply(const core::Json& value) {
    return net::ServerReply::text(200, json_text(value), "application/json");
}

net::ServerReply handle_post(const net::ServerRequest& request, const EndpointState& state) {
    if (request.has_header("Origin") && !origin_allowed(request.header("Origin"))) {
        return net::ServerReply::text(403, "Origin not allowed", "text/plain; charset=utf-8");
    }
    // Stays empty when the header is missing. Otherwise it views authorization_value, so that
    // string must live until bearer_token has copied the token out.
    std::optional<std::string_view> authorization;
    const std::string authorization_value = request.header("Authorization");
    if (request.has_header("Authorization")) authorization = authorization_value;
    if (!tokens_match(bearer_token(authorization), state.token)) {
        net::ServerReply reply = net::ServerReply::text(401, "Missing or wrong token", "text/plain; charset=utf-8");
        reply.set_header("WWW-Authenticate", "Bearer");
        return reply;
    }
    const auto body = core::parse_json(request.body);
    // The id is null because a body that cannot be parsed yields no id to echo.
    if (!body) return json_reply(jsonrpc_error_response(nullptr, -32700, "Parse error"));
    if (body->is_array()) {
        core::Json responses = core::Json::array();
        // Elements run one after another on this handler thread, so a batch of forwarded calls can
        // hold it for the sum of their waits. Elements without a response leave no gap in the
        // array.
        for (const core::Json& element : *body) {
            if (auto response = dispatch_mcp_method(element, state)) responses.push_back(std::move(*response));
        }
        if (responses.empty()) return empty_reply(202);
        return json_reply(responses);
    }
    auto response = dispatch_mcp_method(*body, state);
    if (!response) return empty_reply(202);
    return json_reply(*response);
}

net::ServerReply handle(const net::ServerRequest& request, const EndpointState& state) {
    if (request.path != "/mcp") return empty_reply(404);
    if (request.method == "POST") return handle_post(request, state);
    if (request.method == "GET" || request.method == "HEAD") return empty_reply(405);
    if (request.method == "DELETE") return empty_reply(200);
    net::ServerReply reply = empty_reply(405);
    reply.set_header("Allow", "GET,HEAD,POST,DELETE");
    return reply;
}

}  // namespace

bool origin_allowed(std::string_view origin) {
    if (!printable_or_tab(origin)) return false;
    const auto scheme_end = origin.find("://");
    std::string_view host = scheme_end == std::string_view::npos ? std::string_view{} : origin.substr(scheme_end + 3);
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        // An IPv6 host has colons of its own, so it is cut after the bracket instead of at the
        // first colon: "[::1]:8080" becomes "[::1]".
        if (close != std::string_view::npos) host = host.substr(0, close + 1);
    } else {
        // find gives npos, the largest value, when a character is missing, so min picks whichever
        // comes first, or keeps the whole text when neither is there.
        host = host.substr(0, std::min(host.find(':'), host.find('/')));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string bearer_token(std::optional<std::string_view> authorization) {
    if (!authorization || !printable_or_tab(*authorization)) return {};
    std::string_view value = *authorization;
    if (value.starts_with("Bearer ")) {
        value.remove_prefix(7);
    } else if (value.starts_with("bearer ")) {
        value.remove_prefix(7);
    } else {
        return {};
    }
    // Trims blanks on both sides: " abc " gives first 1 and last 3, hence three characters, "abc".
    // A value of blanks alone counts as no token.
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = value.find_last_not_of(" \t");
    return std::string(value.substr(first, last - first + 1));
}

bool tokens_match(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // A differing bit stays set through the later ORs, so the result is zero only when all
        // bytes agree; 'a' against 'b' leaves 3.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

core::Result<void> start_mcp_server(platform::AppHandle app, McpState& state) {
    std::lock_guard lock(state.server_mutex);
    if (state.server) return {};
    McpConfig config = load_mcp_config();
    const McpSettings settings = McpSettings::from_environment();

    // The handler lambda captures this pointer, which keeps the state alive as long as the server
    // can call it. The token is a copy, so a changed configuration takes effect at the next start.
    auto shared = std::make_shared<EndpointState>();
    shared->shell = &app.shell();
    shared->token = config.token;
    shared->pending = state.pending;
    // Each start makes its own flag; one that an earlier stop set to true is not reused.
    shared->stopped = std::make_shared<std::atomic<bool>>(false);
    shared->settings = settings;

    net::ServerSettings server_settings;
    server_settings.host = "127.0.0.1";
    server_settings.handler_threads = settings.handler_threads;
    server_settings.limits.body_limit = settings.body_limit;
    server_settings.limits.max_connections = settings.max_connections;
    server_settings.limits.max_connections_per_peer = settings.max_connections;
    server_settings.name = "mcp-server";
    net::HttpHandlers handlers;
    handlers.handle = [shared](net::ServerRequest& request) { return handle(request, *shared); };

    std::unique_ptr<net::Server> server;
    // With port 39217 and span 20 the last try is 39237; with 65530 it is 65535, not 65550. The
    // counter is unsigned because a 16-bit one would wrap to 0 after 65535 and never end the loop.
    const unsigned last = std::min<unsigned>(65535U, unsigned{config.port} + settings.port_span);
    for (unsigned port = config.port; port <= last && !server; ++port) {
        server_settings.port = static_cast<int>(port);
        if (auto started = net::Server::start_http(server_settings, handlers)) server = std::move(*started);
    }
    if (!server) return core::fail("No free port near " + std::to_string(config.port));
    const auto bound = static_cast<std::uint16_t>(server->port());
    // The moved port is written back because the stdio bridge reads it from the same file. If that
    // fails, the new server is stopped again and the start counts as failed.
    if (bound != config.port) {
        config.port = bound;
        if (auto saved = save_mcp_config(config); !saved) {
            server->stop();
            return core::fail(saved.error());
        }
    }
    auto running = std::make_unique<RunningEndpoint>();
    running->server = std::move(server);
    running->port = bound;
    running->stopped = shared->stopped;
    // Set only after every step that can fail, so a failed start leaves it null and a later start
    // can try again.
    state.server = std::move(running);
    state.set_last_error(std::nullopt);
    core::log::info("dozezaviv::mcp", "MCP endpoint listening on 127.0.0.1:" + std::to_string(bound));
    return {};
}

void stop_mcp_server(McpState& state) {
    std::lock_guard lock(state.server_mutex);
    // Moving the pointer out marks the endpoint as not running. The local is declared after the
    // lock, so the server is destroyed before another start or stop can enter.
    std::unique_ptr<RunningEndpoint> running = std::move(state.server);
    // Waiting requests end now; a request that adds itself after this sees the flag.
    if (running) running->stopped->store(true);
    state.pending->answer_all(stopped_reply());
    // Must follow answer_all: handlers still waiting on their slots could otherwise outlast the
    // grace period by minutes.
    if (running) running->server->stop_after_replies(kStopGrace);
}

}  // namespace handlers::mcp
