// The chat request of the gateway's chat commands, as our pages send it under the argument key
// "input": a JSON object {"request_id", "provider_id"?, "model"?, "payload"} (other keys ignored)
// or an array of those four values in that order. A missing "request_id" or "payload", or an array
// of another length, fails with the reader's text naming the field or the length.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace handlers::gateway {

struct GatewayChatInput {
    // Chosen by the page for one request: streams are registered and their events tagged with it.
    std::string request_id;
    // A catalogue id; none means the account's selected provider.
    std::optional<std::string> provider_id;
    // None means the model saved with the selection.
    std::optional<std::string> model;
    // The chat request in the OpenAI chat-completions shape.
    core::Json payload;

    static core::Result<GatewayChatInput> from_json(const core::Json& json);
};

}  // namespace handlers::gateway
