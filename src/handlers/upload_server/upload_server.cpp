// The phone upload server on cpp-httplib: the route table, the checks that run before a body is
// read, and the server's lifetime. Connections come through our own front door
// (connection_gate.h: one thread named "upload-server" that reads heads under their deadline, and
// a small worker pool), so neither idle phone connections nor a machine trickling bytes hold the
// app's runtime or the workers; httplib parses and answers each request on the gate's connection.
#include "handlers/upload_server/upload_server.h"

#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "core/settings.h"
#include "handlers/upload_server/connection_gate.h"
#include "handlers/upload_server/multipart_form.h"
#include "handlers/upload_server/upload_admission.h"
#include "handlers/upload_server/upload_page.h"
#include "handlers/upload_server/upload_request.h"
#include "platform/lan_address.h"

namespace handlers::upload_server {

namespace {

constexpr std::size_t kRequestThreads = 8;

std::string first_segment(const std::string& path) {
    std::string_view rest(path);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('/')));
}

std::vector<std::string> header_values(const httplib::Request& req, const char* name) {
    std::vector<std::string> values;
    const std::size_t count = req.get_header_value_count(name);
    for (std::size_t i = 0; i < count; ++i) values.push_back(req.get_header_value(name, i));
    return values;
}

bool is_upload_post(const httplib::Request& req) { return req.method == "POST" && first_segment(req.path) == "upload"; }

std::string json_text(const core::Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    core::Json reply = core::Json::object();
    reply["status"] = "error";
    reply["message"] = message;
    res.status = status;
    res.set_content(json_text(reply), "application/json");
}

// The Content-Type of an admitted upload moves to this header before routing: httplib parses a
// body it sees as multipart itself (and refuses a malformed one with 400), while the upload route
// wants the raw bytes, read under its own limits, for multipart_form.h.
constexpr const char* kRawContentTypeHeader = "X-Dozezaviv-Upload-Content-Type";

void hand_body_over_raw(const httplib::Request& req) {
    // httplib hands the pre-routing hook a const view of the request object it owns and routes
    // next; the object itself is not const.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    const std::string content_type = req.get_header_value("Content-Type");
    headers.erase("Content-Type");
    headers.erase(kRawContentTypeHeader);
    headers.emplace(kRawContentTypeHeader, content_type);
}

// httplib's view of a gated connection.
class GatedStream final : public httplib::Stream {
public:
    explicit GatedStream(GatedConnection& connection) : connection_(connection) {}

    bool is_readable() const override { return connection_.wait_readable(); }
    bool is_writable() const override { return connection_.wait_writable(); }
    ssize_t read(char* ptr, size_t size) override { return connection_.read(ptr, size); }
    ssize_t write(const char* ptr, size_t size) override { return connection_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = connection_.peer_address();
        port = connection_.peer_port();
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override { connection_.local_address(ip, port); }
    socket_t socket() const override { return connection_.fd(); }

private:
    GatedConnection& connection_;
};

// The routes, served one request per gated connection.
class UploadHttp final : public httplib::Server {
public:
    // One request per connection: a refused request's body is never read, and on a kept-alive
    // connection those unread bytes would be parsed as the next request (with whatever Origin
    // they claim). Phones on the local network lose nothing measurable by reconnecting.
    void serve(GatedConnection& connection) {
        GatedStream stream(connection);
        bool closed = true;
        // httplib calls the setup hook once the head is read: from then on the body's rate applies.
        process_request(stream, /*close_connection=*/true, closed,
                        [&connection](httplib::Request&) { connection.body_started(); });
    }
};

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
    std::unique_ptr<UploadHttp> http;
    std::unique_ptr<ConnectionGate> gate;

    std::string origin() const {
        std::lock_guard lock(mutex);
        return own_origin;
    }

    std::optional<UploadRefusal> check_post(const httplib::Request& req) const {
        return check_upload_post(UploadRequestHeaders{header_values(req, "Origin"), header_values(req, "Content-Length"),
                                                      header_values(req, "Transfer-Encoding"),
                                                      header_values(req, "Content-Type")},
                                 origin());
    }

    httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res) const {
        const std::string request_origin = req.get_header_value("Origin");
        const std::string own = origin();
        if (is_admitted_upload_origin(request_origin, own)) res.set_header("Access-Control-Allow-Origin", request_origin);
        res.set_header("Vary", "Origin");

        const std::string segment = first_segment(req.path);
        if (segment == "duzivenewlogo.svg") {
            res.set_content(std::string(upload_logo_svg()), "image/svg+xml");
        } else if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
            if (auto refusal = check_preflight(request_origin, req.get_header_value("Access-Control-Request-Method"),
                                               req.get_header_value("Access-Control-Request-Headers"), own)) {
                res.status = refusal->status;
                res.set_content(refusal->message, "text/plain");
            } else {
                res.status = 200;
                res.set_header("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
                res.set_header("Access-Control-Allow-Headers", "content-type");
            }
        } else if ((req.method == "GET" || req.method == "HEAD") && (req.path == "/" || segment == "upload")) {
            res.set_content(std::string(upload_page_html()), "text/html; charset=utf-8");
        } else if (is_upload_post(req)) {
            if (auto refusal = check_post(req)) {
                refuse(res, refusal->status, refusal->message);
                return httplib::Server::HandlerResponse::Handled;
            }
            hand_body_over_raw(req);
            return httplib::Server::HandlerResponse::Unhandled;  // the upload route reads the body
        } else {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    }

    void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                platform::AppHandle app) const {
        // check_post passed: one decimal Content-Length within the limit, a multipart boundary.
        const std::size_t declared = std::stoull(req.get_header_value("Content-Length"));
        std::string body;
        body.reserve(declared);
        const bool arrived = reader([&](const char* data, std::size_t length) {
            if (body.size() + length > declared) return false;
            body.append(data, length);
            return true;
        });
        if (!arrived) {
            // Cut off below the minimum rate, or the peer went away: nothing of a partial body is
            // stored, and the answer reaches a peer that still listens.
            refuse(res, 408, "Upload timed out");
            return;
        }
        const auto boundary = multipart_boundary(req.get_header_value(kRawContentTypeHeader));
        const ParsedForm form = parse_multipart_form(body, boundary.value_or(""), kMaxUploadParts);
        if (form.too_many_parts) {
            refuse(res, 400, "Too many parts in upload: at most " + std::to_string(kMaxUploadParts));
            return;
        }
        res.status = 200;
        res.set_content(json_text(handle_upload_request(form, app)), "application/json");
    }
};

UploadServerState::UploadServerState() : impl(std::make_unique<Impl>()) {}

UploadServerState::~UploadServerState() { stop(); }

void UploadServerState::stop() {
    std::unique_ptr<UploadHttp> http;
    std::unique_ptr<ConnectionGate> gate;
    {
        std::lock_guard lock(impl->start_mutex);
        http = std::move(impl->http);
        gate = std::move(impl->gate);
    }
    if (gate) gate->stop();  // the workers end before the routes they use go away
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

    auto server = std::make_unique<UploadHttp>();
    server->set_payload_max_length(static_cast<std::size_t>(kUploadBodyLimit));
    const UploadServerState::Impl* routes = &impl;
    server->set_pre_routing_handler(
        [routes](const httplib::Request& req, httplib::Response& res) { return routes->route(req, res); });
    server->set_expect_100_continue_handler([routes](const httplib::Request& req, httplib::Response& res) {
        if (!is_upload_post(req)) return 100;
        if (auto refusal = routes->check_post(req)) {
            refuse(res, refusal->status, refusal->message);
            return refusal->status;
        }
        return 100;
    });
    server->Post(R"(/upload(/.*)?)", [routes, app](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& reader) {
        routes->upload(req, res, reader, app);
    });
    state->started.store(true);

    UploadHttp* http = server.get();
    auto gate = ConnectionGate::bind(host, port, settings.limits, kRequestThreads,
                                     [http](GatedConnection& connection) { http->serve(connection); });
    const int bound_port = gate ? (*gate)->port() : port;
    {
        std::lock_guard lock(impl.mutex);
        impl.port = bound_port;
        impl.own_origin = upload_server_origin(*address, impl.port);
    }
    core::print_line("Starting upload server on " + upload_server_origin(*address, bound_port));
    if (!gate) {
        core::print_line("error binding to " + host + ":" + std::to_string(port) + ": " + gate.error());
        return upload_server_origin(*address, port);
    }
    impl.http = std::move(server);
    impl.gate = std::move(*gate);
    impl.gate->start("upload-server");
    std::lock_guard lock(impl.mutex);
    return impl.own_origin;
}

}  // namespace handlers::upload_server
