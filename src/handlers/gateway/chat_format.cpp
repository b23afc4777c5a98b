// Chat chunks and the readers of chat contents, data URLs and tool-call arguments.
#include "handlers/gateway/chat_format.h"

#include <nlohmann/json.hpp>

namespace handlers::gateway {

core::Json make_chat_chunk(std::string_view model, const core::Json& delta, std::optional<std::string_view> finish_reason,
                           const core::Json* usage) {
    core::Json choice = core::Json::object();
    choice["index"] = 0;
    choice["delta"] = delta;
    choice["finish_reason"] = finish_reason ? core::Json(std::string(*finish_reason)) : core::Json(nullptr);
    core::Json chunk = core::Json::object();
    chunk["id"] = "gateway";
    chunk["object"] = "chat.completion.chunk";
    chunk["model"] = std::string(model);
    chunk["choices"] = core::Json::array({std::move(choice)});
    if (usage != nullptr) chunk["usage"] = *usage;
    return chunk;
}

std::string content_text(const core::Json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return {};
    std::string text;
    bool first = true;
    for (const core::Json& part : content) {
        if (!part.is_object()) continue;
        const auto found = part.find("text");
        if (found == part.end()) continue;
        const std::string* piece = found->get_ptr<const std::string*>();
        if (piece == nullptr) continue;
        if (!first) text += '\n';
        text += *piece;
        first = false;
    }
    return text;
}

std::optional<DataUrl> parse_data_url(std::string_view url) {
    constexpr std::string_view kPrefix = "data:";
    if (!url.starts_with(kPrefix)) return std::nullopt;
    const std::string_view rest = url.substr(kPrefix.size());
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = rest.substr(0, comma);
    return DataUrl{std::string(header.substr(0, header.find(';'))), std::string(rest.substr(comma + 1))};
}

core::Json tool_arguments_object(const core::Json* arguments) {
    if (arguments == nullptr) return core::Json::object();
    if (arguments->is_object()) return *arguments;
    if (!arguments->is_string()) return core::Json::object();
    core::Result<core::Json> parsed = core::parse_json(arguments->get_ref<const std::string&>());
    if (!parsed || !parsed->is_object()) return core::Json::object();
    return std::move(*parsed);
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

const core::Json& json_member(const core::Json& value, std::string_view key) {
    static const core::Json null_value = nullptr;
    if (!value.is_object()) return null_value;
    const auto found = value.find(key);
    return found == value.end() ? null_value : *found;
}

bool has_json_member(const core::Json& value, std::string_view key) {
    return value.is_object() && value.find(key) != value.end();
}

}  // namespace handlers::gateway
