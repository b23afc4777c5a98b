// Fetching and reading a provider's model list.
#include "handlers/gateway/model_list.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "core/text.h"
#include "handlers/gateway/provider_http.h"
#include "net/http_types.h"

namespace handlers::gateway {
namespace {

std::optional<std::uint64_t> unsigned_member(const core::Json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

std::optional<std::string> string_member(const core::Json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> listed_vision(const core::Json& entry, ProviderKind kind) {
    const std::optional<bool> fallback =
        kind == ProviderKind::anthropic ? std::optional<bool>(true) : std::optional<bool>();
    if (!entry.contains("architecture") || !entry.at("architecture").is_object()) return fallback;
    const core::Json& architecture = entry.at("architecture");
    if (architecture.contains("input_modalities") && architecture.at("input_modalities").is_array()) {
        for (const core::Json& input : architecture.at("input_modalities")) {
            if (input.is_string() && input.get<std::string>() == "image") return true;
        }
        return false;
    }
    if (architecture.contains("modality") && architecture.at("modality").is_string()) {
        return architecture.at("modality").get<std::string>().find("image") != std::string::npos;
    }
    return fallback;
}

bool is_excluded(std::string_view id) {
    const std::string lower = core::ascii_lower(id);
    for (std::string_view word : kExcludedModelWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

core::Json model_json(const ProviderModel& model) {
    core::Json out = core::Json::object();
    out["id"] = model.id;
    out["name"] = model.name;
    if (model.context_length) out["context_length"] = *model.context_length;
    if (model.vision) out["vision"] = *model.vision;
    return out;
}

std::optional<ProviderModel> parse_gemini_model(const core::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    std::optional<std::string> name = string_member(entry, "name");
    if (!name) return std::nullopt;
    ProviderModel model;
    constexpr std::string_view kPrefix = "models/";
    model.id = name->starts_with(kPrefix) ? name->substr(kPrefix.size()) : *name;
    model.name = string_member(entry, "displayName").value_or(model.id);
    model.context_length = unsigned_member(entry, "inputTokenLimit");
    model.vision = true;
    return model;
}

std::optional<ProviderModel> parse_listed_model(const core::Json& entry, ProviderKind kind) {
    if (!entry.is_object()) return std::nullopt;
    std::optional<std::string> id = string_member(entry, "id");
    if (!id) return std::nullopt;
    ProviderModel model;
    model.id = std::move(*id);
    if (auto display = string_member(entry, "display_name")) {
        model.name = std::move(*display);
    } else {
        model.name = string_member(entry, "name").value_or(model.id);
    }
    model.context_length = entry.contains("context_length") ? unsigned_member(entry, "context_length")
                                                            : unsigned_member(entry, "context_window");
    model.vision = listed_vision(entry, kind);
    return model;
}

core::Result<std::vector<ProviderModel>> list_provider_models(ProviderKind kind, std::string_view base_url,
                                                              std::string_view key,
                                                              const GatewaySettings& settings) {
    net::Request request;
    request.method = net::Method::get;
    request.url = models_url(kind, base_url, key);
    request.headers = auth_headers(kind, key, settings);
    request.timeouts = gateway_timeouts(true, settings);
    core::Result<ProviderReply> reply = exchange(request, key, settings);
    if (!reply) return core::fail(std::move(reply.error()));
    if (!reply->success()) return core::fail(map_provider_error(reply->status, reply->body, key));
    if (!reply->body_readable) {
        return core::fail("Unreadable model list: the list is larger than " +
                          std::to_string(settings.model_list_max_bytes) + " bytes");
    }
    core::Result<core::Json> parsed = core::parse_json(reply->body);
    if (!parsed) return core::fail("Unreadable model list: " + core::cut_secret(parsed.error(), key));

    std::vector<ProviderModel> models;
    const char* member = kind == ProviderKind::gemini ? "models" : "data";
    if (parsed->is_object()) {
        const auto entries = parsed->find(member);
        if (entries != parsed->end() && entries->is_array()) {
            std::unordered_set<std::string> seen;
            for (const core::Json& entry : *entries) {
                std::optional<ProviderModel> model =
                    kind == ProviderKind::gemini ? parse_gemini_model(entry) : parse_listed_model(entry, kind);
                if (!model || !seen.insert(model->id).second) continue;
                if (is_excluded(model->id)) continue;
                models.push_back(std::move(*model));
            }
        }
    }
    if (models.empty()) return core::fail("The provider returned no chat models.");
    return models;
}

}  // namespace handlers::gateway
