// Where the older direct OpenRouter chat sends its request and how much of a reply it keeps: the
// scheme and host of OpenRouter's API and the cap on a buffered reply body. Both are settings (an
// environment variable, core/settings.h) read afresh by each call of from_environment(), so a test
// or an installation can point the chat elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace handlers::openai {

inline constexpr std::string_view kOpenRouterChatUrlVariable = "DOZEZAVIV_OPENROUTER_CHAT_URL";
inline constexpr std::string_view kOpenRouterChatMaxBodyVariable = "DOZEZAVIV_OPENROUTER_CHAT_MAX_BODY_BYTES";

struct OpenRouterChatSettings {
    // Scheme and host of OpenRouter's API, without a trailing "/"; the request path goes behind it.
    std::string base_url{"https://openrouter.ai"};
    // A reply body larger than this is not kept: the chat waits without a time-out, so the size is
    // what stops a server from filling memory.
    std::size_t max_body_bytes = std::size_t{32} << 20;

    static OpenRouterChatSettings from_environment();
};

}  // namespace handlers::openai
