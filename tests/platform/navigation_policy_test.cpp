// Where a window that shows our pages may go: one table of destinations.
#include "platform/navigation_policy.h"

#include <gtest/gtest.h>

namespace {

using platform::NavigationVerdict;

TEST(NavigationPolicy, OurOriginStaysInTheWindowOutsideLinksGoToTheBrowser) {
    constexpr auto Allow = NavigationVerdict::Allow;
    constexpr auto Outside = NavigationVerdict::OpenOutside;
    constexpr auto Refuse = NavigationVerdict::Refuse;
    const struct {
        const char* uri;
        bool new_window;
        bool user_gesture;
        NavigationVerdict verdict;
    } cases[] = {
        // Our own pages, however they are reached.
        {"dozezaviv://localhost/index.html", false, false, Allow},
        {"dozezaviv://localhost/loading?x#y", false, true, Allow},
        {"DOZEZAVIV://LOCALHOST/", false, false, Allow},
        {"about:blank", false, false, Allow},
        {"about:srcdoc", false, false, Allow},
        // ... but no new windows, not even of ours.
        {"dozezaviv://localhost/index.html", true, true, Refuse},
        {"about:blank", true, true, Refuse},
        // Look-alikes of our origin are outside it.
        {"dozezaviv://localhost.evil/index.html", false, true, Refuse},
        {"dozezaviv://evil/", false, true, Refuse},
        // Clicked http(s) links, in the window or a new one, go to the browser.
        {"https://duzive.app/help", false, true, Outside},
        {"http://example.invalid:8080/a?b=c", true, true, Outside},
        {"HTTPS://Example.invalid/", false, true, Outside},
        // Not clicked: a page cannot send the user anywhere, nor open browsers by itself.
        {"https://duzive.app/help", false, false, Refuse},
        {"https://duzive.app/help", true, false, Refuse},
        // Other schemes never leave the app, clicked or not.
        {"file:///etc/passwd", false, true, Refuse},
        {"javascript:alert(1)", false, true, Refuse},
        {"data:text/html,<b>x</b>", false, true, Refuse},
        {"mailto:someone@example.invalid", false, true, Refuse},
        {"ftp://example.invalid/", false, true, Refuse},
        {"https://user:pass@example.invalid/", false, true, Refuse},  // no origin: user info
        {"https:///nohost", false, true, Refuse},
        {"", false, true, Refuse},
        {"index.html", false, true, Refuse},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::judge_navigation(c.uri, c.new_window, c.user_gesture), c.verdict)
            << c.uri << " new_window=" << c.new_window << " gesture=" << c.user_gesture;
    }
}

}  // namespace
