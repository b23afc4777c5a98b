/*
 * Parses a numeric address and decides whether it lies on the public internet by excluding listed
 * ranges, so an address that matches none of them counts as public. The text is tried as IPv4,
 * then as IPv6, and refused when it parses as neither. IPv6 forms that embed an IPv4 address are
 * handed to the IPv4 test, so both families share one range table. The exported check wraps this
 * test in a callable, or comes back empty when the setting lifts the restriction.
 */
#include "net/address_check.h"

#include <array>
#include <cstdint>
#include <string>

#include <arpa/inet.h>

#include "core/settings.h"

namespace net {
namespace {

// `base` must have its host bits zero, because the masked address is compared with it whole.
// `bits` must stay within 1 to 32: a prefix of 0 would shift a 32-bit value by 32, which is
// undefined.
struct Range {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// The IPv4 ranges that are not the public internet.
constexpr std::array kNotPublicV4{
    Range{v4(0, 0, 0, 0), 8},       Range{v4(10, 0, 0, 0), 8},     Range{v4(100, 64, 0, 0), 10},
    Range{v4(127, 0, 0, 0), 8},     Range{v4(169, 254, 0, 0), 16}, Range{v4(172, 16, 0, 0), 12},
    Range{v4(192, 0, 0, 0), 24},    Range{v4(192, 0, 2, 0), 24},   Range{v4(192, 168, 0, 0), 16},
    Range{v4(198, 18, 0, 0), 15},   Range{v4(198, 51, 100, 0), 24}, Range{v4(203, 0, 113, 0), 24},
    Range{v4(224, 0, 0, 0), 4},     Range{v4(240, 0, 0, 0), 4},
};

bool public_v4(std::uint32_t address) {
    for (const Range& range : kNotPublicV4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.bits);
        if ((address & mask) == range.base) return false;
    }
    return true;
}

std::uint32_t v4_at(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

bool public_v6(const std::array<unsigned char, 16>& b) {
    const auto zeros = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (b[static_cast<std::size_t>(i)] != 0) return false;
        }
        return true;
    };
    // ::ffff:a.b.c.d (mapped) and ::a.b.c.d (the old compatible form, :: and ::1 among them).
    if (zeros(0, 10) && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) {
        return public_v4(v4_at(&b[12]));
    }
    // 64:ff9b::/96, the NAT64 prefix: the IPv4 address it carries decides.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12)) return public_v4(v4_at(&b[12]));
    if ((b[0] & 0xfe) == 0xfc) return false;                   // fc00::/7 unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;   // fe80::/10 link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;   // fec0::/10 old site-local
    if (b[0] == 0xff) return false;                            // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    return true;
}

}  // namespace

bool is_public_address(std::string_view ip) {
    // inet_pton reads up to a terminating NUL, which a string_view does not promise.
    const std::string text(ip);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return public_v4(v4_at(bytes.data()));
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return public_v6(bytes);
    return false;
}

AddressCheck outside_address_check() {
    if (core::settings::flag("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", false)) return {};
    return [](std::string_view ip) { return is_public_address(ip); };
}

}  // namespace net
