// What a followed redirect may carry: the rules as pure functions of the two addresses, the
// status and the request's headers, so that the security decision is tested as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"

namespace net {

struct Origin {
    std::string scheme;  // lower case
    std::string host;    // lower case
    int port = 0;        // the scheme's default when the address names none

    bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https address; none for anything else or an unreadable one.
std::optional<Origin> origin_of(std::string_view url);

// The path of an absolute http or https address as the parser gives it: dot segments removed,
// percent-encoding kept ("/" for an address without a path); none where origin_of answers none.
std::optional<std::string> path_of(std::string_view url);

// `location` (absolute, or relative to `base`) as an absolute address; none when it cannot be read.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location);

// True for a header that carries a credential: Authorization, Proxy-Authorization, Cookie, any name
// that holds "auth", "key", "token", "secret", "session", "password", "cookie", "credential" or
// "signature" (x-api-key, X-Auth-Token, ...), and every name in `extra`; letter case is ignored.
bool is_credential_header(std::string_view name, const std::vector<std::string>& extra);

struct RedirectStep {
    Method method;
    bool keeps_body;
    Headers headers;
};

// The method, body and headers of the hop that follows a `status` redirect from `from` to `to`:
// 303 turns any method but HEAD into GET, and 301 and 302 turn POST into GET, dropping the body
// and its Content-Type and Content-Length; 307 and 308 keep both. A hop to another origin drops
// every credential header.
RedirectStep redirect_step(int status, Method method, const Headers& headers, std::string_view from,
                           std::string_view to, const std::vector<std::string>& extra_credentials);

// True for the statuses a client follows: 301, 302, 303, 307, 308.
bool is_followed_redirect(int status);

}  // namespace net
