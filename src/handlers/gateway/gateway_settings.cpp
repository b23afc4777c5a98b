// Reading the gateway's settings from the environment.
#include "handlers/gateway/gateway_settings.h"

#include <nlohmann/json.hpp>

#include "core/settings.h"

namespace handlers::gateway {

// Fills one settings object by passing the default of each member, with the name of its
// environment variable, to a typed reader and storing what comes back. A member added to the
// struct needs its own line here, or it keeps its default whatever the environment holds.
GatewaySettings GatewaySettings::from_environment() {
    namespace settings = core::settings;
    // Starts with the struct's defaults, so the calls below can take their fallback from `out` and
    // the defaults stay written in one place.
    GatewaySettings out;
    out.openai_url = settings::address(kOpenAiUrlVariable, out.openai_url);
    out.anthropic_url = settings::address(kAnthropicUrlVariable, out.anthropic_url);
    out.google_url = settings::address(kGoogleUrlVariable, out.google_url);
    out.openrouter_url = settings::address(kOpenRouterUrlVariable, out.openrouter_url);
    out.groq_url = settings::address(kGroqUrlVariable, out.groq_url);
    out.together_url = settings::address(kTogetherUrlVariable, out.together_url);
    out.xai_url = settings::address(kXaiUrlVariable, out.xai_url);
    out.cerebras_url = settings::address(kCerebrasUrlVariable, out.cerebras_url);
    out.custom_url = settings::address(kCustomUrlVariable, out.custom_url);
    out.google_live_url = settings::address(kGoogleLiveUrlVariable, out.google_live_url);
    out.custom_keys_url = settings::address(kCustomKeysUrlVariable, out.custom_keys_url);
    out.referer_url = settings::address(kRefererUrlVariable, out.referer_url);
    out.connect_timeout = settings::duration(kConnectTimeoutVariable, out.connect_timeout);
    out.total_timeout = settings::duration(kTotalTimeoutVariable, out.total_timeout);
    // The bounds run from 1 to 2^30 (1073741824) bytes; the default, 1048576, lies inside them.
    out.error_body_max_bytes = static_cast<std::size_t>(
        settings::whole_number(kErrorBodyMaxVariable, out.error_body_max_bytes, 1, std::size_t{1} << 30));
    out.model_list_max_bytes = static_cast<std::size_t>(
        settings::whole_number(kModelListMaxVariable, out.model_list_max_bytes, 1, std::size_t{1} << 30));
    return out;
}

}  // namespace handlers::gateway
