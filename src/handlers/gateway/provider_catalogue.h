// The built-in catalogue of text (chat) providers the gateway talks to with the user's own keys:
// nine rows in a fixed order, each with its id, label, wire kind, default base address (a
// setting, gateway_settings.h), keys page, key hint and note. The reserved id "duzive" stands for
// the managed cloud: it is no catalogue row and never has a key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "handlers/gateway/gateway_settings.h"

namespace handlers::gateway {

// How requests to a provider are authenticated, addressed and translated.
enum class ProviderKind { openai, anthropic, gemini };

// "openai", "anthropic", "gemini".
std::string_view kind_name(ProviderKind kind);

inline constexpr std::string_view kManagedProviderId = "duzive";

struct Provider {
    std::string id;
    std::string label;
    std::string base_url;  // the default, without a trailing "/"
    std::string keys_url;
    std::string key_hint;
    std::string notes;
    ProviderKind kind = ProviderKind::openai;
    bool needs_base_url = false;
};

// The nine rows, in catalogue order, with the base addresses of `settings`.
std::vector<Provider> provider_catalogue(const GatewaySettings& settings);
std::vector<Provider> provider_catalogue();  // with GatewaySettings::from_environment()

// The row whose id equals `id` exactly; none for any other text, "duzive" and image ids included.
std::optional<Provider> find_provider(std::string_view id, const GatewaySettings& settings);
std::optional<Provider> find_provider(std::string_view id);
bool is_catalogue_id(std::string_view id);

// The base address requests to `provider` use: the stored one trimmed when it is not empty, else
// the row's default; every trailing "/" removed. Nothing else is checked.
std::string effective_base_url(const Provider& provider, const std::optional<std::string>& stored);

// {"id", "label", "kind", "base_url", "keys_url", "key_hint", "needs_base_url", "notes"}.
core::Json provider_summary(const Provider& provider);

// White space (ASCII blanks, tabs and line ends) removed from both ends.
std::string trim_white(std::string_view text);

}  // namespace handlers::gateway
