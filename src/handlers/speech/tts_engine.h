// The four-graph text-to-speech engine: loading a model folder (tts.json, unicode_indexer.json and
// the duration predictor, text encoder, vector estimator and vocoder graphs) into one TtsEngine,
// reading voice-style files, and the inference of one chunk: duration, text encoding, a noisy
// latent of fresh standard-normal noise, six denoising steps and the vocoder.
//
// Sessions run on the CPU with graph optimisation level 3 and min(hardware threads, 8) intra-op
// threads (4 when the count is unknown).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "inference/onnx_runtime.h"

namespace handlers::speech {

struct TtsConfig {
    std::int32_t sample_rate = 0;
    std::int32_t base_chunk_size = 0;
    std::int32_t chunk_compress_factor = 0;
    std::int32_t latent_dim = 0;
};

// tts.json read: "ae" {sample_rate, base_chunk_size} and "ttl" {chunk_compress_factor,
// latent_dim}, each a 32-bit signed integer; other keys ignored. A chunk size
// (base_chunk_size × chunk_compress_factor) or latent width that is not positive, or does not fit
// 32 bits, is refused.
core::Result<TtsConfig> parse_tts_config(std::string_view text);

struct TtsEngine {
    std::vector<std::int64_t> indexer;
    inference::Session duration_predictor;
    inference::Session text_encoder;
    inference::Session vector_estimator;
    inference::Session vocoder;
    TtsConfig config;
    std::int32_t sample_rate = 0;
};

// A voice: style_ttl [1, s1, s2] and style_dp [1, d1, d2], zero-filled past the file's values.
struct VoiceStyle {
    std::vector<std::int64_t> ttl_shape;
    std::vector<float> ttl;
    std::vector<std::int64_t> dp_shape;
    std::vector<float> dp;
};

// The intra-op thread count of the speech sessions.
int tts_intra_op_threads();

// Prints the "Using CPU for inference" line and the "[tts] ..." progress lines. Failures: the
// file's or the JSON's text, "File at `<path>` does not exist", the runtime's text.
core::Result<std::shared_ptr<const TtsEngine>> load_tts_engine(const std::filesystem::path& folder, bool use_gpu);
core::Result<inference::Session> build_tts_session(const std::filesystem::path& model, bool use_gpu);

struct TtsSamples {
    std::vector<float> samples;
    std::vector<float> durations;  // one value, seconds
};

// One chunk at `speed` (the callers keep it in 0.5..2.0). Failures: "Invalid language: ...", the
// runtime's text, "<output> is not three-dimensional".
core::Result<TtsSamples> run_tts_inference(const TtsEngine& engine, std::string_view text, std::string_view language,
                                           const VoiceStyle& style, float speed);

// Failures: "Failed to open voice style file", the JSON reader's text, a shape error.
core::Result<VoiceStyle> read_voice_style_file(const std::filesystem::path& file);

// x converted to an unsigned 64-bit integer toward zero: negative and NaN give 0, too large the
// largest value.
std::uint64_t saturating_u64(float x);

}  // namespace handlers::speech
