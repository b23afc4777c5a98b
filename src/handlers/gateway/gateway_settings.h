// Where the gateway's text providers live and how long a request to them may take: the default
// base address of each catalogue row, the keys page of the self-hosted row, the site address sent
// as "HTTP-Referer", the time-outs and the caps on the reply bodies the gateway buffers. Every one
// is a setting (an environment variable, core/settings.h) read afresh by each call of
// from_environment(), so a test or an installation can point the providers elsewhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace handlers::gateway {

inline constexpr std::string_view kOpenAiUrlVariable = "DOZEZAVIV_GATEWAY_OPENAI_URL";
inline constexpr std::string_view kAnthropicUrlVariable = "DOZEZAVIV_GATEWAY_ANTHROPIC_URL";
inline constexpr std::string_view kGoogleUrlVariable = "DOZEZAVIV_GATEWAY_GOOGLE_URL";
inline constexpr std::string_view kOpenRouterUrlVariable = "DOZEZAVIV_GATEWAY_OPENROUTER_URL";
inline constexpr std::string_view kGroqUrlVariable = "DOZEZAVIV_GATEWAY_GROQ_URL";
inline constexpr std::string_view kTogetherUrlVariable = "DOZEZAVIV_GATEWAY_TOGETHER_URL";
inline constexpr std::string_view kXaiUrlVariable = "DOZEZAVIV_GATEWAY_XAI_URL";
inline constexpr std::string_view kCerebrasUrlVariable = "DOZEZAVIV_GATEWAY_CEREBRAS_URL";
inline constexpr std::string_view kCustomUrlVariable = "DOZEZAVIV_GATEWAY_CUSTOM_URL";
inline constexpr std::string_view kCustomKeysUrlVariable = "DOZEZAVIV_GATEWAY_CUSTOM_KEYS_URL";
inline constexpr std::string_view kGoogleLiveUrlVariable = "DOZEZAVIV_GATEWAY_GOOGLE_LIVE_URL";
inline constexpr std::string_view kRefererUrlVariable = "DOZEZAVIV_GATEWAY_REFERER_URL";
inline constexpr std::string_view kConnectTimeoutVariable = "DOZEZAVIV_GATEWAY_CONNECT_TIMEOUT_MS";
inline constexpr std::string_view kTotalTimeoutVariable = "DOZEZAVIV_GATEWAY_TOTAL_TIMEOUT_MS";
inline constexpr std::string_view kErrorBodyMaxVariable = "DOZEZAVIV_GATEWAY_ERROR_BODY_MAX_BYTES";
inline constexpr std::string_view kModelListMaxVariable = "DOZEZAVIV_GATEWAY_MODEL_LIST_MAX_BYTES";

struct GatewaySettings {
    // Default base addresses of the catalogue rows, without a trailing "/".
    std::string openai_url{"https://api.openai.com/v1"};
    std::string anthropic_url{"https://api.anthropic.com/v1"};
    std::string google_url{"https://generativelanguage.googleapis.com/v1beta"};
    std::string openrouter_url{"https://openrouter.ai/api/v1"};
    std::string groq_url{"https://api.groq.com/openai/v1"};
    std::string together_url{"https://api.together.xyz/v1"};
    std::string xai_url{"https://api.x.ai/v1"};
    std::string cerebras_url{"https://api.cerebras.ai/v1"};
    std::string custom_url{"http://127.0.0.1:2099/v1"};
    // The Gemini API host that hands out short-lived live-session tokens ("/v1alpha/auth_tokens").
    std::string google_live_url{"https://generativelanguage.googleapis.com"};
    // The page that explains how to run a self-hosted, OpenAI-compatible gateway.
    std::string custom_keys_url{"https://duzive.app/help/self-hosted-gateway"};
    // The application's site, sent as "HTTP-Referer" to OpenAI-compatible providers.
    std::string referer_url{"https://duzive.app"};
    std::chrono::milliseconds connect_timeout{10000};
    // The whole exchange, for the requests that ask for a total limit (model lists, live tokens).
    std::chrono::milliseconds total_timeout{20000};
    // A failed reply's body is read up to this size; a longer one counts as unreadable.
    std::size_t error_body_max_bytes = std::size_t{1} << 20;
    // A model list larger than this is refused as unreadable.
    std::size_t model_list_max_bytes = std::size_t{32} << 20;

    static GatewaySettings from_environment();
};

}  // namespace handlers::gateway
