// Our BLAKE3 against Debian's b3sum, over lengths on each side of every chunk and block boundary
// and over a random 64 MiB file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/atomic_file.h"
#include "handlers/peerlink/blake3.h"
#include "kit/child.h"
#include "kit/temp_dir.h"

namespace {

namespace peerlink = handlers::peerlink;

// Returns the digest as b3sum prints it. When the run fails, the failure text comes back in its
// place, so the caller's comparison fails and shows the reason. The cut to 64 characters keeps the
// hex of the 32-byte digest and drops the line end.
std::string b3sum(const std::filesystem::path& file) {
    auto out = testkit::run_with_deadline({"b3sum", "--no-names", file.string()}, {}, std::chrono::seconds(120));
    if (!out) return "b3sum failed: " + out.error();
    return out->out.substr(0, 64);
}

// The standard fixes what mt19937_64 yields for a seed, so a failing size fails again with the
// same bytes. The cast keeps the low 8 bits of each 64-bit draw.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

TEST(Blake3Test, MatchesB3sumAroundEveryBoundary) {
    testkit::TempDir dir;
    // Blocks are 64 bytes and chunks 1024, so 3073 is three full chunks and one byte.
    for (std::size_t size : {0ul, 1ul, 63ul, 64ul, 65ul, 1023ul, 1024ul, 1025ul, 2048ul, 3072ul, 3073ul,
                             (1ul << 20) + 1}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const auto file = dir.path() / ("in" + std::to_string(size));
        ASSERT_TRUE(core::write_file_atomic(file, bytes).has_value());
        EXPECT_EQ(peerlink::hex32(peerlink::blake3(bytes)), b3sum(file)) << size << " bytes";
    }
}

TEST(Blake3Test, MatchesB3sumOverARandom64MiBFile) {
    testkit::TempDir dir;
    const std::string bytes = random_bytes(64ul << 20, 63);
    const auto file = dir.path() / "big";
    ASSERT_TRUE(core::write_file_atomic(file, bytes).has_value());
    EXPECT_EQ(peerlink::hex32(peerlink::blake3(bytes)), b3sum(file));
}

}  // namespace
