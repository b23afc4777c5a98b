// The phone scan server's lifetime on the server core: the first link starts it, the last close
// stops it (releasing its port before the close answers), and quitting stops it with the state.
#include "handlers/phone_scan/scan_server.h"

#include "core/logging.h"
#include "core/settings.h"
#include "db/rows_ase_assessments.h"
#include "handlers/answer_sheets/page_images.h"
#include "handlers/phone_scan/scan_routes.h"
#include "net/server_core.h"
#include "platform/lan_address.h"

#ifndef DOZEZAVIV_PHONE_SCAN_BUILD_ASSETS
// The build may define this folder itself; the fallback keeps the file compiling when it does not.
#define DOZEZAVIV_PHONE_SCAN_BUILD_ASSETS ""
#endif

namespace handlers::phone_scan {

namespace {

constexpr std::string_view kNoNetwork =
    "This computer is not on a Wi-Fi or local network. Connect it to the same Wi-Fi as your phone.";
constexpr std::size_t kConnectionsCeiling = 1000;

// "phone-scan" beside the executable when it is there (an installed layout), else the copy the
// build fetched.
std::filesystem::path default_assets() {
    // The link in /proc resolves to the running executable, so the result does not depend on the
    // working directory. The error_code overloads report failure without throwing, and a failure
    // falls through to the build's folder.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = exe.parent_path() / "phone-scan";
        if (std::filesystem::is_directory(beside, error)) return beside;
    }
    return DOZEZAVIV_PHONE_SCAN_BUILD_ASSETS;
}

}  // namespace

// The struct's own initial values are passed as the defaults, so they are kept in one place. The
// body limit is fixed and has no variable.
PhoneScanSettings PhoneScanSettings::from_environment() {
    namespace settings = core::settings;
    PhoneScanSettings out;
    out.host = settings::text(kPhoneScanHostVariable, out.host);
    out.port = static_cast<int>(settings::whole_number(kPhoneScanPortVariable, 0, 0, 65535));
    const std::optional<std::string> assets = settings::text(kPhoneScanAssetsVariable);
    // A variable set to empty text counts as unset.
    out.assets = assets && !assets->empty() ? std::filesystem::path(*assets) : default_assets();
    net::ServerLimits& limits = out.limits;
    limits.head_timeout = settings::duration(kPhoneScanHeadTimeoutVariable, limits.head_timeout,
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(600'000));
    limits.min_body_rate = settings::whole_number(kPhoneScanMinBodyRateVariable, limits.min_body_rate, 1);
    limits.max_connections =
        settings::whole_number(kPhoneScanMaxConnectionsVariable, limits.max_connections, 1, kConnectionsCeiling);
    limits.max_connections_per_peer = settings::whole_number(kPhoneScanMaxPeerConnectionsVariable,
                                                             limits.max_connections_per_peer, 1, kConnectionsCeiling);
    limits.body_limit = kScanBodyLimit;
    return out;
}

// Whenever open_mutex is free, server and context are both set or both empty. The link table is
// made once and shared with the context of each server started later.
struct AseScanState::Impl {
    std::mutex open_mutex;  // serialises opening, closing and stopping
    std::shared_ptr<ScanLinks> links;
    std::shared_ptr<ScanContext> context;  // the running server's routes
    std::unique_ptr<net::Server> server;
};

AseScanState::AseScanState(ScanClock clock) : impl(std::make_unique<Impl>()) {
    impl->links = std::make_shared<ScanLinks>(std::move(clock));
}

AseScanState::~AseScanState() { stop(); }

// The lock is held to the end, so an opening that waits on it finds no server and starts a new
// one, and its link is not swept away by the clear.
void AseScanState::stop() {
    std::lock_guard lock(impl->open_mutex);
    if (impl->server) impl->server->stop();
    impl->server.reset();
    impl->context.reset();
    impl->links->clear();  // a link never outlives the server whose port it names
}

int AseScanState::port() const {
    std::lock_guard lock(impl->open_mutex);
    return impl->server ? impl->server->port() : 0;
}

// Ownership and the network address are checked before the lock is taken, so a refusal there
// starts no server and adds no link.
core::Result<core::Json> ase_scan_open(const std::string& assessment_id, platform::AppHandle app,
                                       db::PooledConnection conn, std::shared_ptr<AseScanState> state) {
    // The key is stored in the link, so requests from the phone act for the account that opened
    // it.
    const std::string account_key = answer_sheets::current_account_key_or_empty(app);
    auto assessment = db::load_owned_assessment(*conn, assessment_id, account_key);
    if (!assessment) return core::fail(assessment.error());
    auto address = platform::get_local_ip();
    // A loopback address in the link would lead the phone to itself.
    if (!address || *address == "127.0.0.1") return core::fail(std::string(kNoNetwork));

    AseScanState::Impl& impl = *state->impl;
    std::lock_guard lock(impl.open_mutex);
    if (!impl.server) {
        const PhoneScanSettings settings = PhoneScanSettings::from_environment();
        auto context = std::make_shared<ScanContext>(
            ScanContext{app, impl.links, ScanScripts::load(settings.assets)});
        net::ServerSettings server_settings;
        server_settings.host = settings.host;
        server_settings.port = settings.port;
        server_settings.limits = settings.limits;
        // One request per connection: a refused request's body is never read, and on a kept-alive
        // connection its bytes would be read as the next request.
        server_settings.keep_alive = false;
        server_settings.handler_threads = 4;
        server_settings.name = "phone-scan";
        net::HttpHandlers handlers;
        // Both callbacks share ownership of the context, so it lives as long as either of them
        // does.
        handlers.check_head = [context](const net::ServerRequest& request) { return scan_check_head(*context, request); };
        handlers.handle = [context](net::ServerRequest& request) { return scan_handle(*context, request); };
        auto server = net::Server::start_http(server_settings, std::move(handlers));
        // Nothing in the state has been set yet, so a failed start leaves it as it was and the
        // next opening tries again.
        if (!server) return core::fail("Could not start the scan server: " + server.error());
        impl.server = std::move(*server);
        impl.context = std::move(context);
        core::print_line("Phone scan server listening on " + settings.host + ":" +
                         std::to_string(impl.server->port()));
    }
    if (!impl.server) return core::fail("The scan server did not start.");

    const std::string token = new_scan_token();
    // Inserted only once the server is listening, so a failed start leaves no link behind.
    impl.links->insert(token, ScanLink{assessment_id, assessment->name, account_key});
    core::Json reply = core::Json::object();
    reply["token"] = token;
    // The port is asked of the server because the setting may be 0, which names no real port.
    reply["url"] = "http://" + *address + ":" + std::to_string(impl.server->port()) + "/a/" + token;
    return reply;
}

void ase_scan_close(const std::string& token, std::shared_ptr<AseScanState> state) {
    AseScanState::Impl& impl = *state->impl;
    std::lock_guard lock(impl.open_mutex);
    if (!impl.server) return;
    impl.links->remove(token);
    // With two links open, the first close leaves the server running and the second brings the
    // count to 0 and stops it. Opening takes the same lock, so no link can be added between this
    // count and the stop.
    if (impl.links->size() > 0) return;
    impl.server->stop();  // the port is released before the close answers
    impl.server.reset();
    impl.context.reset();
}

}  // namespace handlers::phone_scan
