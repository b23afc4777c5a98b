// Recording the model the user picked in the page's model chooser, under the current account key,
// so that the choice can be offered again (the account commands read the newest one back).
#pragma once

#include <string>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::api {

// save_selected_ai_model (modelConfig): `modelConfig` is JSON text of an object with model_id and
// model_name (texts, required), provider (a text, else "openrouter"), supports_vision (only the
// JSON value true counts as true), context_length (an integer that fits 64 bits, else none) and
// selected_at (an integer, required); other members are ignored. Stores the choice under the
// current account key (the empty text without one); a model that already has a row has it
// refreshed. Writes "✅ Saved AI model selection: <model_name> (Vision + Text|Text Only) for
// license <active>|<none>" and answers "Model selection saved: <model_name>".
// Errors: "Invalid model config: <reader's text>", "Missing model_id", "Missing model_name",
// "Missing selected_at", the store's connection error, "Failed to save model selection: <e>".
core::Result<std::string> save_selected_ai_model(const std::string& model_config, platform::AppHandle app);

}  // namespace handlers::api
