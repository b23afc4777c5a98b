// The codecs module is loaded on first use: it is found where the build puts it, answers its
// table, and a module that cannot be had gives one short error text instead of a crash.
#include "handlers/codecs/codec_loader.h"

#include <gtest/gtest.h>

#include "kit/temp_dir.h"

namespace {

TEST(CodecModule, LoadsOnFirstUseAndAnswersItsTable) {
    const auto table = handlers::codecs::codec_table();
    ASSERT_TRUE(table.has_value()) << table.error();
    EXPECT_EQ((*table)->version, codecs::kCodecTableVersion);
    // Every later call answers the same table.
    EXPECT_EQ(*handlers::codecs::codec_table(), *table);
    const auto broken = (*table)->picture_size("not a picture");
    EXPECT_FALSE(broken.has_value());
}

TEST(CodecModule, AModuleThatCannotBeHadGivesAShortError) {
    testkit::TempDir temp;
    const std::filesystem::path missing = temp / "nowhere" / "libdozezaviv-codecs.so";
    const std::filesystem::path not_a_library = temp / "libdozezaviv-codecs.so";
    testkit::write_file(not_a_library, "not a shared object");
    struct Case {
        std::vector<std::filesystem::path> candidates;
        std::string error_start;
        std::string mentions;
    };
    const Case cases[] = {
        {{}, "Image and PDF support is unavailable: ", "libdozezaviv-codecs.so was not found beside the executable"},
        {{missing}, "Image and PDF support is unavailable: ", "libdozezaviv-codecs.so was not found beside the executable"},
        {{not_a_library}, "Image and PDF support is unavailable: ", not_a_library.string()},
    };
    for (const Case& c : cases) {
        const auto loaded = handlers::codecs::load_codec_module(c.candidates);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
        EXPECT_NE(loaded.error().find(c.mentions), std::string::npos) << loaded.error();
        EXPECT_LT(loaded.error().size(), 300u) << loaded.error();
    }
}

TEST(CodecModule, TheFirstCandidateThatLoadsWins) {
    testkit::TempDir temp;
    const std::filesystem::path not_a_library = temp / "libdozezaviv-codecs.so";
    testkit::write_file(not_a_library, "not a shared object");
    std::vector<std::filesystem::path> candidates{temp / "missing.so", not_a_library};
    for (const auto& path : handlers::codecs::module_candidates()) candidates.push_back(path);
    const auto loaded = handlers::codecs::load_codec_module(candidates);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ((*loaded)->version, codecs::kCodecTableVersion);
}

}  // namespace
