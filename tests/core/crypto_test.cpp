// SHA-256 and AES-256-GCM against published vectors, tampering, and the machine identity lookup.
#include "core/crypto.h"

#include <gtest/gtest.h>

#include "core/machine_identity.h"
#include "kit/temp_dir.h"

namespace {

// Writes two lower-case digits per byte, high half first, so 0x0b becomes "0b" and leading zeros
// survive.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Reads digit pairs: "0011" gives the bytes 0x00 and 0x11. An odd last digit is ignored, and
// std::stoi throws on a pair that does not start as a hex number.
core::Bytes unhex(std::string_view text) {
    core::Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

TEST(Crypto, Sha256MatchesPublishedVectors) {
    EXPECT_EQ(hex(core::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(core::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, AesGcmMatchesTheNistVectorAndRefusesAnyChange) {
    // NIST GCM test case 13/14: all-zero 256-bit key and 96-bit nonce.
    const core::Bytes key(32, 0), nonce(12, 0), block(16, 0);
    auto empty = core::aes256gcm_seal(key, nonce, {});
    ASSERT_TRUE(empty);
    // With no plaintext the output is just the 16-byte tag, 32 hex digits.
    EXPECT_EQ(hex(*empty), "530f8afbc74536b9a963b4f1c4cb738b");
    auto sealed = core::aes256gcm_seal(key, nonce, block);
    ASSERT_TRUE(sealed);
    // The first 32 digits are the ciphertext, the remaining 32 the tag appended to it.
    EXPECT_EQ(hex(*sealed), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

    auto opened = core::aes256gcm_open(key, nonce, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, block);

    // Index 0 flips a ciphertext bit and the last index a tag bit; both must give the same error.
    for (std::size_t i : {std::size_t{0}, sealed->size() - 1}) {
        auto changed = *sealed;
        changed[i] ^= 1;
        auto refused = core::aes256gcm_open(key, nonce, changed);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "authentication failed");
    }
    EXPECT_FALSE(core::aes256gcm_open(core::Bytes(32, 1), nonce, *sealed));
    // Two bytes cannot even hold the 16-byte tag.
    EXPECT_FALSE(core::aes256gcm_open(key, nonce, unhex("0011")));
    EXPECT_EQ(core::aes256gcm_seal(core::Bytes(16, 0), nonce, block).error(), "invalid key or nonce length");
    EXPECT_EQ(core::random_bytes(12).size(), 12u);
    // Two independent 16-byte draws match with a chance of 1 in 2^128.
    EXPECT_NE(core::random_bytes(16), core::random_bytes(16));
}

TEST(MachineIdentity, FirstNonEmptyFileWinsThenTheFixedFallback) {
    testkit::TempDir temp;
    // A lone newline counts as empty once white space is trimmed; the same trimming removes the
    // leading spaces in the next file.
    testkit::write_file(temp / "empty", "\n");
    testkit::write_file(temp / "dbus", "  4c4c4544004b\n");
    EXPECT_EQ(core::machine_identity_from({temp / "missing", temp / "empty", temp / "dbus"}), "4c4c4544004b");
    EXPECT_EQ(core::machine_identity_from({temp / "missing", temp / "empty"}), "unknown-machine");

    core::override_machine_identity("fixed-id");
    EXPECT_EQ(core::machine_identity(), "fixed-id");
    core::override_machine_identity(std::nullopt);
    // The real identity differs between machines, so the test can only check that the override is
    // gone.
    EXPECT_NE(core::machine_identity(), "fixed-id");
}

}  // namespace
