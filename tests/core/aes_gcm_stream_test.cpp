// Piecewise AES-256-GCM agrees with the one-shot functions whatever the piece sizes.
#include "core/aes_gcm_stream.h"

#include <gtest/gtest.h>

#include "core/crypto.h"

namespace {

using core::AesGcmStream;

// Repeatable bytes, 7, 38, 69 and so on modulo 256, so a failure shows the same data on every run.
core::Bytes pattern(std::size_t n) {
    core::Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return out;
}

TEST(AesGcmStream, MatchesTheOneShotCipherForAnySplit) {
    const core::Bytes key = pattern(32);
    const core::Bytes nonce = pattern(12);
    for (const std::size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 70001u}) {
        // The lengths become 3, 4, 18, 19, 20, 1003 and 70004, and each ends inside a 16-byte
        // block.
        const core::Bytes plain = pattern(size + 3);
        const auto whole = core::aes256gcm_seal(key, nonce, plain);
        ASSERT_TRUE(whole);
        // 7 keeps crossing block borders, 16 matches them, and 4096 takes all but the longest text
        // in one update.
        for (const std::size_t piece : {1u, 7u, 16u, 4096u}) {
            auto sealer = AesGcmStream::begin(AesGcmStream::Direction::seal, key, nonce);
            ASSERT_TRUE(sealer);
            core::Bytes out;
            for (std::size_t at = 0; at < plain.size(); at += piece) {
                // The last piece may be short: 18 bytes in pieces of 7 go in as 7, 7 and 4.
                const std::size_t n = std::min(piece, plain.size() - at);
                ASSERT_TRUE(sealer->update(std::span(plain).subspan(at, n), out));
            }
            auto tag = sealer->finish_seal();
            ASSERT_TRUE(tag);
            // The one-shot result ends with the tag, while the stream returns it separately, so it
            // is appended before comparing.
            out.insert(out.end(), tag->begin(), tag->end());
            EXPECT_EQ(out, *whole) << size << "/" << piece;

            auto opener = AesGcmStream::begin(AesGcmStream::Direction::open, key, nonce);
            ASSERT_TRUE(opener);
            core::Bytes back;
            // The last 16 bytes are the tag and go to finish_open, not to update.
            const std::size_t body = whole->size() - 16;
            ASSERT_TRUE(opener->update(std::span(*whole).first(body), back));
            EXPECT_TRUE(opener->finish_open(std::span(*whole).subspan(body)));
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(AesGcmStream, RefusesAWrongTagAndBadSizes) {
    const core::Bytes key = pattern(32);
    const core::Bytes nonce = pattern(12);
    auto opener = AesGcmStream::begin(AesGcmStream::Direction::open, key, nonce);
    ASSERT_TRUE(opener);
    core::Bytes out;
    // update succeeds although the data is not genuine: the tag is judged only in finish_open, so
    // bytes in out are unproven until then.
    ASSERT_TRUE(opener->update(pattern(10), out));
    const auto opened = opener->finish_open(pattern(16));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "authentication failed");

    auto short_tag = AesGcmStream::begin(AesGcmStream::Direction::open, key, nonce);
    ASSERT_TRUE(short_tag);
    // A tag of 5 bytes gets the same error as a wrong one, not a size error.
    EXPECT_EQ(short_tag->finish_open(pattern(5)).error(), "authentication failed");

    // The 31-byte key is refused by begin itself, before any data is taken.
    const auto bad = AesGcmStream::begin(AesGcmStream::Direction::seal, pattern(31), nonce);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid key or nonce length");
}

}  // namespace
