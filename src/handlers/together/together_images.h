// Image generation with Together AI on the user's own key.
//
// save_together_api_key (key): keeps the key, unchanged (blanks and all, empty allowed), encrypted
//   in the data directory's secure store under "together_api_key.txt"; answers null. Errors:
//   "Failed to get app directory", "Failed to create app directory: <cause>",
//   "Failed to save API key: <cause>".
// get_together_api_key: the key, or "" when none is kept. A plain together_api_key.txt of an
//   earlier installation is read as the key once, kept encrypted, and deleted. Errors:
//   "Failed to get app directory", "Failed to read API key: <cause>".
// generate_together_image (prompt, apiKey, model, width, height, steps, seed, n, responseFormat
//   optional): POSTs {"model", "prompt", "width", "height", "steps", "n", "response_format" (null
//   when absent), "seed" (a random 32-bit value for a negative one)} to <endpoint>/v1/images/generations
//   with "Authorization: Bearer <apiKey>", and stores the first image's base64 through
//   store_generated_image as "together_ai_<slug>-<uuid>.png"; answers "user/images/<name>". Errors:
//   "The API key cannot be sent: it holds a control character", "Failed to send request: <cause>",
//   "Failed to get error response: <cause>",
//   "API request failed with status <code> <phrase>: <body>",
//   "Failed to parse response as JSON: <cause>",
//   "Failed to get base64 image data. Available paths: Some([\"<name>\", ...])" (or "None"), then
//   those of store_generated_image.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/data_folder.h"
#include "platform/shell.h"

namespace handlers::together {

struct TogetherSettings {
    std::string api_base = "https://api.together.xyz";          // DOZEZAVIV_TOGETHER_API_URL
    std::chrono::milliseconds reply_timeout{std::chrono::minutes(10)};  // DOZEZAVIV_TOGETHER_TIMEOUT_MS
    std::size_t max_reply_bytes = std::size_t{128} << 20;      // DOZEZAVIV_TOGETHER_MAX_REPLY_BYTES

    static TogetherSettings from_environment();
};

core::Result<void> save_together_api_key(platform::AppHandle app, const std::string& key);
core::Result<std::string> get_together_api_key(platform::AppHandle app);

core::Result<std::string> generate_together_image(platform::AppHandle app, const std::string& prompt,
                                                  const std::string& api_key, const std::string& model,
                                                  std::uint32_t width, std::uint32_t height, std::uint32_t steps,
                                                  std::int32_t seed, std::uint32_t n,
                                                  const std::optional<std::string>& response_format);

// The request body, members in the order the service is sent them; `seed` as it goes out.
core::Json together_request_body(const std::string& prompt, const std::string& model, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t steps, std::int32_t seed, std::uint32_t n,
                                 const std::optional<std::string>& response_format);

}  // namespace handlers::together
