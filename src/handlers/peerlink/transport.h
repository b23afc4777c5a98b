// The blob protocol both ends speak over TCP. The client opens with the tag "DZBLOBS/1\r\n\r\n"
// and a fresh 32-byte nonce; the provider answers the Ed25519 signature (64 bytes) of tag and
// nonce, which must verify against the endpoint id the ticket names before anything is asked.
// Then the request: the 32-byte hash and one byte of format. The answer: one status byte (0 found,
// 1 not found), then per blob an 8-byte little-endian length and the bytes: the blob itself for
// format 0; for format 1 the hash sequence (32 bytes per child), then each child in order. Every
// blob is checked with BLAKE3 before it enters the store.
#pragma once

#include <memory>

#include "handlers/peerlink/node.h"

namespace net {
class RawConnection;
}

namespace handlers::peerlink {

inline constexpr std::string_view kProtocolTag = "DZBLOBS/1\r\n\r\n";

// Serves one connection from `store` as `identity`.
void serve_blob_connection(net::RawConnection& connection, const NodeIdentity& identity, const BlobStore& store);

// Dials the addresses in order (each under the connect time-out) and fetches from the first that
// answers; every read waits at most the stall time-out.
std::unique_ptr<PeerTransport> make_tcp_transport();

}  // namespace handlers::peerlink
