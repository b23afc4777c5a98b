// Which windows our pages may talk to the native side from: the main windows, the office editors,
// the loading window, the taskbar and the sign-in windows; outside pages only in sign-in windows.
#include "main/shell_config.h"
#include "platform/bridge_admission.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowRoles, OurPagesTalkFromTheMainOfficeLoadingTaskbarAndSigninWindowsOnly) {
    const platform::WindowRoles roles = app::window_roles();
    for (const char* label : {"main", "main_2", "office-xlsx", "office-docx", "office-deck-2", "splashscreen",
                              "taskbar", "velnor-signin", "velnor-signin-2"}) {
        EXPECT_TRUE(roles.own_pages.matches(label)) << label;
    }
    for (const char* label : {"", "officexlsx", "office", "mainx", "image-service", "splash", "bing-images",
                              "leonardo-login"}) {
        EXPECT_FALSE(roles.own_pages.matches(label)) << label;
    }
    EXPECT_FALSE(roles.signin.matches("office-xlsx"));
    EXPECT_TRUE(roles.signin.matches("velnor-signin"));
}

// The OpenRouter key window shows OpenRouter's own page: nothing posted there reaches a command,
// neither from that page nor from a page of ours loaded into the window with the launch key.
TEST(WindowRoles, TheOpenRouterKeyWindowGetsNoCommandBridge) {
    const std::string key(64, 'a');
    const platform::AdmissionPolicy policy = platform::make_admission_policy(
        key, {"https://openrouter.ai", "https://signin.duzive.app"}, app::window_roles());
    const std::string invoke = R"({"kind":"invoke","cmd":"get_openrouter_key","args":{},"key":")" + key + R"("})";
    const std::string emit = R"({"kind":"emit","event":"sso-auth-success","payload":null})";
    for (const std::string& text : {invoke, emit}) {
        const core::Result<platform::BridgeMessage> message = platform::parse_bridge_message(text);
        ASSERT_TRUE(message) << message.error();
        for (const char* page : {"https://openrouter.ai/settings/keys", "dozezaviv://localhost/index.html"}) {
            EXPECT_FALSE(platform::admit(*message, page, "openrouter-settings", policy).accepted) << page << text;
        }
    }
    // The same invoke from our page in the main window is admitted, so the refusal is the window's.
    const core::Result<platform::BridgeMessage> message = platform::parse_bridge_message(invoke);
    EXPECT_TRUE(platform::admit(*message, "dozezaviv://localhost/index.html", "main", policy).accepted);
}

// Bing's window is the user's own browsing: it gets no role at all. Leonardo's sign-in window has
// one outside role, for its site and the one command that hands the session over.
TEST(WindowRoles, OnlyTheLeonardoSigninWindowHasAnOutsideRole) {
    const platform::WindowRoles roles = app::window_roles();
    EXPECT_FALSE(roles.signin.matches("bing-images"));
    ASSERT_EQ(roles.outside.size(), 1U);
    EXPECT_TRUE(roles.outside[0].windows.matches("leonardo-login"));
    EXPECT_FALSE(roles.outside[0].windows.matches("bing-images"));
    EXPECT_EQ(roles.outside[0].origin, "https://app.leonardo.ai");
    EXPECT_EQ(roles.outside[0].commands, std::vector<std::string>{"log_leo_data"});
}

}  // namespace
