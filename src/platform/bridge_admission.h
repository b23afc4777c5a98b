// Which messages from a page the native side accepts. Our pages post JSON texts through the script
// message handler; each carries the per-launch key that only our pages are given. A message is
// accepted when it comes from our own origin with the key, in a window whose label admits our
// pages, when it is one of the two sign-in calls from an admitted outside origin in a sign-in
// window, or when an outside role's site invokes one of its commands in its own window (see
// WindowRoles). Everything here is pure, so the rules are tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/result.h"
#include "platform/label_patterns.h"

namespace platform {

// One message a page posted.
struct BridgeMessage {
    enum class Kind { Invoke, Emit, Log, Painted };

    Kind kind = Kind::Emit;
    std::optional<std::string> key;  // outside pages have none
    // Invoke: the command, its arguments object and the page's callback id (none: no reply wanted).
    std::string cmd;
    core::Json args = core::Json::object();
    std::optional<uint64_t> callback;
    // Emit: the event and its payload as JSON text ("null" when none was given).
    std::string event;
    std::string payload_json = "null";
    // Log
    core::log::Level level = core::log::Level::Info;
    std::string message;
};

// Reads a posted text: {"kind": "invoke", "cmd", "args", "callback", "key"},
// {"kind": "emit", "event", "payload", "key"}, {"kind": "log", "level", "message", "key"} or
// {"kind": "painted", "key"} (the shell's own script: the page's first frame is drawn). A log
// level is a number from 1 (trace) to 5 (error) or a level's name in any case. The text is read
// strictly: an object that gives a key twice, anywhere in it, is refused ("duplicate field `k`"),
// since a command's records must not be read from an ambiguous text. Errors are short texts for
// the log and never repeat the key.
core::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// scheme + host + port, lower-cased, with the scheme's default port filled in (http 80, https 443;
// 0 for schemes without one).
struct Origin {
    std::string scheme;
    std::string host;
    uint16_t port = 0;
    bool operator==(const Origin&) const = default;
};

// The origin of an absolute URI ("https://Signin.duzive.app:443/x" -> https, signin.duzive.app, 443).
// Nothing for a URI without "scheme://host", with user info, or with a bad port.
std::optional<Origin> parse_origin(std::string_view uri);
std::string to_string(const Origin& origin);  // "https://signin.duzive.app:443"

// Our pages' origin: dozezaviv://localhost.
Origin own_origin();

// The outside origins admitted by default: the maker's sign-in portal, web site and web front-end,
// and this machine's loopback pages. DOZEZAVIV_ADMITTED_ORIGINS (comma-separated origins) replaces
// the list when it is set.
inline constexpr std::string_view kAdmittedOriginsVariable = "DOZEZAVIV_ADMITTED_ORIGINS";
std::vector<std::string> default_admitted_origins();

struct AdmissionPolicy {
    std::string launch_key;              // hex text our pages are given
    std::vector<Origin> outside_origins;  // admitted outside origins
    WindowRoles roles;
};

// Builds a policy; origins that do not parse are skipped (and named in `skipped`).
AdmissionPolicy make_admission_policy(std::string launch_key, const std::vector<std::string>& outside_origins,
                                      WindowRoles roles, std::vector<std::string>* skipped = nullptr);

struct Admission {
    bool accepted = false;
    std::string_view reason;  // why it was refused; empty when accepted
};

// The decision for `message`, posted by the page now at `page_uri` in the window `label`.
Admission admit(const BridgeMessage& message, std::string_view page_uri, std::string_view label,
                const AdmissionPolicy& policy);

// Compares two keys in time that depends only on their lengths.
bool keys_match(std::string_view expected, std::string_view given);

}  // namespace platform
