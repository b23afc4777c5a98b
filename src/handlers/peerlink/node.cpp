// The process-wide peer node and its slot (see node.h).
#include "handlers/peerlink/node.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "core/logging.h"
#include "core/settings.h"
#include "handlers/peerlink/transport.h"
#include "net/server_core.h"

namespace handlers::peerlink {

struct PeerNode::State {
    NodeIdentity identity;
    BlobStore store;
    std::unique_ptr<PeerTransport> transport;
    std::unique_ptr<net::Server> router;
    std::mutex lookup_mutex;
    std::map<Blake3Hash, std::vector<DirectAddress>> lookup;
    std::map<Blake3Hash, std::string> relays;  // kept, never dialled
};

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<PeerNode> node;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

PeerSettings PeerSettings::from_environment() {
    namespace settings = core::settings;
    using std::chrono::milliseconds;
    PeerSettings out;
    out.max_blob_bytes = settings::whole_number("DOZEZAVIV_PEERLINK_MAX_BLOB_BYTES", out.max_blob_bytes, 1);
    out.connect_timeout = settings::duration("DOZEZAVIV_PEERLINK_CONNECT_TIMEOUT_MS", out.connect_timeout,
                                             milliseconds(1), milliseconds(600'000));
    out.stall_timeout = settings::duration("DOZEZAVIV_PEERLINK_STALL_TIMEOUT_MS", out.stall_timeout, milliseconds(1),
                                           milliseconds(3'600'000));
    out.host = settings::text("DOZEZAVIV_PEERLINK_HOST", out.host);
    return out;
}

NodeIdentity NodeIdentity::generate() {
    if (sodium_init() < 0) return {};
    NodeIdentity identity;
    crypto_sign_keypair(identity.public_key.data(), identity.secret_key.data());
    return identity;
}

std::array<std::uint8_t, 64> NodeIdentity::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    return signature;
}

void BlobStore::put(const Blake3Hash& hash, std::shared_ptr<const std::string> bytes) {
    std::lock_guard lock(mutex_);
    blobs_[hash] = std::move(bytes);
}

std::shared_ptr<const std::string> BlobStore::get(const Blake3Hash& hash) const {
    std::lock_guard lock(mutex_);
    const auto found = blobs_.find(hash);
    return found == blobs_.end() ? nullptr : found->second;
}

const Blake3Hash& PeerNode::endpoint_id() const { return state_->identity.public_key; }
BlobStore& PeerNode::store() const { return state_->store; }
int PeerNode::router_port() const { return state_->router ? state_->router->port() : 0; }

std::vector<DirectAddress> PeerNode::add_provider(const BlobTicket& ticket) const {
    std::lock_guard lock(state_->lookup_mutex);
    auto& known = state_->lookup[ticket.endpoint_id];
    for (const DirectAddress& address : ticket.addresses) {
        if (std::find(known.begin(), known.end(), address) == known.end()) known.push_back(address);
    }
    if (ticket.relay_url) state_->relays[ticket.endpoint_id] = *ticket.relay_url;
    return known;
}

core::Result<void> PeerNode::fetch(const BlobTicket& ticket) const {
    const std::vector<DirectAddress> addresses = add_provider(ticket);
    return state_->transport->fetch(ticket, addresses, state_->store, PeerSettings::from_environment());
}

void PeerNode::shut_down_router() const {
    if (state_->router) state_->router->stop();
}

core::Result<PeerNode> build_peer_endpoint() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.node) return *s.node;
    if (sodium_init() < 0) return core::fail("the crypto library could not start");
    auto state = std::make_shared<PeerNode::State>();
    state->identity = NodeIdentity::generate();
    state->transport = make_tcp_transport();
    const PeerSettings settings = PeerSettings::from_environment();
    net::ServerSettings server_settings;
    server_settings.host = settings.host;
    server_settings.port = 0;
    server_settings.keep_alive = false;
    server_settings.name = "peerlink";
    std::weak_ptr<PeerNode::State> weak = state;
    auto router = net::Server::start_raw(server_settings, [weak](net::RawConnection& connection) {
        if (auto held = weak.lock()) serve_blob_connection(connection, held->identity, held->store);
    });
    if (!router) return core::fail(router.error());
    state->router = std::move(*router);
    core::print_line("peerlink node started: " + hex32(state->identity.public_key) + " on port " +
                     std::to_string(state->router->port()));
    s.node = PeerNode(state);
    return *s.node;
}

std::string endpoint_id_hex(const PeerNode& node) { return hex32(node.endpoint_id()); }

std::optional<PeerNode> running_peer_node() {
    Slot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.node;
}

void stop_peer_node() {
    std::optional<PeerNode> taken;
    {
        Slot& s = slot();
        std::lock_guard lock(s.mutex);
        taken.swap(s.node);
    }
    if (!taken) return;
    taken->shut_down_router();
}

}  // namespace handlers::peerlink
