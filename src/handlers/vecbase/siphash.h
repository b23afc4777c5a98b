// SipHash with the number of compression and finalisation rounds as parameters: SipHash-2-4 is the
// published function, SipHash-1-3 the faster form the memory features use for stable names (chat
// turn ids, page-index cache files), always with both key halves zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace handlers::vecbase {

std::uint64_t siphash(std::string_view bytes, std::uint64_t key0, std::uint64_t key1, int compression_rounds,
                      int finalisation_rounds);

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(std::string_view bytes);

// Exactly 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

}  // namespace handlers::vecbase
