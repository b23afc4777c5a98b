// Speech synthesis: a text of any length to one WAV file in memory, through the voice cache, the
// loaded engine and the chunking of tts_text.h, with 0.3 s of silence between chunks; and the
// tts_speak command.
//
// Commands (arguments; answer; errors):
//   tts_speak (text, voice?, language?, speed?); the WAV file as base64. Defaults: language "en"
//     (also for an unsupported code), voice "F1" (also for a blank one), speed 1.0, kept in
//     0.5..2.0. Errors: "empty text", those of ensure_tts_engine, "join error: <why>", and those of
//     synthesize_speech.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::speech {

// Errors: "voice not found: <voice>" (also for a name that is not a plain file name),
// "failed to load voice '<voice>': <why>", "TTS engine not loaded", "synthesis failed: <why>",
// the models folder's error.
core::Result<std::string> synthesize_speech(const platform::AppHandle& app, std::string_view text,
                                            std::string_view language, const std::string& voice, float speed);

// Speed limited to 0.5..2.0.
float clamp_tts_speed(float speed);

core::Result<std::string> tts_speak(std::string text, std::optional<std::string> voice,
                                    std::optional<std::string> language, std::optional<float> speed,
                                    platform::AppHandle app);

}  // namespace handlers::speech
