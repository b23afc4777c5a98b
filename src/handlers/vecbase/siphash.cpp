// SipHash (see siphash.h).
#include "handlers/vecbase/siphash.h"

namespace handlers::vecbase {

namespace {

// Hashes a byte string to 64 bits through a four-word state, eight bytes at a time. siphash seeds
// the state from the key, absorbs the full words and then a closing word, and folds the state
// after the finalisation rounds; siphash13 fixes key and rounds, and hex16 turns a result into
// text. Names built from it stay stable only while constants and step order do.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
};

// Puts the byte at the lowest address lowest, so the hash does not depend on the host's byte order
// or on alignment.
std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t key0, std::uint64_t key1, int compression_rounds,
                      int finalisation_rounds) {
    State s{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL, key0 ^ 0x6c7967656e657261ULL,
            key1 ^ 0x7465646279746573ULL};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t length = bytes.size();
    const std::size_t whole = length - length % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(read_le64(data + i), compression_rounds);
    // The top byte holds the length modulo 256, the 0 to 7 leftover bytes sit below: abc gives
    // 0x0300000000636261.
    std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
    for (std::size_t i = whole; i < length; ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
    s.absorb(last, compression_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalisation_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) { return siphash(bytes, 0, 0, 1, 3); }

std::string hex16(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 15];
        value >>= 4;
    }
    return out;
}

}  // namespace handlers::vecbase
