// BLAKE3 (the 256-bit default output, unkeyed) in portable C++: the hash that names every blob a
// peer hands us. Debian ships no C library for it, so it lives here in one file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace handlers::peerlink {

using Blake3Hash = std::array<std::uint8_t, 32>;

Blake3Hash blake3(std::string_view bytes);

// The 64 lowercase hexadecimal digits of a hash (or of any 32 bytes).
std::string hex32(const Blake3Hash& bytes);

}  // namespace handlers::peerlink
