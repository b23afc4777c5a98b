// The progress record the local runtimes send with their events (repository downloads, local
// generation, vision tasks), the rule that makes a caller's id a valid event name, and the send.
//
// Payload: {message, status, event, download_url}, keys in that order; download_url null unless
// a page is offered. Status words: "STARTING", "PROCESSING", "GENERATING_TEXT", "FINISHED_TEXT",
// "FALLBACK_CPU", "COMPLETED", "ERROR", "WARNING", "DOWNLOADING", "CANCELLED",
// "BACKGROUND_REMOVED", "CREATE_RICH_TEXT".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace platform {
class AppHandle;
}

namespace handlers::model_hub {

struct Payload {
    std::string message;
    std::string status;
    std::string event;
    std::optional<std::string> download_url{};
};

core::Json payload_json(const Payload& payload);

// Every character that is neither alphanumeric (Unicode) nor one of "-", "/", ":", "_" becomes
// "_"; an invalid UTF-8 sequence becomes one "_".
std::string sanitize_event_name(std::string_view text);

// Sends `payload` to every window under `event`. Sending never fails the caller.
void emit_payload(const platform::AppHandle& app, std::string_view event, const Payload& payload);

}  // namespace handlers::model_hub
