// The account's latest AI model selection, as the web interface reads it: the newest row of the
// store's `selected_ai_model` table under the recorded account key.
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::account {

// get_selected_ai_model: the compact JSON text {"model_id", "model_name", "provider",
// "supports_vision", "context_length", "selected_at"} of the latest selection under the recorded
// key (the empty key when none), or the text "null". Errors: the store core's connection error,
// "Failed to get model selection: <cause>".
core::Result<std::string> get_selected_ai_model(platform::AppHandle app);

}  // namespace handlers::account
