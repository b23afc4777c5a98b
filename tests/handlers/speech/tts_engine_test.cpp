// The speech engine on a generated stand-in model: its graphs expose the duration (0.1 s per text
// place), the denoising steps (each adds 1 inside the latent mask) and the trimming (the vocoder
// gives more samples than the duration keeps).
#include <fstream>
#include <numeric>

#include <gtest/gtest.h>

#include "handlers/speech/tts_engine.h"
#include "kit/temp_dir.h"

namespace fs = std::filesystem;
namespace sp = handlers::speech;

namespace {

// The folder is a macro set by the build, so this file does not compile without that definition.
const fs::path kModels = DOZEZAVIV_SPEECH_MODELS_DIR;

// One engine and one voice serve all tests of the suite: they are loaded once before the first
// test and read by each. The engine is held as a pointer to const and the tests change neither
// object, so their order does not matter.
class TtsEngine : public ::testing::Test {
protected:
    // Each ASSERT leaves this function at once, so a failed load never reaches the dereference
    // that follows it.
    static void SetUpTestSuite() {
        auto engine = sp::load_tts_engine(kModels, false);
        ASSERT_TRUE(engine) << engine.error();
        engine_ = *engine;
        auto voice = sp::read_voice_style_file(kModels / "voice_styles" / "F1.json");
        ASSERT_TRUE(voice) << voice.error();
        voice_ = std::move(*voice);
    }
    // The engine is released here rather than during static destruction, whose order against
    // statics in other source files is not fixed.
    static void TearDownTestSuite() { engine_.reset(); }

    static inline std::shared_ptr<const sp::TtsEngine> engine_;
    static inline sp::VoiceStyle voice_;
};

// The count of 15 is 4 for the opening tag, 6 for "Hello." and 5 for the closing tag. Speed
// divides the duration, and four samples make one latent frame, rounded up: at speed 2 the 750
// samples need 187.5 frames, so 188 are made. The result holds frames times 8 values, not the 1500
// samples of the duration.
TEST_F(TtsEngine, SpeedScalesTheDurationAndTheLatent) {
    // "<en>Hello.</en>": 15 places, 1.5 s, 1500 samples, 375 frames of 8 channels.
    struct Case {
        float speed;
        float seconds;
        std::size_t samples;
    };
    for (const Case& c : {Case{1.0F, 1.5F, 375 * 8}, Case{2.0F, 0.75F, 188 * 8}, Case{0.5F, 3.0F, 750 * 8}}) {
        auto out = sp::run_tts_inference(*engine_, "Hello", "en", voice_, c.speed);
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->durations.size(), 1U);
        EXPECT_FLOAT_EQ(out->durations[0], c.seconds) << c.speed;
        EXPECT_EQ(out->samples.size(), c.samples) << c.speed;
    }
}

TEST_F(TtsEngine, SixDenoisingStepsRunOnFreshNoise) {
    auto first = sp::run_tts_inference(*engine_, "Hello there", "en", voice_, 1.0F);
    auto second = sp::run_tts_inference(*engine_, "Hello there", "en", voice_, 1.0F);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->samples.size(), second->samples.size());
    // Noise drawn from the same seed in each call would make the two runs equal and fail here.
    EXPECT_NE(first->samples, second->samples);
    // Standard-normal noise plus one per step: a mean of 6 within a few standard errors.
    const double mean = std::accumulate(first->samples.begin(), first->samples.end(), 0.0) / first->samples.size();
    // One step more or fewer would move the mean by 1, four times the tolerance.
    EXPECT_NEAR(mean, 6.0, 0.25);
}

// Empty text gets no closing period, so just the 9 places of the two tags remain: 0.9 s, 900
// samples, 225 frames. The second part shows that language codes are case-sensitive.
TEST_F(TtsEngine, AnEmptyChunkRunsAllFourGraphsAndBadLanguagesFail) {
    auto out = sp::run_tts_inference(*engine_, "", "en", voice_, 1.0F);
    ASSERT_TRUE(out) << out.error();
    EXPECT_FLOAT_EQ(out->durations[0], 0.9F);  // "<en></en>"
    EXPECT_EQ(out->samples.size(), 225U * 8U);
    auto refused = sp::run_tts_inference(*engine_, "Hi", "EN", voice_, 1.0F);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Invalid language: EN. Available: "));
}

TEST(TtsEngineFiles, ConfigAndVoiceFilesAreCheckedOnLoad) {
    struct Case {
        std::string config;
        std::string error;  // empty: accepted
    };
    // The accepted case carries the extra keys "x" and "y", so unknown keys must not be errors. A
    // base size of 0 makes the product 0 x 6 = 0, and 4294967296 is 2^32, one more than an
    // unsigned 32-bit value can hold.
    const std::vector<Case> cases = {
        {R"({"ae":{"sample_rate":44100,"base_chunk_size":512,"x":1},"ttl":{"chunk_compress_factor":6,"latent_dim":24},"y":2})", ""},
        {R"({"ae":{"sample_rate":44100,"base_chunk_size":512}})", "tts.json: missing field `ttl`"},
        {R"({"ae":{"sample_rate":44100,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         "tts.json: the chunk size base_chunk_size x chunk_compress_factor must be a positive 32-bit value"},
        {R"({"ae":{"sample_rate":4294967296,"base_chunk_size":1},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         "tts.json: `ae.sample_rate` is not a 32-bit integer"},
    };
    for (const Case& c : cases) {
        auto config = sp::parse_tts_config(c.config);
        EXPECT_EQ(config ? std::string() : config.error(), c.error) << c.config;
    }
    testkit::TempDir temp;
    auto missing = sp::load_tts_engine(temp.path(), false);
    ASSERT_FALSE(missing);
    // The model is copied first because the fixture's tests load from kModels, which must keep its
    // vocoder.
    fs::copy(kModels, temp.path() / "m", fs::copy_options::recursive);
    fs::remove(temp.path() / "m" / "vocoder.onnx");
    auto no_vocoder = sp::load_tts_engine(temp.path() / "m", true);
    ASSERT_FALSE(no_vocoder);
    EXPECT_EQ(no_vocoder.error(), "File at `" + (temp.path() / "m").string() + "/vocoder.onnx` does not exist");

    // The first voice gives two dims instead of three. The second gives three values where 1 x 1 x
    // 2 leaves room for two.
    const std::vector<std::pair<std::string, std::string>> voices = {
        {R"({"style_ttl":{"data":[[[1,2]]],"dims":[1,2],"type":"f"},"style_dp":{"data":[],"dims":[1,1,1],"type":"f"}})",
         "style_ttl.dims needs three entries"},
        {R"({"style_ttl":{"data":[[[1,2,3]]],"dims":[1,1,2],"type":"f"},"style_dp":{"data":[],"dims":[1,1,1],"type":"f"}})",
         "style_ttl.data holds more values than its dims"},
    };
    for (const auto& [text, error] : voices) {
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before it is read. Opening it again truncates the text of the previous
        // round.
        std::ofstream(temp.path() / "v.json") << text;
        auto voice = sp::read_voice_style_file(temp.path() / "v.json");
        ASSERT_FALSE(voice);
        EXPECT_EQ(voice.error(), error);
    }
    // Too few values are no error, unlike too many: the single 1 is filled up with zeros to 1 x 1
    // x 3. The leading 9 does not survive either; the shape comes back with 1 in first place.
    std::ofstream(temp.path() / "v.json") << R"({"style_ttl":{"data":[[[1]]],"dims":[9,1,3],"type":"f"},"style_dp":{"data":[[[2],[3]]],"dims":[1,2,1],"type":"f"}})";
    auto short_data = sp::read_voice_style_file(temp.path() / "v.json");
    ASSERT_TRUE(short_data) << short_data.error();
    EXPECT_EQ(short_data->ttl, (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(short_data->ttl_shape, (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(short_data->dp, (std::vector<float>{2, 3}));
    EXPECT_EQ(sp::read_voice_style_file(temp.path() / "none.json").error(), "Failed to open voice style file");
}

}  // namespace
