// Standard base64 (RFC 4648 alphabet with "+/", "=" padding), strict on the way in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace core {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Refuses missing padding, characters outside the alphabet, white space and non-zero trailing
// bits with "Invalid base64", so every accepted text has exactly one encoding.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace core
