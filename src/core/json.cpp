// The JSON readers and the integer rules declared in json.h.
#include "core/json.h"
#include "core/json_depth.h"

#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {
namespace {

// Thrown from the parser callback to stop at the first repeated key; never leaves this file.
struct DuplicateField {
    std::string key;
};

// Thrown from the parser callback when a container opens deeper than kMaxJsonDepth. Copying and
// writing a value recurse once per level, so a document nested 100,000 deep would overflow the
// stack long after the (iterative) parser accepted it.
struct TooDeep {};
static_assert(kMaxJsonDepth == 512, "kJsonTextTooDeepError names the depth limit");

// The callback's depth is the number of containers already open around the one that starts.
void check_depth(int depth, Json::parse_event_t event) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && depth >= kMaxJsonDepth) throw TooDeep{};
}

// The message may quote input bytes that are not UTF-8; error texts end up inside JSON replies,
// which cannot carry those, so such bytes become '?'.
std::string printable(std::string text) {
    try {
        (void)Json(text).dump();
    } catch (const nlohmann::json::type_error&) {
        for (char& c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
        }
    }
    return text;
}

// What nlohmann says it expected, by what it was parsing: "syntax error while parsing <context> -".
// A value expects nothing or, after a whole document, the end of input.
std::string_view expected_in(std::string_view message) {
    static constexpr std::pair<std::string_view, std::string_view> kExpected[] = {
        {"while parsing value - ", "; expected end of input"},
        {"while parsing object key - ", "; expected string literal"},
        {"while parsing object separator - ", "; expected ':'"},
        {"while parsing object - ", "; expected '}'"},
        {"while parsing array - ", "; expected ']'"},
    };
    for (const auto& [context, expected] : kExpected) {
        if (message.find(context) != std::string_view::npos) return expected;
    }
    return {};
}

// The texts parsed are often secrets (a sign-in answer, a key file), so a message never quotes
// them: nlohmann's "; last read: '<bytes>'" and "parsing '<number>'" are dropped. What followed a
// quote is kept only when it is what the parsing context expects, as the quote may imitate it.
std::string without_quoted_input(std::string_view text) {
    if (const size_t quote = text.find("; last read: '"); quote != std::string_view::npos) {
        std::string out(text.substr(0, quote));
        const std::string_view expected = expected_in(out);
        if (!expected.empty() && text.ends_with("'" + std::string(expected))) out += expected;
        return out;
    }
    if (const size_t quote = text.find(" parsing '"); quote != std::string_view::npos) {
        return std::string(text.substr(0, quote));  // "number overflow parsing '1e400'"
    }
    return std::string(text);
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1, column 5: ";
// keep the position and the reason, drop the internal tag and any quoted input.
std::string short_parse_message(const nlohmann::json::exception& e) {
    std::string_view text = e.what();
    if (const size_t tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
        text.remove_prefix(tag_end + 2);
    }
    if (text.starts_with("parse error at ")) {
        text.remove_prefix(std::string_view("parse error ").size());
        return printable("Invalid JSON " + without_quoted_input(text));
    }
    text.remove_prefix(text.starts_with("parse error: ") ? std::string_view("parse error: ").size() : 0);
    return printable("Invalid JSON: " + without_quoted_input(text));
}

Result<Json> parse_with(std::string_view text, const Json::parser_callback_t& callback) {
    try {
        return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const DuplicateField& dup) {
        return fail("duplicate field `" + dup.key + "`");
    } catch (const TooDeep&) {
        return fail(std::string(kJsonTextTooDeepError));
    } catch (const nlohmann::json::exception& e) {
        return fail(short_parse_message(e));
    }
}

// Whether no container in the text opens deeper than kMaxJsonDepth, counting brackets outside
// strings. Up to the first syntax error this is exactly what the parser opens, and it stops there.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    // Most texts are shallow: a scan for their depth is far cheaper than a callback per value.
    if (nesting_within_limit(text)) return parse_with(text, nullptr);
    return parse_with(text, [](int depth, Json::parse_event_t event, Json& /*parsed*/) {
        check_depth(depth, event);
        return true;
    });
}

Result<Json> parse_json_strict(std::string_view text) {
    // One set of seen keys per object still open, innermost last.
    std::vector<std::unordered_set<std::string>> open_objects;
    auto callback = [&open_objects](int depth, Json::parse_event_t event, Json& parsed) {
        check_depth(depth, event);
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                std::string key = parsed.get<std::string>();
                if (!open_objects.back().insert(key).second) throw DuplicateField{std::move(key)};
                break;
            }
            default:
                break;
        }
        return true;
    };
    return parse_with(text, callback);
}

std::optional<int64_t> json_as_i64(const Json& value) {
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (!std::in_range<int64_t>(u)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return std::nullopt;
}

std::optional<uint64_t> json_as_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t i = value.get<int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<double> json_as_f64(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::string json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "bytes";
        case Json::value_t::discarded: return "discarded";
    }
    return "unknown";
}

}  // namespace core
