// A provider's chat models: one GET of its model list with the key, read into ProviderModel
// records; duplicates, and models for speech, embedding, moderation or images, are left out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/gateway/provider_catalogue.h"

namespace handlers::gateway {

struct ProviderModel {
    std::string id;
    std::string name;
    std::optional<std::uint64_t> context_length;
    std::optional<bool> vision;
};

// {"id", "name"} and, when known, "context_length" and "vision".
core::Json model_json(const ProviderModel& model);

// A model whose lower-cased id holds one of these words is no chat model.
inline constexpr std::array<std::string_view, 16> kExcludedModelWords = {
    "whisper", "tts",     "text-to-speech", "speech", "embed",            "embedding", "rerank", "moderation",
    "guard",   "orpheus", "sdxl",           "flux",   "stable-diffusion", "imagen",    "veo",    "aqa"};

// One element of a Gemini "models" array, or of an OpenAI-compatible / Anthropic "data" array;
// none when the entry has no string "name" / "id".
std::optional<ProviderModel> parse_gemini_model(const core::Json& entry);
std::optional<ProviderModel> parse_listed_model(const core::Json& entry, ProviderKind kind);

// GET base + "/models" (with "?key=" for gemini) within the total time-out. Errors: the texts of
// provider_http.h (unreachable, map_provider_error), "Unreadable model list: <cause>",
// "The provider returned no chat models."
core::Result<std::vector<ProviderModel>> list_provider_models(ProviderKind kind, std::string_view base_url,
                                                              std::string_view key,
                                                              const GatewaySettings& settings);

}  // namespace handlers::gateway
