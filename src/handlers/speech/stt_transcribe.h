// Speech to text through the outside program `parakeet-cli`, run once per recording.
//
// Commands (arguments; answer; errors):
//   parakeet_stt_status (); {ready, binary_present, model_path (string or null)}.
//   parakeet_transcribe (wavBase64); the cleaned transcript, possibly empty. Errors, checked in this
//     order: "parakeet-cli missing: <path> (run scripts/fetch-parakeet-server before building)",
//     "no STT model selected", "invalid base64 audio: <why>", "temp write failed: <why>",
//     "failed to run parakeet-cli: <why>", "parakeet-cli failed: <last 600 characters of its
//     standard error>".
//
// The program's folder "server-parakeet" is sought in the data folder, the resources folder, the
// executable's folder, "Resources" beside the executable's folder and, in developer builds, the
// build tree's sidecar folder; the first holding "parakeet-cli" wins, else the first is named.
// The child gets "transcribe --model <model> --input <wav>" as its arguments, standard input
// closed and LD_LIBRARY_PATH set to exactly its folder, in its own process group. Each call writes
// its audio to a new file of its own in the system temp folder ("duzive_stt_<pid>_<n>.wav", created
// exclusively, mode 0600, never through a link) and removes it on every path. Quitting ends the
// children still running (stop_transcriptions).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::speech {

std::vector<std::filesystem::path> parakeet_cli_candidates(const platform::AppHandle& app);
// The first candidate holding "parakeet-cli", else the first candidate.
std::filesystem::path find_parakeet_cli(const platform::AppHandle& app);

core::Json parakeet_stt_status(platform::AppHandle app);
core::Result<std::string> parakeet_transcribe(std::string wavBase64, platform::AppHandle app);

// The program's output made plain: "<EOU>" and "<EOB>" become spaces, each "[EOU ... ]" (up to the
// first "]" of the text, while that comes after the first "[EOU") becomes a space, and white space
// runs become single spaces, none at either end. Invalid UTF-8 becomes U+FFFD.
std::string clean_transcript(std::string_view output);

// Kills the process groups of the transcriptions running now; never fails.
void stop_transcriptions();

}  // namespace handlers::speech
