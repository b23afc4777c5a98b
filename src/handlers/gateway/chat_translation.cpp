// The request translations to the three wire kinds. Every object is built key by key in the
// order the providers' documentation shows, and a copied object keeps the order of its source.
#include "handlers/gateway/chat_translation.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <string>

#include "handlers/gateway/chat_format.h"

namespace handlers::gateway {
namespace {

// Builds a provider's request body from an OpenAI-shaped chat request, without changing the
// request. One dispatcher picks the builder by wire kind. The OpenAI route edits a copy, while the
// other two walk the messages once, front to back, and assemble a new body. In that walk tool
// answers wait in a pending list that must be flushed before the next user or assistant message
// and once more at the end, while system messages are passed over and gathered separately.
// Malformed input leads to defaults or left-out entries, not to an error.
constexpr std::size_t kDefaultAnthropicMaxTokens = 4096;
// The size in the type goes with the list: a seventh key does not compile until it is raised, and
// removing one without lowering it leaves an empty key that to_openai would also try to erase.
constexpr std::array<std::string_view, 6> kOpenRouterOnlyKeys = {"transforms", "route", "provider",
                                                                 "plugins",    "reasoning", "usage"};

// The member when present, else `fallback` (a key given as null is present).
core::Json member_or(const core::Json& value, std::string_view key, core::Json fallback) {
    // Returns a copy, so callers may move or alter the result without touching the request. A
    // value that is not an object takes the fallback too.
    if (value.is_object() && value.contains(key)) return value.at(std::string(key));
    return fallback;
}

// Tells a real text, even an empty one, from a missing or non-text member; string_or_empty gives
// "" for all of these.
bool has_string(const core::Json& value, std::string_view key) { return json_member(value, key).is_string(); }

std::string string_or_empty(const core::Json& value, std::string_view key) {
    const core::Json& found = json_member(value, key);
    return found.is_string() ? found.get<std::string>() : std::string();
}

const core::Json& messages_of(const core::Json& request) {
    // Static because the function returns a reference: the empty list has to outlive the call.
    // Otherwise the result points into `request`, which must stay alive while it is used.
    static const core::Json kEmpty = core::Json::array();
    const core::Json& messages = json_member(request, "messages");
    return messages.is_array() ? messages : kEmpty;
}

// Gives a pointer so that absent arguments (nullptr) stay distinct from arguments given as null (a
// pointer to a null value). The pointer is into `call` and lasts only as long as it does.
const core::Json* arguments_of(const core::Json& call) {
    const core::Json& function = json_member(call, "function");
    if (!function.is_object() || !function.contains("arguments")) return nullptr;
    return &function.at("arguments");
}

// The content of every "system" message, in order, leaving out blank ones.
std::vector<std::string> collect_system_texts(const core::Json& messages) {
    std::vector<std::string> texts;
    for (const core::Json& message : messages) {
        if (string_or_empty(message, "role") != "system" || !has_string(message, "role")) continue;
        // Content may be a plain text or an array of parts; content_text brings either down to one
        // string before the blank check.
        std::string text = content_text(json_member(message, "content"));
        if (!is_blank(text)) texts.push_back(std::move(text));
    }
    return texts;
}

std::string joined(const std::vector<std::string>& texts, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes before every text but the first, so "A" and "B" give A, separator, B,
        // a single text stays as it is, and an empty list gives "".
        if (i > 0) out += between;
        out += texts[i];
    }
    return out;
}

// A non-negative integer "max_tokens", as given.
std::optional<core::Json> max_tokens_of(const core::Json& request) {
    const core::Json& value = json_member(request, "max_tokens");
    // The conversion serves only as the test; the caller gets the original JSON value, and nullopt
    // lets each provider's builder choose between a default and leaving the limit out.
    if (!core::json_as_u64(value)) return std::nullopt;
    return value;
}

std::optional<double> temperature_of(const core::Json& request) { return core::json_as_f64(json_member(request, "temperature")); }

// An object without its "cache_control" member, other keys in their order.
core::Json without_cache_control(const core::Json& object) {
    core::Json out = core::Json::object();
    for (const auto& [key, value] : object.items()) {
        // Only this object's own members are filtered. Nested objects are copied whole, which is
        // why messages and their content parts each need their own call.
        if (key != "cache_control") out[key] = value;
    }
    return out;
}

// Cleans the parts of a content array and, when each one is text, folds them into a single string.
// Content that is not an array, such as a string or null, comes back unchanged.
core::Json openai_content(const core::Json& content) {
    if (!content.is_array()) return content;
    core::Json parts = core::Json::array();
    bool all_text = true;
    for (const core::Json& part : content) {
        parts.push_back(part.is_object() ? without_cache_control(part) : part);
        // One part of another type, or without a text "type", keeps the whole array. Texts "a" and
        // "b" become one string, but "a" and an image stay two parts. An empty array has nothing
        // to clear the flag, so it takes the string path as well.
        if (string_or_empty(part, "type") != "text" || !has_string(part, "type")) all_text = false;
    }
    if (all_text) return content_text(parts);
    return parts;
}

core::Json to_openai(std::string_view provider_id, std::string_view model, const core::Json& request, bool stream) {
    core::Json body = request;
    // Setting a key on an array or a text would throw, so a request that is not an object is
    // handed back as it came.
    if (!body.is_object()) return body;
    body["model"] = std::string(model);
    body["stream"] = stream;
    // Leaving here keeps the router-only keys, every "cache_control" and the caller's own
    // "stream_options".
    if (provider_id == "openrouter") return body;
    for (const std::string_view key : kOpenRouterOnlyKeys) body.erase(std::string(key));
    // Replaces whatever "stream_options" the caller sent. Without streaming, the caller's value is
    // left alone.
    if (stream) body["stream_options"] = core::Json{{"include_usage", true}};
    // Looked up only after the erasing and inserting above, because changing the object's members
    // can invalidate an iterator into it.
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return body;
    core::Json rebuilt = core::Json::array();
    for (const core::Json& message : *messages) {
        if (!message.is_object()) {
            // Entries that are not objects are passed on in place, so the list keeps its length
            // and order.
            rebuilt.push_back(message);
            continue;
        }
        core::Json copy = without_cache_control(message);
        // The check matters because operator[] on a missing key would add a null "content" to
        // messages that have none, such as an assistant message with only tool calls.
        if (copy.contains("content")) copy["content"] = openai_content(copy["content"]);
        rebuilt.push_back(std::move(copy));
    }
    *messages = std::move(rebuilt);
    return body;
}

// Anthropic -------------------------------------------------------------------------------------

std::optional<core::Json> anthropic_block_from_part(const core::Json& part) {
    const std::string type = string_or_empty(part, "type");
    if (type == "text") return core::Json{{"type", "text"}, {"text", string_or_empty(part, "text")}};
    if (type != "image_url") return std::nullopt;
    const core::Json& url = json_member(json_member(part, "image_url"), "url");
    if (!url.is_string()) return std::nullopt;
    const std::string& text = url.get_ref<const std::string&>();
    core::Json source = core::Json::object();
    // A data URL carries the image itself, so its media type and payload are sent separately as a
    // base64 source; any other text is passed on as an address for the provider to fetch.
    if (const std::optional<DataUrl> data = parse_data_url(text)) {
        source["type"] = "base64";
        source["media_type"] = data->media_type;
        source["data"] = data->data;
    } else {
        source["type"] = "url";
        source["url"] = text;
    }
    return core::Json{{"type", "image"}, {"source", std::move(source)}};
}

// Always gives an array: one block for a string, the translatable parts of an array, and an empty
// array for null or any other content.
core::Json to_anthropic_blocks(const core::Json& content) {
    core::Json blocks = core::Json::array();
    if (content.is_string()) {
        blocks.push_back(core::Json{{"type", "text"}, {"text", content}});
    } else if (content.is_array()) {
        for (const core::Json& part : content) {
            if (std::optional<core::Json> block = anthropic_block_from_part(part)) blocks.push_back(std::move(*block));
        }
    }
    return blocks;
}

// Closes a run of tool answers. An assistant message with two calls, then tool answers A and B,
// then a user message, becomes: assistant, one user message holding A and B, then the user's own
// message. With nothing pending, no empty message is added.
void flush_tool_results(core::Json& messages, core::Json& pending) {
    if (pending.empty()) return;
    messages.push_back(core::Json{{"role", "user"}, {"content", std::move(pending)}});
    // The list's contents have just been moved into the message, so it is set to an empty array
    // again for the next run of answers.
    pending = core::Json::array();
}

// Serves both Anthropic and Gemini, whose declarations differ here only in the name of the schema
// member, given by `schema_key`. A tool without a function object or a name is dropped.
std::optional<core::Json> anthropic_tool_from_openai(const core::Json& tool, std::string_view schema_key) {
    const core::Json& function = json_member(tool, "function");
    if (!function.is_object() || !function.contains("name")) return std::nullopt;
    core::Json out = core::Json::object();
    out["name"] = function.at("name");
    out["description"] = member_or(function, "description", "");
    // A function declared without parameters still gets a schema, that of an object with no
    // properties.
    out[std::string(schema_key)] =
        member_or(function, "parameters", core::Json{{"type", "object"}, {"properties", core::Json::object()}});
    return out;
}

core::Json translated_tools(const core::Json& request, std::string_view schema_key) {
    core::Json tools = core::Json::array();
    const core::Json& given = json_member(request, "tools");
    if (!given.is_array()) return tools;
    for (const core::Json& tool : given) {
        if (std::optional<core::Json> out = anthropic_tool_from_openai(tool, schema_key)) tools.push_back(std::move(*out));
    }
    return tools;
}

core::Json anthropic_assistant_blocks(const core::Json& message) {
    core::Json blocks = core::Json::array();
    // The temporary array lives for the whole loop, so the blocks can be moved out of it instead
    // of copied.
    for (core::Json& block : to_anthropic_blocks(json_member(message, "content"))) {
        // Blank text is dropped because assistant messages that only call tools often have empty
        // content. Image blocks have another type and pass.
        if (string_or_empty(block, "type") == "text" && is_blank(string_or_empty(block, "text"))) continue;
        blocks.push_back(std::move(block));
    }
    const core::Json& calls = json_member(message, "tool_calls");
    if (!calls.is_array()) return blocks;
    for (const core::Json& call : calls) {
        // Tool calls follow the message's text and images, in their given order. A missing id or
        // name becomes "", so each entry of "tool_calls" yields one block.
        core::Json block = core::Json::object();
        block["type"] = "tool_use";
        block["id"] = member_or(call, "id", "");
        block["name"] = member_or(json_member(call, "function"), "name", "");
        block["input"] = tool_arguments_object(arguments_of(call));
        blocks.push_back(std::move(block));
    }
    return blocks;
}

core::Json to_anthropic(std::string_view model, const core::Json& request, bool stream) {
    core::Json messages = core::Json::array();
    core::Json pending_tool_results = core::Json::array();
    const core::Json& given = messages_of(request);
    for (const core::Json& message : given) {
        // Messages whose role is missing or not text are skipped, and roles that match no branch
        // below have no effect. Neither flushes, so a system message between two tool answers does
        // not split them.
        if (!has_string(message, "role")) continue;
        const std::string role = string_or_empty(message, "role");
        if (role == "tool") {
            core::Json result = core::Json::object();
            result["type"] = "tool_result";
            // Must equal the "id" of the earlier tool_use block, which is how Anthropic pairs an
            // answer with its call; both are copied unchanged from the request.
            result["tool_use_id"] = member_or(message, "tool_call_id", "");
            result["content"] = content_text(json_member(message, "content"));
            pending_tool_results.push_back(std::move(result));
        } else if (role == "user") {
            flush_tool_results(messages, pending_tool_results);
            messages.push_back(core::Json{{"role", "user"}, {"content", to_anthropic_blocks(json_member(message, "content"))}});
        } else if (role == "assistant") {
            flush_tool_results(messages, pending_tool_results);
            core::Json blocks = anthropic_assistant_blocks(message);
            // With only blank content and no calls there are no blocks, and the message is left
            // out. The flush above has already happened, so earlier tool answers keep their place.
            if (!blocks.empty()) messages.push_back(core::Json{{"role", "assistant"}, {"content", std::move(blocks)}});
        }
    }
    // A conversation often ends with tool answers, and no later message would then flush them.
    // Without this call they would be lost.
    flush_tool_results(messages, pending_tool_results);

    core::Json body = core::Json::object();
    body["model"] = std::string(model);
    body["messages"] = std::move(messages);
    body["stream"] = stream;
    // Anthropic requires this member, hence the default. A given 0 is a non-negative integer and
    // is kept, while -5 or a text gives 4096.
    body["max_tokens"] = max_tokens_of(request).value_or(core::Json(kDefaultAnthropicMaxTokens));
    const std::vector<std::string> system = collect_system_texts(given);
    if (!system.empty()) body["system"] = joined(system, "\n\n");
    if (const std::optional<double> temperature = temperature_of(request)) body["temperature"] = *temperature;
    core::Json tools = translated_tools(request, "input_schema");
    if (!tools.empty()) body["tools"] = std::move(tools);
    return body;
}

// Gemini ----------------------------------------------------------------------------------------

std::optional<core::Json> gemini_part_from_part(const core::Json& part) {
    const std::string type = string_or_empty(part, "type");
    if (type == "text") return core::Json{{"text", string_or_empty(part, "text")}};
    if (type != "image_url") return std::nullopt;
    const core::Json& url = json_member(json_member(part, "image_url"), "url");
    if (!url.is_string()) return std::nullopt;
    const std::optional<DataUrl> data = parse_data_url(url.get_ref<const std::string&>());
    // Only images held in a data URL become parts here; one given by an ordinary web address is
    // left out.
    if (!data) return std::nullopt;
    return core::Json{{"inline_data", {{"mime_type", data->media_type}, {"data", data->data}}}};
}

core::Json to_gemini_parts(const core::Json& content) {
    core::Json parts = core::Json::array();
    if (content.is_string()) {
        parts.push_back(core::Json{{"text", content}});
    } else if (content.is_array()) {
        for (const core::Json& part : content) {
            if (std::optional<core::Json> out = gemini_part_from_part(part)) parts.push_back(std::move(*out));
        }
    }
    return parts;
}

void flush_function_responses(core::Json& contents, core::Json& pending) {
    if (pending.empty()) return;
    contents.push_back(core::Json{{"role", "user"}, {"parts", std::move(pending)}});
    pending = core::Json::array();
}

// A tool's answer as the object Gemini expects: the JSON object its text holds, else {"result": text}.
core::Json function_response(const core::Json& content) {
    const std::string text = content_text(content);
    core::Result<core::Json> parsed = core::parse_json(text);
    // The text {"temp": 21} is sent as that object. The texts [1, 2] and 21 parse but are not
    // objects, so they are wrapped with their original text, just like text that does not parse.
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return core::Json{{"result", text}};
}

core::Json to_gemini(const core::Json& request) {
    core::Json contents = core::Json::array();
    core::Json pending_function_responses = core::Json::array();
    // Gemini's function responses name the function, while the tool messages carry only a call id.
    // This map links the two and is filled as assistant messages are passed, so a call has to come
    // before its answer.
    std::map<std::string, std::string, std::less<>> call_name_map;
    const core::Json& given = messages_of(request);
    for (const core::Json& message : given) {
        if (!has_string(message, "role")) continue;
        const std::string role = string_or_empty(message, "role");
        if (role == "tool") {
            core::Json name = member_or(message, "tool_call_id", "");
            if (name.is_string()) {
                const auto known = call_name_map.find(name.get_ref<const std::string&>());
                // With call "c1" to "get_time" seen earlier, the answer to "c1" is named
                // "get_time". An id that was never seen stays as the name itself.
                if (known != call_name_map.end()) name = known->second;
            }
            core::Json response = function_response(json_member(message, "content"));
            pending_function_responses.push_back(
                core::Json{{"functionResponse", {{"name", std::move(name)}, {"response", std::move(response)}}}});
        } else if (role == "user") {
            flush_function_responses(contents, pending_function_responses);
            contents.push_back(core::Json{{"role", "user"}, {"parts", to_gemini_parts(json_member(message, "content"))}});
        } else if (role == "assistant") {
            flush_function_responses(contents, pending_function_responses);
            core::Json parts = core::Json::array();
            for (core::Json& part : to_gemini_parts(json_member(message, "content"))) {
                // Image parts have no "text" member, so only blank text is dropped.
                if (has_string(part, "text") && is_blank(string_or_empty(part, "text"))) continue;
                parts.push_back(std::move(part));
            }
            const core::Json& calls = json_member(message, "tool_calls");
            if (calls.is_array()) {
                for (const core::Json& call : calls) {
                    const std::string name = string_or_empty(json_member(call, "function"), "name");
                    // If an id appears again, the later call's name replaces the earlier one for
                    // the answers that follow.
                    if (has_string(call, "id")) call_name_map[string_or_empty(call, "id")] = name;
                    parts.push_back(core::Json{
                        {"functionCall", {{"name", name}, {"args", tool_arguments_object(arguments_of(call))}}}});
                }
            }
            // Gemini's name for the assistant role is "model". A message left without parts is not
            // sent.
            if (!parts.empty()) contents.push_back(core::Json{{"role", "model"}, {"parts", std::move(parts)}});
        }
    }
    flush_function_responses(contents, pending_function_responses);

    core::Json body = core::Json::object();
    body["contents"] = std::move(contents);
    const std::vector<std::string> system = collect_system_texts(given);
    if (!system.empty()) {
        // "parts" has to be a list even for one text, so the array is spelled out rather than left
        // to the brace rules of the JSON library.
        body["systemInstruction"] = core::Json{{"parts", core::Json::array({core::Json{{"text", joined(system, "\n\n")}}})}};
    }
    core::Json config = core::Json::object();
    // There is no default limit here: when none is usable, the member is left out.
    if (std::optional<core::Json> max_tokens = max_tokens_of(request)) config["maxOutputTokens"] = std::move(*max_tokens);
    if (const std::optional<double> temperature = temperature_of(request)) config["temperature"] = *temperature;
    if (!config.empty()) body["generationConfig"] = std::move(config);
    core::Json declarations = translated_tools(request, "parameters");
    // All functions go into the one entry of "tools", not one entry each.
    if (!declarations.empty()) body["tools"] = core::Json::array({core::Json{{"functionDeclarations", std::move(declarations)}}});
    return body;
}

}  // namespace

core::Json translate_chat_request(ProviderKind kind, std::string_view provider_id, std::string_view model,
                                  const core::Json& request, bool stream) {
    switch (kind) {
        case ProviderKind::openai: return to_openai(provider_id, model, request, stream);
        case ProviderKind::anthropic: return to_anthropic(model, request, stream);
        case ProviderKind::gemini: return to_gemini(request);
    }
    // Reached only by a value that none of the cases names. With no default label, the compiler
    // can warn when a new kind is added but not handled above.
    return to_openai(provider_id, model, request, stream);
}

}  // namespace handlers::gateway
