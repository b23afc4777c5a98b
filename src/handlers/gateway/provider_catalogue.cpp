// The provider catalogue: fixed rows whose default addresses come from the settings.
#include "handlers/gateway/provider_catalogue.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace handlers::gateway {

std::string_view kind_name(ProviderKind kind) {
    switch (kind) {
        case ProviderKind::openai: return "openai";
        case ProviderKind::anthropic: return "anthropic";
        case ProviderKind::gemini: return "gemini";
    }
    return "openai";
}

std::vector<Provider> provider_catalogue(const GatewaySettings& s) {
    using enum ProviderKind;
    return {
        {"openai", "OpenAI", s.openai_url, "https://platform.openai.com/api-keys", "sk-",
         "ChatGPT's models. Good all-rounders for writing, explaining and code.", openai, false},
        {"anthropic", "Anthropic", s.anthropic_url, "https://console.anthropic.com/settings/keys", "sk-ant-",
         "Claude models. Strong at long documents and careful explanations.", anthropic, false},
        {"google", "Google Gemini", s.google_url, "https://aistudio.google.com/apikey", "AI",
         "Gemini models. Handy free allowance, and good with images and PDFs.", gemini, false},
        {"openrouter", "OpenRouter (your own key)", s.openrouter_url, "https://openrouter.ai/keys", "sk-or-",
         "The same wide catalogue Duzive uses, on your own account.", openai, false},
        {"groq", "Groq", s.groq_url, "https://console.groq.com/keys", "gsk_",
         "Very fast answers on open models. Generous free allowance.", openai, false},
        {"together", "Together AI", s.together_url, "https://api.together.xyz/settings/api-keys", "",
         "Many open models in one place.", openai, false},
        {"xai", "xAI", s.xai_url, "https://console.x.ai/", "xai-", "Grok models.", openai, false},
        {"cerebras", "Cerebras", s.cerebras_url, "https://cloud.cerebras.ai/", "csk-",
         "Extremely fast answers on open models.", openai, false},
        {"custom", "Custom / self-hosted gateway", s.custom_url, s.custom_keys_url, "",
         "Any other service that speaks the same language as ChatGPT's API \u2014 including a gateway you run "
         "yourself, such as llm-gateway.",
         openai, true},
    };
}

std::vector<Provider> provider_catalogue() { return provider_catalogue(GatewaySettings::from_environment()); }

std::optional<Provider> find_provider(std::string_view id, const GatewaySettings& settings) {
    for (Provider& provider : provider_catalogue(settings)) {
        if (provider.id == id) return std::move(provider);
    }
    return std::nullopt;
}

std::optional<Provider> find_provider(std::string_view id) {
    return find_provider(id, GatewaySettings::from_environment());
}

bool is_catalogue_id(std::string_view id) { return find_provider(id, GatewaySettings{}).has_value(); }

std::string trim_white(std::string_view text) { return std::string(core::trim_white_space(text)); }

std::string effective_base_url(const Provider& provider, const std::optional<std::string>& stored) {
    std::string url = stored ? trim_white(*stored) : std::string();
    if (url.empty()) url = provider.base_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

core::Json provider_summary(const Provider& provider) {
    core::Json out = core::Json::object();
    out["id"] = provider.id;
    out["label"] = provider.label;
    out["kind"] = kind_name(provider.kind);
    out["base_url"] = provider.base_url;
    out["keys_url"] = provider.keys_url;
    out["key_hint"] = provider.key_hint;
    out["needs_base_url"] = provider.needs_base_url;
    out["notes"] = provider.notes;
    return out;
}

}  // namespace handlers::gateway
