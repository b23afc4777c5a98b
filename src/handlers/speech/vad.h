// Voice activity: the Silero model ("vad/silero_vad.onnx") scoring 16 kHz audio frames, with its
// recurrent state carried from frame to frame.
//
// Commands (arguments; answer; errors):
//   vad_init (); null. Loads the first of <resources>/vad, <data>/vad and vad/ beside the
//     executable that holds the model, and clears the state. Errors: "silero_vad.onnx not found
//     (expected bundled under vad/)", "failed to load silero-vad: <why>" (the earlier session
//     stays).
//   vad_reset (); null. Clears the state; needs no session.
//   vad_process_frame (frame: numbers, threshold?: number, 0.5 when absent); {prob, speech}, speech
//     being prob >= threshold. Errors: "VAD not initialized (call vad_init)", "VAD inference failed:
//     <why>" (the state is kept).
//
// The model's inputs are "input" [1, N], "state" [2, 1, 128] and "sr" 16000, the last with the
// rank the model declares (a scalar, or [1]); its outputs "output" (the first value is the
// probability) and "stateN". Frames are scored one at a time: the session's lock is held for a
// whole frame, the state's only to copy it in and out (session before state).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::speech {

std::vector<std::filesystem::path> vad_model_candidates(const platform::AppHandle& app);

core::Result<void> vad_init(platform::AppHandle app);
void vad_reset();
core::Result<core::Json> vad_process_frame(std::vector<float> frame, std::optional<float> threshold);

}  // namespace handlers::speech
