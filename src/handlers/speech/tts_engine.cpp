#include "handlers/speech/tts_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>
#include <thread>

#include "core/json.h"
#include <nlohmann/json.hpp>
#include "core/whole_file.h"
#include "handlers/speech/tts_text.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

constexpr int kDenoisingSteps = 6;

core::Result<std::int32_t> int32_field(const core::Json& object, const char* section, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return core::fail(std::string("tts.json: missing field `") + section + "." + key + "`");
    const auto value = core::json_as_i64(*found);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
        return core::fail(std::string("tts.json: `") + section + "." + key + "` is not a 32-bit integer");
    }
    return static_cast<std::int32_t>(*value);
}

core::Result<const core::Json*> section(const core::Json& config, const char* name) {
    const auto found = config.find(name);
    if (found == config.end() || !found->is_object()) {
        return core::fail(std::string("tts.json: missing field `") + name + "`");
    }
    return &*found;
}

// One sampler per thread, seeded from the system's entropy source.
std::mt19937_64& noise_generator() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator;
}

core::Result<void> check_rank3(const inference::Tensor& tensor, const char* name) {
    if (tensor.shape.size() != 3) return core::fail(std::string(name) + " is not three-dimensional");
    return {};
}

}  // namespace

std::uint64_t saturating_u64(float x) {
    if (std::isnan(x) || x <= 0.0F) return 0;
    if (x >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

core::Result<TtsConfig> parse_tts_config(std::string_view text) {
    auto json = core::parse_json(text);
    if (!json) return core::fail(json.error());
    if (!json->is_object()) return core::fail("tts.json: not an object");
    auto ae = section(*json, "ae");
    if (!ae) return core::fail(ae.error());
    auto ttl = section(*json, "ttl");
    if (!ttl) return core::fail(ttl.error());
    TtsConfig config;
    for (auto [target, object, group, key] :
         {std::tuple{&config.sample_rate, *ae, "ae", "sample_rate"},
          std::tuple{&config.base_chunk_size, *ae, "ae", "base_chunk_size"},
          std::tuple{&config.chunk_compress_factor, *ttl, "ttl", "chunk_compress_factor"},
          std::tuple{&config.latent_dim, *ttl, "ttl", "latent_dim"}}) {
        auto value = int32_field(*object, group, key);
        if (!value) return core::fail(value.error());
        *target = *value;
    }
    const std::int64_t chunk = std::int64_t{config.base_chunk_size} * config.chunk_compress_factor;
    const std::int64_t channels = std::int64_t{config.latent_dim} * config.chunk_compress_factor;
    if (chunk <= 0 || chunk > std::numeric_limits<std::int32_t>::max()) {
        return core::fail("tts.json: the chunk size base_chunk_size x chunk_compress_factor must be a positive 32-bit value");
    }
    if (channels <= 0 || channels > std::numeric_limits<std::int32_t>::max()) {
        return core::fail("tts.json: the latent width latent_dim x chunk_compress_factor must be a positive 32-bit value");
    }
    return config;
}

int tts_intra_op_threads() {
    const unsigned hardware = std::thread::hardware_concurrency();
    if (hardware == 0) return 4;
    return static_cast<int>(std::min(hardware, 8U));
}

core::Result<inference::Session> build_tts_session(const fs::path& model, bool /*use_gpu*/) {
    // The GPU provider is never registered in this build: every session runs on the CPU, which
    // is what a request for the GPU falls back to where it cannot be registered.
    auto runtime = inference::load_runtime(inference::InferenceSettings::from_environment().library_path);
    if (!runtime) return core::fail(runtime.error());
    std::error_code error;
    if (!fs::exists(model, error)) return core::fail("File at `" + model.string() + "` does not exist");
    return inference::Session::open(
        **runtime, model,
        inference::SessionOptions{.intra_op_threads = tts_intra_op_threads(), .optimization_level = inference::kOptimizeLayout});
}

core::Result<std::shared_ptr<const TtsEngine>> load_tts_engine(const fs::path& folder, bool use_gpu) {
    std::cout << "Using " << (use_gpu ? "GPU (CUDA, CPU fallback)" : "CPU") << " for inference\n" << std::endl;
    auto config_text = core::read_whole_file(folder / "tts.json");
    if (!config_text) return core::fail(config_text.error());
    auto config = parse_tts_config(*config_text);
    if (!config) return core::fail(config.error());
    std::vector<inference::Session> sessions;
    for (const char* name : {"duration_predictor", "text_encoder", "vector_estimator", "vocoder"}) {
        std::cerr << "[tts] building " << name << " session\u2026" << std::endl;
        auto session = build_tts_session(fs::path(folder.string() + "/" + name + ".onnx"), use_gpu);
        if (!session) return core::fail(session.error());
        sessions.push_back(std::move(*session));
    }
    std::cerr << "[tts] all 4 sessions built" << std::endl;
    auto indexer_text = core::read_whole_file(folder / "unicode_indexer.json");
    if (!indexer_text) return core::fail(indexer_text.error());
    auto indexer_json = core::parse_json(*indexer_text);
    if (!indexer_json) return core::fail(indexer_json.error());
    if (!indexer_json->is_array()) return core::fail("unicode_indexer.json: not an array");
    std::vector<std::int64_t> indexer;
    indexer.reserve(indexer_json->size());
    for (const core::Json& value : *indexer_json) {
        const auto id = core::json_as_i64(value);
        if (!id) return core::fail("unicode_indexer.json: an entry is not a 64-bit integer");
        indexer.push_back(*id);
    }
    return std::make_shared<const TtsEngine>(TtsEngine{std::move(indexer), std::move(sessions[0]), std::move(sessions[1]),
                                                       std::move(sessions[2]), std::move(sessions[3]), *config,
                                                       config->sample_rate});
}

core::Result<TtsSamples> run_tts_inference(const TtsEngine& engine, std::string_view text, std::string_view language,
                                           const VoiceStyle& style, float speed) {
    auto prepared = prepare_tts_text(text, language);
    if (!prepared) return core::fail(prepared.error());
    EncodedText encoded = encode_tts_text(*prepared, engine.indexer);
    const auto length = static_cast<std::int64_t>(encoded.ids.size());
    const inference::NamedTensor text_ids{"text_ids", inference::Tensor::of_ints({1, length}, std::move(encoded.ids))};
    const inference::NamedTensor text_mask{"text_mask",
                                           inference::Tensor::of_floats({1, 1, length}, std::move(encoded.mask))};
    const inference::NamedTensor style_ttl{"style_ttl", inference::Tensor::of_floats(style.ttl_shape, style.ttl)};

    auto duration = engine.duration_predictor.run(
        {text_ids, {"style_dp", inference::Tensor::of_floats(style.dp_shape, style.dp)}, text_mask}, {"duration"});
    if (!duration) return core::fail(duration.error());
    std::vector<float> durations = std::move((*duration)[0].floats);
    for (float& d : durations) d /= speed;

    auto encoded_text = engine.text_encoder.run({text_ids, style_ttl, text_mask}, {"text_emb"});
    if (!encoded_text) return core::fail(encoded_text.error());
    if (auto rank = check_rank3((*encoded_text)[0], "text_emb"); !rank) return core::fail(rank.error());
    const inference::NamedTensor text_emb{"text_emb", std::move((*encoded_text)[0])};

    const auto sample_rate = static_cast<float>(engine.config.sample_rate);
    const std::uint64_t chunk =
        static_cast<std::uint64_t>(engine.config.base_chunk_size) * static_cast<std::uint64_t>(engine.config.chunk_compress_factor);
    const std::uint64_t channels =
        static_cast<std::uint64_t>(engine.config.latent_dim) * static_cast<std::uint64_t>(engine.config.chunk_compress_factor);
    const auto frames_of = [chunk](std::uint64_t samples) { return samples / chunk + (samples % chunk != 0 ? 1 : 0); };
    float max_duration = 0.0F;
    std::vector<std::uint64_t> latent_lengths;
    for (const float d : durations) {
        if (d > max_duration) max_duration = d;
        latent_lengths.push_back(frames_of(saturating_u64(d * sample_rate)));
    }
    const std::uint64_t frames = frames_of(saturating_u64(max_duration * sample_rate));
    // A duration no real text reaches would ask for more memory than there is.
    if (frames > (std::uint64_t{1} << 31) / channels) return core::fail("the predicted duration is too long");

    std::vector<float> mask = build_length_mask(latent_lengths, frames);
    std::vector<float> latent(channels * frames);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::mt19937_64& generator = noise_generator();
    for (std::uint64_t c = 0; c < channels; ++c) {
        for (std::uint64_t t = 0; t < frames; ++t) {
            latent[c * frames + t] = static_cast<float>(normal(generator)) * mask[t];
        }
    }
    const auto t_dim = static_cast<std::int64_t>(frames);
    inference::Tensor current = inference::Tensor::of_floats({1, static_cast<std::int64_t>(channels), t_dim}, std::move(latent));
    const inference::NamedTensor latent_mask{"latent_mask", inference::Tensor::of_floats({1, 1, t_dim}, std::move(mask))};
    const inference::NamedTensor total_step{"total_step", inference::Tensor::of_floats({1}, {float(kDenoisingSteps)})};
    for (int step = 0; step < kDenoisingSteps; ++step) {
        auto denoised = engine.vector_estimator.run(
            {{"noisy_latent", std::move(current)}, text_emb, style_ttl, latent_mask, text_mask,
             {"current_step", inference::Tensor::of_floats({1}, {static_cast<float>(step)})}, total_step},
            {"denoised_latent"});
        if (!denoised) return core::fail(denoised.error());
        if (auto rank = check_rank3((*denoised)[0], "denoised_latent"); !rank) return core::fail(rank.error());
        current = std::move((*denoised)[0]);
    }
    auto wav = engine.vocoder.run({{"latent", std::move(current)}}, {"wav_tts"});
    if (!wav) return core::fail(wav.error());
    return TtsSamples{std::move((*wav)[0].floats), std::move(durations)};
}

core::Result<VoiceStyle> read_voice_style_file(const fs::path& file) {
    auto text = core::read_whole_file(file);
    if (!text) return core::fail("Failed to open voice style file");
    auto json = core::parse_json(*text);
    if (!json) return core::fail(json.error());
    VoiceStyle style;
    for (auto [key, shape, values] : {std::tuple{"style_ttl", &style.ttl_shape, &style.ttl},
                                      std::tuple{"style_dp", &style.dp_shape, &style.dp}}) {
        if (!json->is_object() || !json->contains(key) || !(*json)[key].is_object()) {
            return core::fail(std::string("missing field `") + key + "`");
        }
        const core::Json& component = (*json)[key];
        for (const char* field : {"data", "dims", "type"}) {
            if (!component.contains(field)) return core::fail(std::string("missing field `") + field + "` in " + key);
        }
        if (!component["type"].is_string()) return core::fail(std::string(key) + ".type is not a text");
        const core::Json& dims = component["dims"];
        if (!dims.is_array() || dims.size() < 3) return core::fail(std::string(key) + ".dims needs three entries");
        std::vector<std::uint64_t> sizes;
        for (const core::Json& dim : dims) {
            const auto size = core::json_as_u64(dim);
            if (!size) return core::fail(std::string(key) + ".dims holds a value that is not an unsigned integer");
            sizes.push_back(*size);
        }
        const std::uint64_t rows = sizes[1];
        const std::uint64_t columns = sizes[2];
        if (columns != 0 && rows > (std::uint64_t{1} << 28) / columns) return core::fail(std::string(key) + " is too large");
        values->assign(rows * columns, 0.0F);
        std::uint64_t at = 0;
        if (!component["data"].is_array()) return core::fail(std::string(key) + ".data is not an array");
        for (const core::Json& batch : component["data"]) {
            if (!batch.is_array()) return core::fail(std::string(key) + ".data is not nested three deep");
            for (const core::Json& row : batch) {
                if (!row.is_array()) return core::fail(std::string(key) + ".data is not nested three deep");
                for (const core::Json& value : row) {
                    if (!value.is_number()) return core::fail(std::string(key) + ".data holds a value that is not a number");
                    if (at >= values->size()) return core::fail(std::string(key) + ".data holds more values than its dims");
                    (*values)[at++] = value.get<float>();
                }
            }
        }
        *shape = {1, static_cast<std::int64_t>(rows), static_cast<std::int64_t>(columns)};
    }
    return style;
}

}  // namespace handlers::speech
