// The large-file cipher: the table of sizes with golden digests (made by an independent
// implementation of the same construction), cuts, a flipped bit, reordered segments, a wrong key,
// and the key setting's decoding.
#include "secure_store/large_file_cipher.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "secure_store/key_settings.h"
#include "core/whole_file.h"

namespace {

namespace fs = std::filesystem;

// Runs whole files through encryption and decryption in a temp folder and compares bytes, digests,
// lengths and error texts. The fixture decodes one key and nonce before each test; encrypted_of
// seals a plaintext, and the tests then reopen, damage or rearrange the result. The expected
// lengths show the format: each full 500 plaintext bytes become a 516-byte segment including a
// 16-byte tag, and a shorter, possibly empty segment ends the file. Damaged inputs are also
// checked for what they leave on disk. The last test covers the decoding of the key setting alone.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    // The period 251 does not divide 500, so neighbouring segments hold different bytes: byte 500
    // is 500 % 251 = 249, not 0. Plaintext put together in the wrong order would show.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    // The temporary stream is closed at the end of this statement, so a read that follows sees all
    // the bytes; an existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) { return core::read_whole_file(path).value_or("<missing>"); }

class LargeFileCipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The golden digests depend on this key and nonce, so a key variable set to another value
        // in the environment would change them.
        key_ = secure_store::decode_large_file_key().value();
        nonce_ = secure_store::decode_large_file_nonce().value();
    }

    core::Result<void> encrypt(const fs::path& from, const fs::path& to) {
        return secure_store::encrypt_large_file(from, to, key_, nonce_);
    }
    core::Result<void> decrypt(const fs::path& from, const fs::path& to) {
        return secure_store::decrypt_large_file(from, to, key_, nonce_);
    }
    // Encrypts a plaintext of `size` pattern bytes and answers the encrypted file's path.
    fs::path encrypted_of(std::size_t size) {
        write_bytes(temp_ / "plain", pattern(size));
        // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed
        // encryption the caller still gets the path.
        EXPECT_TRUE(encrypt(temp_ / "plain", temp_ / "sealed"));
        return temp_ / "sealed";
    }
    // Only the named files remain in the temp folder: no temp or partial file is left behind.
    void expect_only(std::initializer_list<const char*> names) {
        std::set<std::string> present;
        // Directory order is unspecified; collecting the names in a set makes the comparison
        // independent of it.
        for (const auto& entry : fs::directory_iterator(temp_.path())) present.insert(entry.path().filename());
        EXPECT_EQ(present, std::set<std::string>(names.begin(), names.end()));
    }

    testkit::TempDir temp_;
    secure_store::LargeFileKey key_{};
    secure_store::StreamNonce nonce_{};
};

TEST_F(LargeFileCipherTest, SealsEachSizeToItsLengthAndGoldenDigestAndOpensItAgain) {
    struct Case {
        std::size_t plain;
        std::size_t sealed;
        const char* sha256;
    };
    // A full segment is never the last one: 499 bytes give 499 + 16 = 515, but 500 give 516 plus
    // an empty last segment of 16, so 532. Likewise 1000 give 2 * 516 + 16 = 1048.
    const Case cases[] = {
        {0, 16, "2ebc84970d6722e333d3a5983827137aac77d000f402211892473dcca9fb1728"},
        {499, 515, "5bedd70108e8f1a9acccb9d0ad3e280d42d6d501be0fd190086c79c734cf799e"},
        {500, 532, "4370ad9da1f33be2e029dbad67e1bc4c7eb106fa85893cc5e65e58df02b1a130"},
        {1000, 1048, "cb5566cf912af39f3de4ef0a55298f023ea1f73c73fca7d21987439e944b81ae"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string sealed = read_bytes(encrypted_of(c.plain));
        EXPECT_EQ(sealed.size(), c.sealed);
        EXPECT_EQ(hex(core::sha256(sealed)), c.sha256);
        // Fixed key and nonce: the same plaintext always gives the same file.
        ASSERT_TRUE(encrypt(temp_ / "plain", temp_ / "again"));
        EXPECT_EQ(read_bytes(temp_ / "again"), sealed);
        ASSERT_TRUE(decrypt(temp_ / "sealed", temp_ / "opened"));
        EXPECT_EQ(read_bytes(temp_ / "opened"), pattern(c.plain));
        expect_only({"plain", "sealed", "again", "opened"});
    }
}

TEST_F(LargeFileCipherTest, RefusesCutFlippedReorderedAndForeignFilesLeavingNoPlaintext) {
    // Two full segments at 0 to 515 and 516 to 1031, then the empty last segment's tag at 1032 to
    // 1047. The offsets below rely on this layout.
    const std::string sealed = read_bytes(encrypted_of(1000));
    std::string flipped = sealed;
    // Byte 700 lies in the second segment, so the first one is still intact when decryption fails.
    flipped[700] = static_cast<char>(flipped[700] ^ 0x01);
    const std::string reordered = sealed.substr(516, 516) + sealed.substr(0, 516) + sealed.substr(1032);

    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    };
    // A cut at 516 or 1032 ends on a full segment, so the last one is missing. A cut at 700 leaves
    // 184 bytes that are taken for a short last segment and fail its tag. substr(516, 532) starts
    // at the second segment, which does not authenticate in first place.
    const Case cases[] = {
        {"cut after 1032 bytes", sealed.substr(0, 1032), "Decrypting large file: the last segment is missing"},
        {"cut after 516 bytes", sealed.substr(0, 516), "Decrypting large file: the last segment is missing"},
        {"cut inside a segment", sealed.substr(0, 700), "Decrypting large file: authentication failed"},
        {"flipped bit", flipped, "Decrypting large file: authentication failed"},
        {"reordered segments", reordered, "Decrypting large file: authentication failed"},
        {"last segment dropped and a full one last", sealed.substr(516, 532), "Decrypting large file: authentication failed"},
        {"empty file", "", "Decrypting large file: the last segment is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(temp_ / "damaged", c.bytes);
        // Written anew for each case, so that a destination changed by one case cannot affect the
        // next.
        write_bytes(temp_ / "out", "earlier content");
        const core::Result<void> opened = decrypt(temp_ / "damaged", temp_ / "out");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
        // The destination keeps what it held; nothing of the plaintext is left anywhere.
        EXPECT_EQ(read_bytes(temp_ / "out"), "earlier content");
        expect_only({"plain", "sealed", "damaged", "out"});
    }

    // One changed key bit with the same nonce and an undamaged file, so the key alone causes the
    // failure.
    secure_store::LargeFileKey other = key_;
    other[0] ^= 0x80;
    EXPECT_EQ(secure_store::decrypt_large_file(temp_ / "sealed", temp_ / "out", other, nonce_).error(),
              "Decrypting large file: authentication failed");
}

TEST_F(LargeFileCipherTest, ReportsMissingSourcesAndFoldersWithThePath) {
    const auto missing_source = encrypt(temp_ / "absent", temp_ / "out");
    EXPECT_EQ(missing_source.error(), "Failed to open " + (temp_ / "absent").string() + ": No such file or directory");
    // A missing source must be noticed before the destination is created.
    EXPECT_FALSE(fs::exists(temp_ / "out"));
    write_bytes(temp_ / "plain", "x");
    const auto missing_folder = encrypt(temp_ / "plain", temp_ / "no" / "out");
    EXPECT_EQ(missing_folder.error(),
              "Failed to create " + (temp_ / "no" / "out").string() + ": No such file or directory");
    // The length is checked at run time, so half of the 32-byte key compiles and is refused with
    // an error.
    EXPECT_EQ(secure_store::encrypt_large_file(temp_ / "plain", temp_ / "o", std::span(key_).first(16), nonce_).error(),
              "Encrypting large file: invalid key or nonce length");
}

TEST(LargeFileKeySetting, DecodesTheDefaultAndRefusesTextsThatAreNot64HexDigits) {
    {
        const auto key = secure_store::decode_large_file_key();
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(*key), secure_store::kDefaultLargeFileKey);
        // The nonce is taken from the same setting as the key: its first 38 hex digits, which make
        // 19 bytes.
        EXPECT_EQ(hex(secure_store::decode_large_file_nonce().value()), secure_store::kDefaultLargeFileKey.substr(0, 38));
    }
    // Too short, 64 characters with two that are not hex, and 66 digits. The last begins with 38
    // valid digits, yet the nonce is refused too, so the whole text is checked.
    for (const char* bad : {"abc", "zz88b5c6aa41a748fb1ae72c1f147cb2e9cdf66a145be5bc16a305ea3cce02b8",
                            "c788b5c6aa41a748fb1ae72c1f147cb2e9cdf66a145be5bc16a305ea3cce02b800"}) {
        SCOPED_TRACE(bad);
        testkit::ScopedEnv env(std::string(secure_store::kLargeFileKeyVariable), bad);
        EXPECT_EQ(secure_store::decode_large_file_key().error(), "Decoding key failed");
        EXPECT_EQ(secure_store::decode_large_file_nonce().error(), "Decoding nonce failed");
    }
    // Upper-case digits are accepted as well; index 31 is the last of the 32 bytes.
    testkit::ScopedEnv env(std::string(secure_store::kLargeFileKeyVariable), std::string(64, 'A'));
    EXPECT_EQ(secure_store::decode_large_file_key().value()[31], 0xAA);
}

}  // namespace
