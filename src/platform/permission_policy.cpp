// The permission rules of the shell's pages (see permission_policy.h).
#include "platform/permission_policy.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/bridge_admission.h"

namespace platform {

bool grants_permission(PermissionKind kind, bool confined, std::string_view page_uri) {
    if (kind == PermissionKind::Other || !confined) return false;
    const std::optional<Origin> origin = parse_origin(page_uri);
    return origin && *origin == own_origin();
}

bool is_own_page_address(std::string_view url) {
    // A scheme is letters, digits, '+', '-' or '.' before the first colon, with no path, query or
    // fragment before it.
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return true;
    if (url.find_first_of("/?#") < colon) return true;
    return !std::ranges::all_of(url.substr(0, colon), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace platform
