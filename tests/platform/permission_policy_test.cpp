// What a page may use beyond itself: one table of requests, and the page addresses that are ours.
#include "platform/permission_policy.h"

#include <gtest/gtest.h>

namespace {

using platform::PermissionKind;

TEST(PermissionPolicy, OnlyOurPagesInConfinedWindowsGetTheCameraMicrophoneAndDeviceList) {
    constexpr auto Media = PermissionKind::UserMedia;
    constexpr auto Devices = PermissionKind::DeviceInfo;
    constexpr auto Other = PermissionKind::Other;
    const struct {
        PermissionKind kind;
        bool confined;
        const char* page_uri;
        bool granted;
    } cases[] = {
        // Our pages in a window made for them: calls work.
        {Media, true, "dozezaviv://localhost/index.html", true},
        {Devices, true, "dozezaviv://localhost/index.html#/call", true},
        {Media, true, "DOZEZAVIV://LOCALHOST/", true},
        // Nothing else, not even to our pages (location, notifications, pointer lock, ...).
        {Other, true, "dozezaviv://localhost/index.html", false},
        // Outside pages get nothing, in any window: a loopback page, a sign-in portal.
        {Media, false, "http://127.0.0.1:8080/", false},
        {Devices, false, "http://127.0.0.1:8080/", false},
        {Media, false, "https://signin.duzive.app/", false},
        {Other, false, "https://signin.duzive.app/", false},
        // A window made for an outside page that shows ours still is not confined to ours.
        {Media, false, "dozezaviv://localhost/index.html", false},
        // A confined window between pages, or on a look-alike origin (never reached: it is refused).
        {Media, true, "", false},
        {Media, true, "about:blank", false},
        {Media, true, "dozezaviv://localhost.evil/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::grants_permission(c.kind, c.confined, c.page_uri), c.granted)
            << c.page_uri << " kind " << static_cast<int>(c.kind) << " confined " << c.confined;
    }
}

TEST(PermissionPolicy, PathsAreOurPagesAddressesWithASchemeAreNot) {
    const struct {
        const char* url;
        bool ours;
    } cases[] = {
        {"index.html", true},
        {"/loading", true},
        {"index.html?next=https://x", true},
        {"/a:b", true},
        {"", true},
        {"http://127.0.0.1:3000/", false},
        {"https://signin.duzive.app/", false},
        {"about:blank", false},
        {"dozezaviv://localhost/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_own_page_address(c.url), c.ours) << c.url;
}

}  // namespace
