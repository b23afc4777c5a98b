// The text-to-image client that `generate_image` starts: one POST of the caller's JSON body to the
// outside service, whose reply reaches every window of our pages as the event the caller named,
// with the payload {"message": <reply body>}. When no key is set, or the service cannot be reached
// or does not answer in time, the event still comes, its message the JSON text
// {"error": {"type": ..., "message": ...}}, so the page never waits for ever and can tell it from
// a service body. An id that cannot be an event name gets nothing.
//
// Settings (environment): DOZEZAVIV_TEXT_TO_IMAGE_URL, the service's base address (default
// "https://api.getimg.ai"); DOZEZAVIV_TEXT_TO_IMAGE_KEY, the bearer key (no default; never logged);
// DOZEZAVIV_TEXT_TO_IMAGE_TIMEOUT_SECS, the time limit of one request (default 30).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/shell.h"

namespace handlers::components {

inline constexpr std::string_view kTextToImagePath = "/v1/flux-schnell/text-to-image";
inline constexpr std::string_view kDefaultTextToImageUrl = "https://api.getimg.ai";
inline constexpr std::chrono::seconds kDefaultTextToImageTimeout{30};

struct TextToImageSettings {
    std::string base_url{kDefaultTextToImageUrl};
    std::optional<std::string> key{};  // none or empty: no request is sent
    std::chrono::milliseconds timeout{kDefaultTextToImageTimeout};  // 1 to 3600 whole seconds

    // The settings as the environment gives them now (see core/settings.h).
    static TextToImageSettings from_environment();
};

// An event name the pages can listen to: not empty; letters, digits, "-", "/", ":" and "_" only.
bool is_event_name(std::string_view name);

// Sends the request and answers the event's payload. Blocks up to the time limit.
core::Json text_to_image_payload(const TextToImageSettings& settings, std::string_view question,
                                 const std::string& json_data);

// Starts the request on the runtime's blocking side with the settings of this moment and emits
// its event to every window when it ends. Returns at once.
void start_text_to_image_request(platform::AppHandle app, std::string id, std::string question, std::string json_data);

}  // namespace handlers::components
