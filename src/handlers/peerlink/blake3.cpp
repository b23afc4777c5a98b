// BLAKE3 over a whole buffer: 1024-byte chunks of 64-byte blocks, each chunk compressed into a
// chaining value, the chaining values merged pairwise into a binary tree whose root is compressed
// with the ROOT flag. The stack merge follows the count of finished chunks, so the tree is the
// left-complete one the hash is defined over.
#include "handlers/peerlink/blake3.h"

#include <cstring>
#include <vector>

namespace handlers::peerlink {

namespace {

using Words = std::array<std::uint32_t, 8>;

constexpr Words kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                       0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::uint32_t kChunkStart = 1;
constexpr std::uint32_t kChunkEnd = 2;
constexpr std::uint32_t kParent = 4;
constexpr std::uint32_t kRoot = 8;
constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
    s[a] = s[a] + s[b] + mx;
    s[d] = rotr(s[d] ^ s[a], 16);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 12);
    s[a] = s[a] + s[b] + my;
    s[d] = rotr(s[d] ^ s[a], 8);
    s[c] = s[c] + s[d];
    s[b] = rotr(s[b] ^ s[c], 7);
}

// The 16 output words of one compression.
std::array<std::uint32_t, 16> compress(const Words& cv, const std::uint32_t block[16], std::uint64_t counter,
                                       std::uint32_t block_len, std::uint32_t flags) {
    std::uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                           kIv[0], kIv[1], kIv[2], kIv[3],
                           static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                           block_len, flags};
    static constexpr std::uint8_t kSchedule[7][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
        {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
        {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
        {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
        {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
        {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
    };
    for (const auto& m : kSchedule) {
        g(s, 0, 4, 8, 12, block[m[0]], block[m[1]]);
        g(s, 1, 5, 9, 13, block[m[2]], block[m[3]]);
        g(s, 2, 6, 10, 14, block[m[4]], block[m[5]]);
        g(s, 3, 7, 11, 15, block[m[6]], block[m[7]]);
        g(s, 0, 5, 10, 15, block[m[8]], block[m[9]]);
        g(s, 1, 6, 11, 12, block[m[10]], block[m[11]]);
        g(s, 2, 7, 8, 13, block[m[12]], block[m[13]]);
        g(s, 3, 4, 9, 14, block[m[14]], block[m[15]]);
    }
    std::array<std::uint32_t, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[i] = s[i] ^ s[i + 8];
        out[i + 8] = s[i + 8] ^ cv[i];
    }
    return out;
}

void load_block(const std::uint8_t* bytes, std::size_t len, std::uint32_t out[16]) {
    std::uint8_t padded[kBlockLen] = {};
    std::memcpy(padded, bytes, len);
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<std::uint32_t>(padded[4 * i]) | static_cast<std::uint32_t>(padded[4 * i + 1]) << 8 |
                 static_cast<std::uint32_t>(padded[4 * i + 2]) << 16 |
                 static_cast<std::uint32_t>(padded[4 * i + 3]) << 24;
    }
}

// What is left to compress of a node: the root flag is added only to the last one.
struct Output {
    Words cv;
    std::uint32_t block[16];
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;

    Words chaining_value() const {
        const auto out = compress(cv, block, counter, block_len, flags);
        Words w;
        std::memcpy(w.data(), out.data(), sizeof w);
        return w;
    }
};

// The last block of a chunk, every earlier block compressed into the chaining value.
Output chunk_output(const std::uint8_t* bytes, std::size_t len, std::uint64_t counter) {
    Words cv = kIv;
    std::size_t blocks = len == 0 ? 1 : (len + kBlockLen - 1) / kBlockLen;
    std::uint32_t block[16];
    for (std::size_t b = 0; b + 1 < blocks; ++b) {
        load_block(bytes + b * kBlockLen, kBlockLen, block);
        const auto out = compress(cv, block, counter, kBlockLen, b == 0 ? kChunkStart : 0);
        std::memcpy(cv.data(), out.data(), sizeof cv);
    }
    const std::size_t last_len = len - (blocks - 1) * kBlockLen;
    Output output{cv, {}, counter, static_cast<std::uint32_t>(last_len),
                  (blocks == 1 ? kChunkStart : 0) | kChunkEnd};
    load_block(bytes + (blocks - 1) * kBlockLen, last_len, output.block);
    return output;
}

Output parent_output(const Words& left, const Words& right) {
    Output output{kIv, {}, 0, kBlockLen, kParent};
    std::memcpy(output.block, left.data(), 32);
    std::memcpy(output.block + 8, right.data(), 32);
    return output;
}

}  // namespace

Blake3Hash blake3(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t chunks = bytes.empty() ? 1 : (bytes.size() + kChunkLen - 1) / kChunkLen;
    std::vector<Words> stack;
    for (std::uint64_t i = 0; i + 1 < chunks; ++i) {
        Words cv = chunk_output(data + i * kChunkLen, kChunkLen, i).chaining_value();
        // Merge one subtree for every trailing zero bit of the count of finished chunks.
        for (std::uint64_t total = i + 1; (total & 1) == 0; total >>= 1) {
            cv = parent_output(stack.back(), cv).chaining_value();
            stack.pop_back();
        }
        stack.push_back(cv);
    }
    const std::size_t last = (chunks - 1) * kChunkLen;
    Output output = chunk_output(data + last, bytes.size() - last, chunks - 1);
    while (!stack.empty()) {
        output = parent_output(stack.back(), output.chaining_value());
        stack.pop_back();
    }
    const auto words = compress(output.cv, output.block, output.counter, output.block_len, output.flags | kRoot);
    Blake3Hash hash{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) hash[4 * i + j] = static_cast<std::uint8_t>(words[i] >> (8 * j));
    }
    return hash;
}

std::string hex32(const Blake3Hash& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t byte : bytes) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0xf];
    }
    return out;
}

}  // namespace handlers::peerlink
