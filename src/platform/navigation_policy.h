// Where a window that shows our pages may go. Our windows stay on our own origin: a click on an
// outside http(s) link opens the user's browser instead, and every other destination is refused.
// A pure function of its inputs, so the rules are tested as a table without a display.
#pragma once

#include <string_view>

namespace platform {

enum class NavigationVerdict {
    Allow,        // load it in the window
    OpenOutside,  // hand it to the user's browser; the window stays where it is
    Refuse,       // nothing happens
};

// `uri` is where the page wants to go; `new_window` is true for target="_blank" and window.open;
// `user_gesture` is true when the user clicked (a page cannot open browsers on its own).
NavigationVerdict judge_navigation(std::string_view uri, bool new_window, bool user_gesture);

}  // namespace platform
