// OpenRouter's model interface, asked directly with the page's own key.
//
//   fetch_openrouter_models_count (apiKey) -> the top-level "count" of GET <api>/api/v1/models/count,
//     a non-negative integer; "Authorization: Bearer <apiKey>" always sent, the key unchanged
//     "Failed to create HTTP client: ", "Failed to fetch models count: ", "HTTP error! status: <code> <reason>",
//     "Failed to parse response: ", "Missing or invalid count field"
//   fetch_openrouter_models (apiKey, outputModalities?) -> the reply body as text, unchanged, of
//     GET <api>/api/v1/models?output_modalities=<trimmed value, "text" when empty, percent-encoded>;
//     "Authorization: Bearer <trimmed key>" only when the trimmed key is not empty
//     "Failed to create HTTP client: ", "Failed to fetch models: ", "HTTP error! status: <code> <reason>",
//     "Failed to read response body: "
// Both send "HTTP-Referer" (the gateway's site) and "X-Title: Duzive", never follow a redirect, and
// give up after the listing's time-outs (30 s and 60 s). Texts ending ": " are followed by the cause;
// a status without a phrase reads "<unknown status code>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace handlers::openrouter_storage {

core::Result<std::uint64_t> fetch_openrouter_models_count(const std::string& api_key);
core::Result<std::string> fetch_openrouter_models(const std::string& api_key,
                                                  const std::optional<std::string>& output_modalities);

}  // namespace handlers::openrouter_storage
