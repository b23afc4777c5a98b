// Blob tickets: "blob" followed by RFC 4648 base32 (no padding, read in either letter case) of a
// record naming the provider (its Ed25519 endpoint id, an optional relay URL, its direct socket
// addresses) and the content (format 0 a single blob, 1 a sequence of hashes; its BLAKE3 hash).
// Numbers are unsigned LEB128 varints; one of a 32-bit value takes at most 5 bytes (the fifth
// below 16), a port at most 3. Every parse failure is a reason text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "handlers/peerlink/blake3.h"

namespace handlers::peerlink {

struct DirectAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
    std::uint16_t port = 0;

    std::string ip_text() const;
    bool operator==(const DirectAddress&) const = default;
};

struct BlobTicket {
    Blake3Hash endpoint_id{};
    std::optional<std::string> relay_url;
    std::vector<DirectAddress> addresses;
    std::uint32_t format = 0;  // 0 a single blob, 1 a sequence of hashes
    Blake3Hash hash{};

    bool operator==(const BlobTicket&) const = default;
};

core::Result<BlobTicket> parse_ticket(std::string_view text);

// The ticket's text form: "blob" and the record in lowercase base32.
std::string print_ticket(const BlobTicket& ticket);

// Whether 32 bytes decode as a compressed Edwards point (an Ed25519 public key).
bool is_edwards_point(const Blake3Hash& bytes);

}  // namespace handlers::peerlink
