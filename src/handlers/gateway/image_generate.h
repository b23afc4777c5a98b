// Generating or editing one picture with the account's own key for an image provider, and telling
// the page how it goes through "image://progress" ({"request_id", "message"}).
//
//   image_generate (input: ImageGenerateInput)
//       -> {"base64", "mime_type", "model", "provider" (the catalogue label)}
//       | "Duzive AI Cloud generates images on its own path.", the errors of resolve_image_key,
//         "Choose a model for this provider first.", "Invalid model id.",
//         "Unreadable source image: <cause>", the form builder's "Invalid media type: <type>",
//         "Could not reach <OpenAI|Google|OpenRouter|fal.ai|Black Forest Labs>: <cause>",
//         map_image_provider_error of a failed reply, the JSON reader's text for a 2xx reply that
//         is not JSON, "OpenAI returned no image.",
//         "Gemini returned no image — the prompt may have been refused.",
//         "The model returned no image.", "fal.ai did not return a status URL.",
//         "fal.ai did not return a result URL.", "fal.ai reported <status>",
//         "Could not read the fal.ai result: <cause>", "fal.ai returned no image.",
//         "Black Forest Labs did not return a polling URL.", "Black Forest Labs refused: <status>",
//         "Black Forest Labs returned no image.", "The provider is still working after three minutes.",
//         "Lost contact with the provider: <cause>", "Unreadable provider reply: <cause>",
//         "The provider returned an address outside its own hosts.", the errors of
//         download_image_as_base64
//
// Requests per kind (interface roots from ImageSettings; model ids checked with check_model_id,
// fal's keep their "/"):
//   openai_images   POST <openai>/images/generations {"model", "prompt", "n": 1}, or with a source
//                   image POST <openai>/images/edits as a form: model, prompt, image (the first
//                   source's bytes, "source.png", its media type); "Authorization: Bearer <key>"
//   gemini          POST <google>/models/<model>:generateContent?key=<key>
//   openrouter_chat POST <openrouter>/chat/completions with "modalities": ["image", "text"],
//                   bearer key, "HTTP-Referer" (the gateway's referer setting), "X-Title: Duzive"
//   fal             POST <fal>/<model>, then GET its "status_url" until "COMPLETED", then GET its
//                   "response_url"; "Authorization: Key <key>" on all three
//   bfl             POST <bfl>/<model> (with "aspect_ratio" when given), then GET its
//                   "polling_url" until "Ready"; "x-key: <key>" on both
// A status, result or polling address goes out with the key only when provider_address_allowed
// says so for that provider's hosts; otherwise nothing is sent and the call fails. Result images
// given by address are downloaded without a key.
//
// Progress: "Sending to the provider…" once the provider, key and model are resolved; "Queued at
// fal.ai…" / "Queued at Black Forest Labs…" when the task is accepted; "Still generating…" at
// every fifth poll. Polls come 1.2 s apart, the first 1.2 s after the task was accepted; a task
// still running after 180 s (exactly 180 s is still in time) fails. A failure from the first
// request on is kept as the image key's last failure and a success clears it; when the store
// cannot be had for that, the answer is given all the same.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::gateway {

struct ImageGenerateInput {
    std::string request_id;
    std::optional<std::string> provider_id;   // none: the account's stored image selection
    std::optional<std::string> model;         // none: the stored selection's model
    std::string prompt;                       // sent as it is
    std::vector<std::string> source_images;   // data URLs or bare base64 (PNG); absent is empty, null refused
    std::optional<std::string> aspect_ratio;  // Black Forest Labs only

    static core::Result<ImageGenerateInput> from_json(const core::Json& json);
};

struct ImageGenerateOutput {
    std::string base64;
    std::string mime_type;
    std::string model;
    std::string provider;  // the catalogue label

    core::Json to_json() const;
};

// The clock and the pause of the polling loop, so tests run three minutes of polling at once.
struct PollPacing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;

    // The steady clock, and a pause that nothing cuts short.
    static PollPacing real();
};

inline constexpr std::chrono::milliseconds kImagePollInterval{1200};
inline constexpr std::chrono::milliseconds kImagePollLimit{180000};

core::Result<ImageGenerateOutput> generate_image_with_provider(const ImageGenerateInput& input, platform::AppHandle app,
                                                               const PollPacing& pacing);

core::Result<core::Json> image_generate(const ImageGenerateInput& input, platform::AppHandle app);

}  // namespace handlers::gateway
