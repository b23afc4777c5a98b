// Leonardo image generation with the user's own web account. The user signs in to Leonardo's web
// application in the window "leonardo-login"; a script added to every page of that window waits
// for the session page, reads the session and hands it to `log_leo_data`, which keeps it encrypted
// and closes the window. Generations are then started and polled through Leonardo's GraphQL
// endpoint with the session's access token.
//
// open_leonardo_ai: focuses the window "leonardo-login" when it exists, else opens it (title
//   "Leonardo AI Login", 800 x 600, on <web app>/auth/login, the sign-in script on every page).
//   Answers null; a shell failure is the shell's text.
// log_leo_data (data): stores the session text encrypted as user/resources/model/leo.json (the
//   encrypted store's ".enc" file) and closes the sign-in window. Answers null; fails only with
//   "Failed to get app data directory". Folder, file and window failures go to standard output
//   ("Error creating directories: ", "Error writing file: ", "Error closing window: ").
// create_leonardo_generation (accessToken, prompt, negativePrompt): the new generation's id.
//   Errors: the client's text (transport, a reply that is not JSON, a token that cannot be a
//   header value), "Failed to get generation ID".
// check_generation_status (accessToken, generationId): {"status", "generated_images"} of the
//   generation, {"status": "PENDING", "generated_images": []} when the service lists none.
//   Errors: the client's text.
//
// Only pages on the web application's origin in "leonardo-login" may call over the bridge, and
// only `log_leo_data` (leonardo_bridge_role).
//
// Settings (environment): DOZEZAVIV_LEONARDO_URL, the web application's address (default
// "https://app.leonardo.ai"); DOZEZAVIV_LEONARDO_GRAPHQL_URL, the GraphQL endpoint (default
// "https://api.leonardo.ai/v1/graphql").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/label_patterns.h"
#include "platform/shell.h"

namespace handlers::leonardo {

inline constexpr std::string_view kLeonardoWindowLabel = "leonardo-login";
inline constexpr std::string_view kLeonardoDataFile = "user/resources/model/leo.json";

struct LeonardoSettings {
    std::string app_url = "https://app.leonardo.ai";
    std::string graphql_url = "https://api.leonardo.ai/v1/graphql";
    // GraphQL answers are read into memory; a longer one is refused as it arrives.
    std::size_t max_body_bytes = std::size_t{4} * 1024 * 1024;

    static LeonardoSettings from_environment();
};

// The script of every page of the sign-in window, for the web application at `app_url`.
std::string signin_script(std::string_view app_url);

// The bridge role of the sign-in window: pages on the web application's origin (as the settings
// give it now) may invoke `log_leo_data` there, and nothing else.
platform::OutsideRole leonardo_bridge_role();

// The request bodies, members in the service's order.
core::Json creation_body(const std::string& prompt, const std::string& negative_prompt);
core::Json status_body(const std::string& generation_id);

core::Result<std::string> create_generation(const LeonardoSettings& settings, const std::string& access_token,
                                            const std::string& prompt, const std::string& negative_prompt);
core::Result<core::Json> generation_status(const LeonardoSettings& settings, const std::string& access_token,
                                           const std::string& generation_id);

// The commands.
core::Result<void> open_leonardo_ai(platform::AppHandle app);
core::Result<void> log_leo_data(platform::AppHandle app, const std::string& data);
core::Result<std::string> create_leonardo_generation(const std::string& access_token, const std::string& prompt,
                                                     const std::string& negative_prompt);
core::Result<core::Json> check_generation_status(const std::string& access_token, const std::string& generation_id);

}  // namespace handlers::leonardo
