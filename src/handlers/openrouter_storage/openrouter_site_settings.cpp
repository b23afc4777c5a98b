// Reading the OpenRouter listing's and key window's settings from the environment.
#include "handlers/openrouter_storage/openrouter_site_settings.h"

#include "core/settings.h"
#include "handlers/gateway/gateway_settings.h"
#include "handlers/openai/openrouter_chat_settings.h"

namespace handlers::openrouter_storage {

OpenRouterSiteSettings OpenRouterSiteSettings::from_environment() {
    OpenRouterSiteSettings out;
    out.api_url = openai::OpenRouterChatSettings::from_environment().base_url;
    out.referer_url = gateway::GatewaySettings::from_environment().referer_url;
    out.keys_page_url = core::settings::address(kKeysPageUrlVariable, out.keys_page_url);
    return out;
}

}  // namespace handlers::openrouter_storage
