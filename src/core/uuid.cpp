// UUID version 4 from libsodium's random source, and the canonical-form check.
#include "core/uuid.h"

#include <array>
#include <cstdint>

#include <sodium.h>

namespace core {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_hyphen_position(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

std::string uuid_v4() {
    // A function-local static, so sodium_init runs before the first random bytes are drawn, and
    // once even with concurrent first calls.
    [[maybe_unused]] static const int ready = sodium_init();
    std::array<uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The mask keeps the low four random bits: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Two digits per byte put the hyphens at offsets 8, 13, 18 and 23, the positions is_uuid
        // expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHexDigits[bytes[i] >> 4]);
        out.push_back(kHexDigits[bytes[i] & 0x0f]);
    }
    return out;
}

// Checks the shape only: either letter case and any version or variant digits pass.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = is_hyphen_position(i) ? text[i] == '-' : is_hex_digit(text[i]);
        if (!ok) return false;
    }
    return true;
}

}  // namespace core
