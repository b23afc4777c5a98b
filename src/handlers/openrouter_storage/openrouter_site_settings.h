// Where the OpenRouter model listing and the key management window go, and how long a listing may
// take. The API host is the one the direct OpenRouter chat uses (DOZEZAVIV_OPENROUTER_CHAT_URL) and
// the "HTTP-Referer" site is the gateway's (DOZEZAVIV_GATEWAY_REFERER_URL), so one setting moves each
// everywhere; the key page has a setting of its own. Read afresh by each call of from_environment().
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace handlers::openrouter_storage {

inline constexpr std::string_view kKeysPageUrlVariable = "DOZEZAVIV_OPENROUTER_KEYS_PAGE_URL";

struct OpenRouterSiteSettings {
    // Scheme and host of OpenRouter's API, without a trailing "/".
    std::string api_url{"https://openrouter.ai"};
    // The page the "openrouter-settings" window shows.
    std::string keys_page_url{"https://openrouter.ai/settings/keys"};
    // Sent as "HTTP-Referer".
    std::string referer_url{"https://duzive.app"};
    std::chrono::milliseconds count_timeout{30'000};
    std::chrono::milliseconds list_timeout{60'000};
    // A listing body larger than this is refused as it arrives.
    std::size_t max_body_bytes = std::size_t{64} << 20;

    static OpenRouterSiteSettings from_environment();
};

}  // namespace handlers::openrouter_storage
