// Which windows our pages may talk to the native side from: the main windows, the office editors,
// the loading window, the taskbar and the sign-in windows; outside pages only in sign-in windows.
#include "main/shell_config.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowRoles, OurPagesTalkFromTheMainOfficeLoadingTaskbarAndSigninWindowsOnly) {
    const platform::WindowRoles roles = app::window_roles();
    for (const char* label : {"main", "main_2", "office-xlsx", "office-docx", "office-deck-2", "splashscreen",
                              "taskbar", "velnor-signin", "velnor-signin-2"}) {
        EXPECT_TRUE(roles.own_pages.matches(label)) << label;
    }
    for (const char* label : {"", "officexlsx", "office", "mainx", "image-service", "splash"}) {
        EXPECT_FALSE(roles.own_pages.matches(label)) << label;
    }
    EXPECT_FALSE(roles.signin.matches("office-xlsx"));
    EXPECT_TRUE(roles.signin.matches("velnor-signin"));
}

}  // namespace
