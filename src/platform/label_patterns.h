// Window labels by pattern: "main" is that label only, "main_*" every label that begins with
// "main_". The application tells the shell which windows play which part (our pages, sign-in,
// menu bar) this way, so that the shell never has to know the application's labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LabelPatterns {
    std::vector<std::string> patterns;

    // An empty pattern list matches nothing.
    bool matches(std::string_view label) const;
};

// An outside site that may invoke a few commands, only in its own windows and only while the page
// shown there is on its origin (a site's sign-in window handing its session to the native side).
struct OutsideRole {
    LabelPatterns windows;
    std::string origin;  // "https://app.example.com"; one that does not parse admits nobody
    std::vector<std::string> commands;
};

// Which windows may talk to the native side: our pages only in `own_pages`, admitted outside pages
// only in `signin` (and only the sign-in calls), an outside role's origin only in its windows (and
// only its commands). Empty lists admit nobody.
struct WindowRoles {
    LabelPatterns own_pages;
    LabelPatterns signin;
    std::vector<OutsideRole> outside{};
};

}  // namespace platform
