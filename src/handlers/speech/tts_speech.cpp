/*
 * Turns a text into WAV bytes held in memory. synthesize_speech looks the voice up in the shared
 * cache or on disk, then takes the engine slot's run lock, runs the chunks one after another and
 * joins their samples. It uses whatever engine the slot holds and loads none, so the engine must
 * be loaded beforehand; tts_speak does this, then fills in defaults and encodes the result as
 * base64.
 */
#include "handlers/speech/tts_speech.h"

#include <algorithm>
#include <cmath>

#include "core/base64.h"
#include "core/text.h"
#include "handlers/speech/tts_engine.h"
#include "handlers/speech/tts_models.h"
#include "handlers/speech/tts_state.h"
#include "handlers/speech/tts_text.h"

namespace fs = std::filesystem;

namespace handlers::speech {
namespace {

// A voice is a plain file name: joined to the voices folder it never leaves it.
bool is_plain_voice_name(const std::string& voice) {
    if (voice.empty() || voice.front() == '.') return false;
    // The length 3 is given explicitly because the set ends in a NUL, where a view built from the
    // bare literal would stop.
    return voice.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

core::Result<std::shared_ptr<const VoiceStyle>> find_voice(const platform::AppHandle& app, const std::string& voice) {
    {
        // The lock covers the lookup only, not the file reading below, so a slow disk holds up no
        // cached voice. Two callers may therefore both load the same new voice; the later store
        // wins and both styles stay valid through their shared pointers.
        std::lock_guard lock(tts_voice_cache().mutex);
        const auto found = tts_voice_cache().voices.find(voice);
        if (found != tts_voice_cache().voices.end()) return found->second;
    }
    if (!is_plain_voice_name(voice)) return core::fail("voice not found: " + voice);
    auto models = resolve_tts_models_dir(app);
    if (!models) return core::fail(models.error());
    const fs::path voices = resolve_tts_voices_dir(*models);
    std::optional<fs::path> file;
    // The first match wins: "F1" tries F1.json and then F1 in the voices folder, then F1.json in
    // the models folder. A path that cannot be examined counts as absent instead of throwing.
    for (const fs::path& candidate : {voices / (voice + ".json"), voices / voice, *models / (voice + ".json")}) {
        std::error_code error;
        if (fs::exists(candidate, error)) {
            file = candidate;
            break;
        }
    }
    if (!file) return core::fail("voice not found: " + voice);
    auto style = read_voice_style_file(*file);
    if (!style) return core::fail("failed to load voice '" + voice + "': " + style.error());
    auto shared = std::make_shared<const VoiceStyle>(std::move(*style));
    std::lock_guard lock(tts_voice_cache().mutex);
    tts_voice_cache().voices[voice] = shared;
    return shared;
}

}  // namespace

float clamp_tts_speed(float speed) { return std::min(std::max(speed, 0.5F), 2.0F); }

core::Result<std::string> synthesize_speech(const platform::AppHandle& app, std::string_view text,
                                            std::string_view language, const std::string& voice, float speed) {
    // Found before the run lock is taken, so an unknown voice fails at once instead of queuing
    // behind a running synthesis.
    auto style = find_voice(app, voice);
    if (!style) return core::fail(style.error());
    TtsEngineSlot& slot = tts_engine_slot();
    std::lock_guard run(slot.run_mutex);
    const std::shared_ptr<const TtsEngine> engine = slot.get();
    if (!engine) return core::fail("TTS engine not loaded");
    const auto sample_rate = static_cast<float>(engine->sample_rate);
    const std::size_t silence = static_cast<std::size_t>(saturating_u64(sample_rate * 0.3F));
    std::vector<float> joined;
    bool first = true;
    for (const std::string& chunk : split_text_into_chunks(text, tts_chunk_limit(language))) {
        auto samples = run_tts_inference(*engine, chunk, language, **style, speed);
        if (!samples) return core::fail("synthesis failed: " + samples.error());
        const float duration = samples->durations.empty() ? 0.0F : samples->durations[0];
        // Samples past the reported duration are cut off: 1.5 s at 16000 Hz keeps 24000 of 30000
        // samples. The min keeps the copy inside the buffer when the duration claims more than was
        // made.
        const std::uint64_t keep = std::min<std::uint64_t>(saturating_u64(duration * sample_rate), samples->samples.size());
        if (!first) joined.insert(joined.end(), silence, 0.0F);
        first = false;
        joined.insert(joined.end(), samples->samples.begin(), samples->samples.begin() + static_cast<std::ptrdiff_t>(keep));
    }
    return encode_wav_pcm16(joined, static_cast<std::uint32_t>(engine->sample_rate));
}

core::Result<std::string> tts_speak(std::string text, std::optional<std::string> voice,
                                    std::optional<std::string> language, std::optional<float> speed,
                                    platform::AppHandle app) {
    if (is_blank_text(text)) return core::fail("empty text");
    // A stop between this call and the synthesis empties the slot again, which then ends in "TTS
    // engine not loaded".
    if (auto loaded = ensure_tts_engine(app); !loaded) return core::fail(loaded.error());
    const std::string chosen_language = language && is_supported_tts_language(*language) ? *language : "en";
    const std::string chosen_voice = voice && !is_blank_text(*voice) ? *voice : "F1";
    const float chosen_speed = clamp_tts_speed(speed.value_or(1.0F));
    std::string wav;
    try {
        auto made = synthesize_speech(app, text, chosen_language, chosen_voice, chosen_speed);
        if (!made) return core::fail(made.error());
        wav = std::move(*made);
    } catch (const std::exception& e) {
        return core::fail(std::string("join error: ") + e.what());
    }
    return core::base64_encode(wav);
}

}  // namespace handlers::speech
