// The navigation rules of windows that show our pages (see navigation_policy.h).
#include "platform/navigation_policy.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "platform/bridge_admission.h"

namespace platform {
namespace {

std::string lower_scheme(std::string_view uri) {
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(uri.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}  // namespace

NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool user_gesture) {
    const std::optional<Origin> origin = parse_origin(uri);
    if (origin && *origin == own_origin()) {
        // The shell makes no windows on a page's request.
        return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
    }
    // Empty frames of our own page.
    if (!new_window && (uri == "about:blank" || uri == "about:srcdoc")) return NavigationVerdict::Allow;
    const std::string scheme = lower_scheme(uri);
    if ((scheme == "http" || scheme == "https") && origin && user_gesture) return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Refuse;
}

}  // namespace platform
