// Voice activity on the real Silero model: a sentence spoken by espeak-ng at 16 kHz against
// silence, the recurrent state, and the failures.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "kit/child.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

// At 16 kHz one frame lasts 32 ms.
constexpr std::size_t kFrame = 512;

// A spoken sentence as 16 kHz mono float samples.
std::vector<float> spoken_sentence(const fs::path& folder) {
    const fs::path wav = folder / "spoken.wav";
    const fs::path raw = folder / "spoken.f32";
    // If a tool is missing or fails, the result is an empty vector. The callers check the sample
    // count first, so this shows up as a failed test, not a skipped one.
    auto spoken = testkit::run_with_deadline(
        {"espeak-ng", "-w", wav.string(), "The quick brown fox jumps over the lazy dog near the river bank."});
    if (!spoken || spoken->exit_code != 0) return {};
    // The raw output has no header and uses the machine's own byte order, so its bytes can be
    // copied directly into floats.
    auto converted = testkit::run_with_deadline({"sox", wav.string(), "-r", "16000", "-c", "1", "-t", "raw", "-e",
                                                 "floating-point", "-b", "32", raw.string()});
    if (!converted || converted->exit_code != 0) return {};
    auto read = core::read_whole_file(raw);
    if (!read) return {};
    const std::string& bytes = *read;
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Each test gets its own app, so no model state passes from one test to the next. Frames go
// through the command interface as JSON.
class Vad : public ::testing::Test {
protected:
    core::Result<core::Json> score(const std::vector<float>& frame, std::optional<float> threshold = std::nullopt) {
        // The threshold key is left out when none is given, which leaves the choice to the
        // command's default.
        core::Json args{{"frame", frame}};
        if (threshold) args["threshold"] = *threshold;
        return app_.invoke("vad_process_frame", args);
    }
    float prob(const std::vector<float>& frame) {
        auto answer = score(frame);
        EXPECT_TRUE(answer) << answer.error();
        // The -1 lies outside the range of a probability. It would pass a "less than" check, but
        // the expectation above has already failed the test by then.
        return answer ? (*answer)["prob"].get<float>() : -1.0F;
    }

    testkit::TempDir temp_;
    testkit::TestApp app_;
};

TEST_F(Vad, NeedsInitBeforeFramesButNotBeforeAReset) {
    EXPECT_EQ(score(std::vector<float>(kFrame, 0.0F)).error(), "VAD not initialized (call vad_init)");
    ASSERT_TRUE(app_.invoke("vad_reset"));
    auto init = app_.invoke("vad_init");
    ASSERT_TRUE(init) << init.error();
    EXPECT_TRUE(init->is_null());
    // With a threshold of 0 even silence counts as speech, because a probability is at least 0.
    // This shows that the argument reaches the comparison.
    EXPECT_EQ(score(std::vector<float>(kFrame, 0.0F), 0.0F)->at("speech"), true);
}

TEST_F(Vad, SpeechScoresAboveOneHalfAndSilenceBelow) {
    const std::vector<float> samples = spoken_sentence(temp_.path());
    ASSERT_GT(samples.size(), 16'000U);
    ASSERT_TRUE(app_.invoke("vad_init"));
    std::size_t loud = 0;
    std::size_t loud_speech = 0;
    // Frames follow one another without gaps or overlap, as the recurrent state expects a
    // continuous signal. An incomplete last frame is dropped.
    for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        const std::vector<float> frame(samples.begin() + at, samples.begin() + at + kFrame);
        double energy = 0;
        for (float sample : frame) energy += static_cast<double>(sample) * static_cast<double>(sample);
        const core::Json answer = *score(frame);
        // Just frames with an RMS level above 0.02 count, so pauses inside the sentence do not
        // lower the share of speech.
        if (std::sqrt(energy / kFrame) > 0.02) {
            ++loud;
            loud_speech += answer["speech"].get<bool>();
            EXPECT_EQ(answer["speech"], answer["prob"].get<float>() >= 0.5F);
        }
    }
    ASSERT_GT(loud, 20U);
    // More than 70 % in whole numbers: of 60 loud frames 43 are enough, while 42 give 420 > 420
    // and fail.
    EXPECT_GT(loud_speech * 10, loud * 7) << loud_speech << " of " << loud;
    ASSERT_TRUE(app_.invoke("vad_reset"));
    // The reset clears what the speech left in the state, then about one second of silence must
    // stay below the default threshold in each frame.
    for (int i = 0; i < 30; ++i) EXPECT_LT(prob(std::vector<float>(kFrame, 0.0F)), 0.5F);
}

TEST_F(Vad, TheStateCarriesOverUntilAResetAndSurvivesARejectedFrame) {
    const std::vector<float> samples = spoken_sentence(temp_.path());
    ASSERT_GT(samples.size(), 20 * kFrame);
    // This is the eleventh frame, starting 0.32 s into the recording. The size check above keeps
    // the range inside the samples.
    const std::vector<float> a(samples.begin() + 10 * kFrame, samples.begin() + 11 * kFrame);
    ASSERT_TRUE(app_.invoke("vad_init"));
    const float first = prob(a);
    const float second = prob(a);
    EXPECT_NE(first, second);
    ASSERT_TRUE(app_.invoke("vad_reset"));
    EXPECT_EQ(prob(a), first);
    // An empty frame is refused without touching the state. The next score must therefore equal
    // the second one of the first run; a cleared state would give the first one again.
    auto rejected = score({});
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().starts_with("VAD inference failed: ")) << rejected.error();
    EXPECT_EQ(prob(a), second);
    // A second init clears the state too.
    ASSERT_TRUE(app_.invoke("vad_init"));
    EXPECT_EQ(prob(a), first);
}

}  // namespace
