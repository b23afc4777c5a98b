// System notifications reach a fake org.freedesktop.Notifications service on a private session
// bus, with the application identifier and without icon or actions; without a service the
// notification interface's error comes back.
#include "platform/notifications.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fake_notification_service.h"
#include "kit/xvfb.h"

namespace {

TEST(Notifications, ReachTheServiceWithIdentifierTitleAndBody) {
    testkit::SessionBus bus;
    testkit::FakeNotificationService service;
    ASSERT_TRUE(platform::post_notification({"app.duzive.Product", "Exam starts", "Physics, room 4"}));
    ASSERT_TRUE(platform::post_notification({"app.duzive.Product", "No body", ""}));
    const auto received = service.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].app_name, "app.duzive.Product");
    EXPECT_EQ(received[0].summary, "Exam starts");
    EXPECT_EQ(received[0].body, "Physics, room 4");
    EXPECT_EQ(received[0].app_icon, "");
    EXPECT_TRUE(received[0].actions.empty());
    EXPECT_EQ(received[0].hints.at("desktop-entry"), "'app.duzive.Product'");
    EXPECT_EQ(received[1].body, "");
}

TEST(Notifications, EscapeTheBodyOnlyForAServiceThatReadsMarkup) {
    const std::string body = "<a href=\"https://x.test\">Open</a> <img src=\"x.png\"/> & more";
    struct Case {
        std::vector<std::string> capabilities;
        std::string received;
    };
    const Case cases[] = {
        {{"body", "body-markup"},
         "&lt;a href=&quot;https://x.test&quot;&gt;Open&lt;/a&gt; &lt;img src=&quot;x.png&quot;/&gt; &amp; more"},
        {{"body"}, body},
    };
    for (const Case& c : cases) {
        testkit::SessionBus bus;
        testkit::FakeNotificationService service(c.capabilities);
        ASSERT_TRUE(platform::post_notification({"app.duzive.Product", "<b>Title</b>", body}));
        const auto received = service.wait_for(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].body, c.received) << c.capabilities.size();
        EXPECT_EQ(received[0].summary, "<b>Title</b>");
    }
}

TEST(Notifications, ReportTheInterfacesErrorWhenNoServiceRuns) {
    testkit::SessionBus bus;
    const core::Result<void> posted = platform::post_notification({"app.duzive.Product", "Title", "Body"});
    ASSERT_FALSE(posted);
    EXPECT_NE(posted.error().find("org.freedesktop.Notifications"), std::string::npos) << posted.error();
}

TEST(Notifications, RefuseTextThatIsNotUtf8) {
    EXPECT_EQ(platform::post_notification({"app.duzive.Product", "bad \xff", ""}).error(),
              "Notification text is not valid UTF-8");
}

}  // namespace
