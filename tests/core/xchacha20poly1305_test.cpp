// XChaCha20-Poly1305 against the published vector of the XChaCha draft, tampering and sizes; the
// random-source override that golden vectors rely on.
#include "core/xchacha20poly1305.h"

#include <gtest/gtest.h>

namespace {

// Seals and opens messages with core::xchacha20poly1305_seal and core::xchacha20poly1305_open, and
// compares the output with fixed bytes and the failures with exact error texts. unhex and range
// build the keys, nonces and expected bytes, so the inputs are the same on every run. The last
// test swaps the random source behind core::random_bytes and has to put the system source back
// before it ends.
core::Bytes unhex(std::string_view text) {
    core::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Counts up from first and wraps at 256; range(0x80, 32) gives 80 to 9f.
core::Bytes range(std::uint8_t first, std::size_t count) {
    core::Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

TEST(XChaCha20Poly1305, MatchesTheDraftVectorAndRefusesAnyChange) {
    const core::Bytes key = range(0x80, 32), nonce = range(0x40, 24), aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string_view text =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    // 130 bytes: 114 of ciphertext, as long as the text, then the 16-byte tag.
    const core::Bytes expected = unhex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c670"
        "8c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9"
        "768812f615c68b13b52ec0875924c1c7987947deafd8780acf49");
    const auto sealed = core::xchacha20poly1305_seal(key, nonce, core::as_bytes(text), aad);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(*sealed, expected);

    const auto opened = core::xchacha20poly1305_open(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), text);

    // One input changes per call: a ciphertext bit, the additional data left out, another nonce.
    // Last comes a message of 15 bytes, too short to hold a tag, which is reported as failed
    // authentication and not as a wrong size.
    core::Bytes flipped = *sealed;
    flipped[10] ^= 1;
    EXPECT_EQ(core::xchacha20poly1305_open(key, nonce, flipped, aad).error(), "authentication failed");
    EXPECT_EQ(core::xchacha20poly1305_open(key, nonce, *sealed).error(), "authentication failed");
    EXPECT_EQ(core::xchacha20poly1305_open(key, range(0x41, 24), *sealed, aad).error(), "authentication failed");
    EXPECT_EQ(core::xchacha20poly1305_open(key, nonce, core::Bytes(15, 0)).error(), "authentication failed");
}

TEST(XChaCha20Poly1305, SealsEmptyInputToATagAndRefusesWrongSizes) {
    const core::Bytes key(32, 7), nonce(24, 9);
    const auto sealed = core::xchacha20poly1305_seal(key, nonce, {});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 16u);
    EXPECT_TRUE(core::xchacha20poly1305_open(key, nonce, *sealed).value().empty());
    EXPECT_EQ(core::xchacha20poly1305_seal(core::Bytes(31, 0), nonce, {}).error(), "invalid key or nonce length");
    // 12 bytes is the nonce size of plain ChaCha20-Poly1305; the extended nonce here needs 24.
    EXPECT_EQ(core::xchacha20poly1305_seal(key, core::Bytes(12, 0), {}).error(), "invalid key or nonce length");
    EXPECT_EQ(core::xchacha20poly1305_open(key, core::Bytes(25, 0), *sealed).error(), "invalid key or nonce length");
}

TEST(RandomSource, AnOverrideReplacesTheSystemSourceUntilCleared) {
    core::override_random_source([](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i + 1);
    });
    EXPECT_EQ(core::random_bytes(3), (core::Bytes{1, 2, 3}));
    // An empty function brings the system source back. The check above is an EXPECT, which does
    // not leave the test when it fails, so this line still runs and later tests do not inherit the
    // pattern.
    core::override_random_source({});
    // 32 system bytes that are all equal to the pattern are not going to happen.
    EXPECT_NE(core::random_bytes(32), range(1, 32));
}

}  // namespace
