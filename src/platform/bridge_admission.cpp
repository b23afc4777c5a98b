// Reading bridge messages and deciding which ones are accepted (see bridge_admission.h).
#include "platform/bridge_admission.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/asset_protocol.h"

namespace platform {
namespace {

// Works byte by byte; the lambda takes unsigned char because std::tolower is undefined for
// negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<core::log::Level> level_from_json(const core::Json& value) {
    using core::log::Level;
    if (value.is_number_integer()) {
        const std::optional<int64_t> number = core::json_as_i64(value);
        if (!number || *number < 1 || *number > 5) return std::nullopt;
        constexpr std::array<Level, 5> kByNumber{Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};
        // The range check above keeps the index within 0 to 4: 3 picks index 2, Info.
        return kByNumber[static_cast<size_t>(*number - 1)];
    }
    if (!value.is_string()) return std::nullopt;
    const std::string name = lower(value.get<std::string>());
    if (name == "trace") return Level::Trace;
    if (name == "debug") return Level::Debug;
    if (name == "info") return Level::Info;
    if (name == "warn" || name == "warning") return Level::Warn;
    if (name == "error") return Level::Error;
    return std::nullopt;
}

// A missing member and one of another type both give null, so callers report them alike. The
// pointer leads into `object` and is good only while that lives unchanged.
const std::string* string_member(const core::Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    // 0 stands for "no known port"; to_string then leaves the port out, as it does for
    // kAssetOrigin.
    return 0;
}

// The two calls an admitted outside page may make.
bool is_signin_call(const BridgeMessage& message) {
    if (message.kind == BridgeMessage::Kind::Emit) return message.event == "sso-auth-success";
    if (message.kind == BridgeMessage::Kind::Invoke) return message.cmd == "handle_sso_auth";
    // Painted and Log messages end here, so a page judged by this test can send neither.
    return false;
}

}  // namespace

// Reads the shape of a message and fills only the fields of its kind; the others keep their
// defaults. Whether the sender may send it is left to admit. Apart from a repeated key, failures
// are fixed texts that quote nothing from the message.
core::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    const core::Result<core::Json> parsed = core::parse_json_strict(text);
    if (!parsed) {
        // The repeated key is ours to name; the rest of the reader's text could quote the message.
        if (parsed.error().starts_with("duplicate field `")) return core::fail(parsed.error());
        return core::fail("not valid JSON");
    }
    const core::Json& json = *parsed;
    if (!json.is_object()) return core::fail("not a JSON object");

    BridgeMessage message;
    // A null key counts as absent and leaves message.key unset, which admit refuses for our own
    // pages.
    if (const auto it = json.find("key"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return core::fail("the key is not a string");
        message.key = it->get<std::string>();
    }
    const std::string* kind = string_member(json, "kind");
    if (kind == nullptr) return core::fail("no kind");

    if (*kind == "invoke") {
        message.kind = BridgeMessage::Kind::Invoke;
        const std::string* cmd = string_member(json, "cmd");
        if (cmd == nullptr || cmd->empty()) return core::fail("invoke without a command name");
        message.cmd = *cmd;
        if (const auto it = json.find("args"); it != json.end() && !it->is_null()) {
            if (!it->is_object()) return core::fail("invoke arguments are not an object");
            message.args = *it;
        }
        if (const auto it = json.find("callback"); it != json.end() && !it->is_null()) {
            const std::optional<uint64_t> callback = core::json_as_u64(*it);
            if (!callback) return core::fail("invoke callback is not an unsigned integer");
            message.callback = *callback;
        }
        return message;
    }
    if (*kind == "emit") {
        message.kind = BridgeMessage::Kind::Emit;
        const std::string* event = string_member(json, "event");
        if (event == nullptr || event->empty()) return core::fail("emit without an event name");
        message.event = *event;
        if (const auto it = json.find("payload"); it != json.end()) {
            // A null payload is kept as the text "null", unlike null args, which count as absent.
            // The replace handler swaps invalid UTF-8 for a replacement character, where the
            // default one would throw.
            message.payload_json = it->dump(-1, ' ', false, core::Json::error_handler_t::replace);
        }
        return message;
    }
    if (*kind == "painted") {
        message.kind = BridgeMessage::Kind::Painted;
        return message;
    }
    if (*kind == "log") {
        message.kind = BridgeMessage::Kind::Log;
        const auto level = json.find("level");
        if (level == json.end()) return core::fail("log without a level");
        const std::optional<core::log::Level> parsed_level = level_from_json(*level);
        if (!parsed_level) return core::fail("log with an unknown level");
        message.level = *parsed_level;
        const std::string* text_member = string_member(json, "message");
        // An empty text is accepted here, unlike an empty command or event name.
        if (text_member == nullptr) return core::fail("log without a message");
        message.message = *text_member;
        return message;
    }
    return core::fail("unknown kind");
}

std::optional<Origin> parse_origin(std::string_view uri) {
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string scheme = lower(uri.substr(0, colon));
    // scheme[0] exists because a colon at position 0 was refused above.
    const bool scheme_ok = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0 &&
                           std::ranges::all_of(scheme, [](unsigned char c) {
                               return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
                           });
    // A text that ends early just compares unequal. Once "//" is found, colon + 3 is at most the
    // size, so the next substr cannot throw.
    if (!scheme_ok || uri.substr(colon + 1, 2) != "//") return std::nullopt;

    const std::string_view rest = uri.substr(colon + 3);
    const std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port_text;
    // An IPv6 host holds colons itself, so its port is looked for only after the "]": "[::1]:80"
    // splits into "[::1]" and ":80".
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else if (const size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
    }
    if (host.empty()) return std::nullopt;

    Origin origin{scheme, lower(host), default_port(scheme)};
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // The whole text must be digits: "80a" stops before the end, "+80" fails at once, and
        // "70000" parses but does not fit a port.
        if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
        origin.port = static_cast<uint16_t>(value);
    }
    return origin;
}

std::string to_string(const Origin& origin) {
    std::string text = origin.scheme + "://" + origin.host;
    if (origin.port != 0) text += ":" + std::to_string(origin.port);
    return text;
}

Origin own_origin() {
    // Parsed once and dereferenced unchecked, so kAssetOrigin must stay an address that
    // parse_origin accepts.
    static const Origin origin = *parse_origin(kAssetOrigin);
    return origin;
}

// The variable, when set, replaces the built-in list instead of adding to it; set but empty, it
// admits no outside origin. Items are not checked here, as make_admission_policy parses them.
std::vector<std::string> default_admitted_origins() {
    if (const char* value = std::getenv(std::string(kAdmittedOriginsVariable).c_str())) {
        std::vector<std::string> origins;
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = std::min(rest.find(','), rest.size());
            std::string_view item = rest.substr(0, comma);
            while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())) != 0) item.remove_prefix(1);
            while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())) != 0) item.remove_suffix(1);
            // Blank items are dropped, so " a ,, b," gives "a" and "b".
            if (!item.empty()) origins.emplace_back(item);
            rest = comma < rest.size() ? rest.substr(comma + 1) : std::string_view{};
        }
        return origins;
    }
    return {
        "https://signin.duzive.app",  // the sign-in portal
        "https://duzive.app",         // the web site
        "https://www.duzive.app",
        "https://app.duzive.app",     // the web front-end
        "http://localhost",           // loopback pages: the default port and the sign-in callback
        "http://localhost:9999",
    };
}

// Origins are parsed once here, so admit can compare them directly. A text that does not parse is
// left out of the policy and, when `skipped` is given, reported there unchanged.
AdmissionPolicy make_admission_policy(std::string launch_key, const std::vector<std::string>& outside_origins,
                                      WindowRoles roles, std::vector<std::string>* skipped) {
    AdmissionPolicy policy{std::move(launch_key), {}, std::move(roles)};
    for (const std::string& text : outside_origins) {
        if (std::optional<Origin> origin = parse_origin(text)) {
            policy.outside_origins.push_back(std::move(*origin));
        } else if (skipped != nullptr) {
            skipped->push_back(text);
        }
    }
    return policy;
}

// Decides in a fixed order: our own pages by key and window, then a window tied to one outside
// site, then the admitted origins, which are held to the sign-in windows and calls. The key is
// looked at only for our own pages.
Admission admit(const BridgeMessage& message, std::string_view page_uri, std::string_view label,
                const AdmissionPolicy& policy) {
    const std::optional<Origin> origin = parse_origin(page_uri);
    if (!origin) return {false, "the page has no origin"};

    if (*origin == own_origin()) {
        // The test for an empty launch key matters because keys_match finds two empty texts equal;
        // without it a message with the key "" would pass.
        if (!message.key || policy.launch_key.empty() || !keys_match(policy.launch_key, *message.key)) {
            return {false, "the key is missing or wrong"};
        }
        if (!policy.roles.own_pages.matches(label)) return {false, "our pages may not talk in this window"};
        return {true, {}};
    }
    for (const OutsideRole& role : policy.roles.outside) {
        // Both window and origin must fit. A role whose origin does not parse gives an empty
        // optional, which never equals the page's origin, so it is passed over. A page in another
        // window than its role's goes on to the general rules below.
        if (!role.windows.matches(label) || parse_origin(role.origin) != origin) continue;
        // The window belongs to this site: nothing but its own commands, whatever else would hold.
        if (message.kind != BridgeMessage::Kind::Invoke || std::ranges::find(role.commands, message.cmd) ==
                                                               role.commands.end()) {
            return {false, "this page may only make its window's calls"};
        }
        return {true, {}};
    }
    if (std::ranges::find(policy.outside_origins, *origin) == policy.outside_origins.end()) {
        return {false, "the origin is not admitted"};
    }
    if (!policy.roles.signin.matches(label)) return {false, "outside pages may talk only in the sign-in windows"};
    if (!is_signin_call(message)) return {false, "outside pages may only make the sign-in calls"};
    return {true, {}};
}

// Texts of different length are unequal at once. For equal lengths the loop gathers the differing
// bits of every byte and has no early exit, so the time does not tell where the first difference
// lies; volatile keeps the compiler from shortening it.
bool keys_match(std::string_view expected, std::string_view given) {
    if (expected.size() != given.size()) return false;
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference = difference | static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

}  // namespace platform
