// The one process-wide peer node: a random Ed25519 identity made at each start (never stored), an
// in-memory content-addressed blob store, a memory lookup of provider addresses learnt from
// tickets, and a router that serves the store over the blob protocol (transport.h) on a port the
// system picks. The slot is empty until a start succeeds; a failed start leaves it empty, and
// stop_peer_node empties it, so the next start has a new identity.
//
// Settings: DOZEZAVIV_PEERLINK_MAX_BLOB_BYTES (largest blob fetched, 256 MiB),
// DOZEZAVIV_PEERLINK_CONNECT_TIMEOUT_MS (10000), DOZEZAVIV_PEERLINK_STALL_TIMEOUT_MS (how long a
// fetch may go without a byte arriving, 30000), DOZEZAVIV_PEERLINK_HOST (the router's listening
// address, 127.0.0.1: nothing is published, so no peer could learn a wider one).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/peerlink/ticket.h"

namespace handlers::peerlink {

struct PeerSettings {
    std::uint64_t max_blob_bytes = 256ull << 20;
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds stall_timeout{30'000};
    std::string host = "127.0.0.1";
    static PeerSettings from_environment();
};

struct NodeIdentity {
    Blake3Hash public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    static NodeIdentity generate();
    std::array<std::uint8_t, 64> sign(std::string_view message) const;
};

// Complete, verified blobs by their hash; shared by every clone of a node.
class BlobStore {
public:
    void put(const Blake3Hash& hash, std::shared_ptr<const std::string> bytes);
    std::shared_ptr<const std::string> get(const Blake3Hash& hash) const;

private:
    mutable std::mutex mutex_;
    std::map<Blake3Hash, std::shared_ptr<const std::string>> blobs_;
};

// Fetches what a ticket names from its provider into the store; the error is the reason.
class PeerTransport {
public:
    virtual ~PeerTransport() = default;
    virtual core::Result<void> fetch(const BlobTicket& ticket, const std::vector<DirectAddress>& addresses,
                                     BlobStore& store, const PeerSettings& settings) = 0;
};

class PeerNode {
public:
    struct State;
    explicit PeerNode(std::shared_ptr<State> state) : state_(std::move(state)) {}

    const Blake3Hash& endpoint_id() const;
    BlobStore& store() const;
    int router_port() const;
    // Merges the ticket's provider addresses into the memory lookup; answers every address known
    // for that provider.
    std::vector<DirectAddress> add_provider(const BlobTicket& ticket) const;
    core::Result<void> fetch(const BlobTicket& ticket) const;
    void shut_down_router() const;

private:
    std::shared_ptr<State> state_;
};

// The running node, started when the slot is empty (concurrent first callers share one start).
core::Result<PeerNode> build_peer_endpoint();

std::string endpoint_id_hex(const PeerNode& node);

// The node in the slot, without starting one.
std::optional<PeerNode> running_peer_node();

// Takes the node out of the slot, if one runs, and shuts its router down.
void stop_peer_node();

}  // namespace handlers::peerlink
