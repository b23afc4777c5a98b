// Base64 through libsodium, whose decoder already enforces the strict form we want.
#include "core/base64.h"

#include <sodium.h>

namespace core {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

void ensure_sodium() {
    // sodium_init is safe to call from several threads; the static makes it a one-time cost.
    [[maybe_unused]] static const int ready = sodium_init();
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    ensure_sodium();
    // The encoded length includes the terminating NUL that sodium writes.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
    out.pop_back();
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text) {
    ensure_sodium();
    // One spare byte keeps data() non-null for the empty input.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 1);
    size_t length = 0;
    // No ignore set and no end pointer: every character must be part of the encoding.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          kVariant) != 0) {
        return fail("Invalid base64");
    }
    out.resize(length);
    return out;
}

}  // namespace core
