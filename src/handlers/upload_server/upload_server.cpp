// The phone upload server on the server core (net/server_core.h): the route table, the checks
// that run before a body is read, and the server's lifetime. The core keeps the connection limits
// (connection_limits.h) and reads each admitted upload's body before the route sees it, so
// neither idle phone connections nor a machine trickling bytes hold a thread.
#include "handlers/upload_server/upload_server.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/settings.h"
#include "handlers/upload_server/multipart_form.h"
#include "handlers/upload_server/upload_admission.h"
#include "handlers/upload_server/upload_page.h"
#include "handlers/upload_server/upload_request.h"
#include "net/server_core.h"
#include "platform/lan_address.h"

namespace handlers::upload_server {

namespace {

constexpr std::size_t kRequestThreads = 4;

std::string first_segment(const std::string& path) {
    std::string_view rest(path);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('/')));
}

bool is_upload_post(const net::ServerRequest& req) { return req.method == "POST" && first_segment(req.path) == "upload"; }

std::string json_text(const core::Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

net::ServerReply refusal_reply(int status, const std::string& message) {
    core::Json reply = core::Json::object();
    reply["status"] = "error";
    reply["message"] = message;
    return net::ServerReply::text(status, json_text(reply), "application/json");
}

}  // namespace

UploadServerSettings UploadServerSettings::from_environment() {
    namespace settings = core::settings;
    UploadServerSettings out;
    out.host = settings::text(kUploadServerHostVariable, out.host);
    out.port = static_cast<int>(settings::whole_number(kUploadServerPortVariable, kDefaultUploadServerPort, 0, 65535));
    ConnectionLimits& limits = out.limits;
    limits.head_timeout = settings::duration(kUploadServerHeadTimeoutVariable, limits.head_timeout,
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    limits.min_body_rate = settings::whole_number(kUploadServerMinBodyRateVariable, limits.min_body_rate, 1);
    limits.max_connections =
        settings::whole_number(kUploadServerMaxConnectionsVariable, limits.max_connections, 1, kMaxConnectionsCeiling);
    limits.max_connections_per_peer = settings::whole_number(
        kUploadServerMaxPeerConnectionsVariable, limits.max_connections_per_peer, 1, kMaxConnectionsCeiling);
    return out;
}

struct UploadServerState::Impl {
    std::mutex start_mutex;  // held while a call starts the server, so two calls never both start one
    mutable std::mutex mutex;
    std::string own_origin;  // "http://<answered address>:<port>"
    int port = kDefaultUploadServerPort;
    std::unique_ptr<net::Server> server;

    std::string origin() const {
        std::lock_guard lock(mutex);
        return own_origin;
    }

    std::optional<UploadRefusal> check_post(const net::ServerRequest& req) const {
        return check_upload_post(UploadRequestHeaders{req.header_values("Origin"), req.header_values("Content-Length"),
                                                      req.header_values("Transfer-Encoding"),
                                                      req.header_values("Content-Type")},
                                 origin());
    }

    // The CORS headers every answer carries.
    void add_cors(const net::ServerRequest& req, net::ServerReply& reply) const {
        const std::string request_origin = req.header("Origin");
        if (is_admitted_upload_origin(request_origin, origin())) {
            reply.set_header("Access-Control-Allow-Origin", request_origin);
        }
        reply.set_header("Vary", "Origin");
    }

    // Before the body: an upload POST is checked and refused here; every other request is
    // answered here too, since none of them needs a body.
    std::optional<net::ServerReply> check_head(const net::ServerRequest& req) const {
        if (is_upload_post(req)) {
            if (auto refusal = check_post(req)) {
                net::ServerReply reply = refusal_reply(refusal->status, refusal->message);
                add_cors(req, reply);
                return reply;
            }
            return std::nullopt;  // the body is read, then upload() answers
        }
        net::ServerReply reply = route(req);
        add_cors(req, reply);
        return reply;
    }

    net::ServerReply route(const net::ServerRequest& req) const {
        const std::string own = origin();
        const std::string segment = first_segment(req.path);
        if (segment == "duzivenewlogo.svg") {
            return net::ServerReply::text(200, std::string(upload_logo_svg()), "image/svg+xml");
        }
        if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
            if (auto refusal = check_preflight(req.header("Origin"), req.header("Access-Control-Request-Method"),
                                               req.header("Access-Control-Request-Headers"), own)) {
                return net::ServerReply::text(refusal->status, refusal->message, "text/plain");
            }
            net::ServerReply reply;
            reply.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
            reply.set_header("Access-Control-Allow-Headers", "content-type");
            return reply;
        }
        if ((req.method == "GET" || req.method == "HEAD") && (req.path == "/" || segment == "upload")) {
            return net::ServerReply::text(200, std::string(upload_page_html()), "text/html; charset=utf-8");
        }
        return net::ServerReply::text(404, "Not Found", "text/plain");
    }

    net::ServerReply upload(const net::ServerRequest& req, platform::AppHandle app) const {
        // check_post passed: one decimal Content-Length within the limit, a multipart boundary; the
        // core read the whole body under the minimum rate.
        const auto boundary = multipart_boundary(req.header("Content-Type"));
        const ParsedForm form = parse_multipart_form(req.body, boundary.value_or(""), kMaxUploadParts);
        net::ServerReply reply =
            form.too_many_parts
                ? refusal_reply(400, "Too many parts in upload: at most " + std::to_string(kMaxUploadParts))
                : net::ServerReply::text(200, json_text(handle_upload_request(form, app)), "application/json");
        add_cors(req, reply);
        return reply;
    }
};

UploadServerState::UploadServerState() : impl(std::make_unique<Impl>()) {}

UploadServerState::~UploadServerState() { stop(); }

void UploadServerState::stop() {
    std::unique_ptr<net::Server> server;
    {
        std::lock_guard lock(impl->start_mutex);
        server = std::move(impl->server);
    }
    if (server) server->stop();  // requests still being handled end before the routes go away
}

core::Result<std::string> start_upload_server(platform::AppHandle app) {
    const std::shared_ptr<UploadServerState> state = app.states().get_or_emplace<UploadServerState>();
    UploadServerState::Impl& impl = *state->impl;

    auto address = platform::lan_ipv4_address();
    if (!address) return core::fail("Failed to get local IP: " + address.error());
    if (*address == "127.0.0.1") return core::fail("Could not find a valid network interface");

    std::lock_guard start_lock(impl.start_mutex);
    if (state->started.load()) {
        std::lock_guard lock(impl.mutex);
        impl.own_origin = upload_server_origin(*address, impl.port);
        return impl.own_origin;
    }

    const UploadServerSettings settings = UploadServerSettings::from_environment();
    const std::string& host = settings.host;
    const int port = settings.port;

    state->started.store(true);

    net::ServerSettings server_settings;
    server_settings.host = host;
    server_settings.port = port;
    server_settings.limits = settings.limits;
    server_settings.limits.body_limit = kUploadBodyLimit;
    // One request per connection: a refused request's body is never read, and on a kept-alive
    // connection those unread bytes would be parsed as the next request (with whatever Origin
    // they claim). Phones on the local network lose nothing measurable by reconnecting.
    server_settings.keep_alive = false;
    server_settings.handler_threads = kRequestThreads;
    server_settings.name = "upload-server";
    const UploadServerState::Impl* routes = &impl;
    net::HttpHandlers handlers;
    handlers.check_head = [routes](const net::ServerRequest& req) { return routes->check_head(req); };
    handlers.handle = [routes, app](net::ServerRequest& req) { return routes->upload(req, app); };
    auto server = net::Server::start_http(server_settings, std::move(handlers));
    const int bound_port = server ? (*server)->port() : port;
    {
        std::lock_guard lock(impl.mutex);
        impl.port = bound_port;
        impl.own_origin = upload_server_origin(*address, impl.port);
    }
    core::print_line("Starting upload server on " + upload_server_origin(*address, bound_port));
    if (!server) {
        core::print_line("error binding to " + host + ":" + std::to_string(port) + ": " + server.error());
        return upload_server_origin(*address, port);
    }
    impl.server = std::move(*server);
    std::lock_guard lock(impl.mutex);
    return impl.own_origin;
}

}  // namespace handlers::upload_server
