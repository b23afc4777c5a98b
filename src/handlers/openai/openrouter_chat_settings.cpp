// Reading the direct OpenRouter chat's settings from the environment.
#include "handlers/openai/openrouter_chat_settings.h"

#include "core/settings.h"

namespace handlers::openai {

OpenRouterChatSettings OpenRouterChatSettings::from_environment() {
    namespace settings = core::settings;
    OpenRouterChatSettings out;
    out.base_url = settings::address(kOpenRouterChatUrlVariable, out.base_url);
    out.max_body_bytes = static_cast<std::size_t>(
        settings::whole_number(kOpenRouterChatMaxBodyVariable, out.max_body_bytes, 1, std::size_t{1} << 30));
    return out;
}

}  // namespace handlers::openai
