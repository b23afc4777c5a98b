// The notification commands and sound routines on a headless app with a resource folder: posts
// reach a fake notification service on a private session bus, sounds reach a fake paplay on PATH,
// and the freedesktop theme (a fake one through XDG_DATA_DIRS) stands in for missing files.
#include "handlers/notifications/notifications.h"

#include <csignal>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/fake_notification_service.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/xvfb.h"
#include "main/headless_app.h"

namespace {

using Args = std::vector<std::string>;

class NotificationCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_recording_program(temp_ / "bin" / "paplay", records_);
        path_.emplace("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
        data_dirs_.emplace("XDG_DATA_DIRS", (temp_ / "share").string());
        for (const char* sound : {"complete", "message-new-instant", "phone-incoming-call"}) {
            testkit::write_file(theme(sound), "OggS");
        }
        testkit::write_file(resources_ / "public" / "calling.mp3", "ID3");
        testkit::write_file(resources_ / "sounds" / "notification.mp3", "ID3");
        testkit::write_file(resources_ / "sounds" / "calling.mp3", "ID3");
    }

    app::HeadlessApp& app(bool with_resources = true) {
        if (!app_) {
            app::HeadlessAppOptions options;
            options.data_dir = temp_ / "data";
            if (with_resources) options.resource_dir = resources_;
            app_ = std::make_unique<app::HeadlessApp>(std::move(options));
        }
        return *app_;
    }
    core::Result<core::Json> invoke(const std::string& name, core::Json args = core::Json::object()) {
        return app().invoke(name, std::move(args));
    }
    std::string theme(const std::string& sound) const {
        return (temp_ / "share/sounds/freedesktop/stereo" / (sound + ".oga")).string();
    }
    // Every sound played so far, sorted, after waiting until `count` have arrived.
    std::vector<Args> played(size_t count) {
        std::vector<Args> all;
        for (const auto& call : testkit::wait_for_calls(records_, "paplay", count)) all.push_back(call.args);
        std::ranges::sort(all);
        return all;
    }
    // A sound played now and awaited: the calls before it have been started too.
    std::vector<Args> played_after_barrier(size_t before) {
        app::HeadlessApp& headless = app();
        handlers::notifications::play_resource_sound(headless.app(), "calling.mp3");
        std::vector<Args> all = played(before + 1);
        std::erase(all, Args{(resources_ / "sounds" / "calling.mp3").string()});
        return all;
    }

    testkit::TempDir temp_;
    std::filesystem::path records_ = temp_ / "records";
    std::filesystem::path resources_ = temp_ / "resources";
    std::optional<testkit::ScopedEnv> path_, data_dirs_;
    testkit::SessionBus bus_;
    std::unique_ptr<app::HeadlessApp> app_;
};

TEST_F(NotificationCommandsTest, SendNotificationPostsAndPlaysItsSoundOnlyWhenAsked) {
    testkit::FakeNotificationService service;
    const core::Json no_sound[] = {
        {{"title", "A"}, {"body", "absent"}},
        {{"title", "B"}, {"body", "false"}, {"sound", false}},
        {{"title", "C"}, {"body", ""}, {"sound", nullptr}},
    };
    for (const core::Json& args : no_sound) EXPECT_EQ(invoke("send_notification", args).value(), core::Json(nullptr));
    EXPECT_TRUE(played_after_barrier(0).empty());

    EXPECT_EQ(invoke("send_notification", {{"title", "D"}, {"body", "loud"}, {"sound", true}}).value(),
              core::Json(nullptr));
    const auto received = service.wait_for(4);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2].body, "");
    EXPECT_EQ(received[3].summary, "D");
    EXPECT_EQ(received[3].app_name, "app.duzive.Product");
    EXPECT_EQ(played(2), (std::vector<Args>{{(resources_ / "sounds/calling.mp3").string()},
                                            {(resources_ / "sounds/notification.mp3").string()}}));
}

TEST_F(NotificationCommandsTest, SendNotificationFailsWithoutAServiceAndThenPlaysNothing) {
    const core::Result<core::Json> sent = invoke("send_notification", {{"title", "T"}, {"body", "B"}, {"sound", true}});
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().find("org.freedesktop.Notifications"), std::string::npos) << sent.error();
    EXPECT_TRUE(played_after_barrier(0).empty());
}

TEST_F(NotificationCommandsTest, ResourceSoundsFallBackToTheThemeAndUnknownOnesPlayNothing) {
    testkit::FakeNotificationService service;
    std::filesystem::remove(resources_ / "sounds" / "notification.mp3");
    ASSERT_TRUE(invoke("send_notification", {{"title", "T"}, {"body", "B"}, {"sound", true}}));
    handlers::notifications::play_resource_sound(app().app(), "other.mp3");
    handlers::notifications::play_resource_sound(app().app(), "../public/calling.mp3");
    handlers::notifications::play_resource_sound(app().app(), "");
    EXPECT_EQ(played_after_barrier(1), (std::vector<Args>{{theme("message-new-instant")}}));
}

TEST_F(NotificationCommandsTest, PlayNotificationSoundPlaysTheAlertWhateverTheFileSays) {
    EXPECT_EQ(invoke("play_notification_sound", {{"soundFile", "anything.wav"}}).value(), core::Json(nullptr));
    EXPECT_EQ(played(1), (std::vector<Args>{{(resources_ / "public/calling.mp3").string()}}));

    std::filesystem::remove(resources_ / "public" / "calling.mp3");
    EXPECT_EQ(invoke("play_notification_sound", {{"soundFile", ""}}).value(), core::Json(nullptr));
    const auto all = played(2);
    EXPECT_NE(std::ranges::find(all, Args{theme("complete")}), all.end());

    EXPECT_EQ(invoke("play_notification_sound").error(),
              "invalid args `soundFile` for command `play_notification_sound`: command play_notification_sound "
              "missing required key soundFile");
}

TEST_F(NotificationCommandsTest, PlayNotificationSoundNeedsTheResourceFolderButNotThePlayer) {
    app(/*with_resources=*/false);
    EXPECT_EQ(invoke("play_notification_sound", {{"soundFile", "x"}}).error(), "Failed to get resource directory");

    app_.reset();
    path_.reset();
    path_.emplace("PATH", (temp_ / "empty").string());  // no paplay anywhere
    EXPECT_EQ(invoke("play_notification_sound", {{"soundFile", "x"}}).value(), core::Json(nullptr));
}

TEST_F(NotificationCommandsTest, AnswersWhileTheSoundIsStillPlaying) {
    testkit::FakeNotificationService service;
    const testkit::ScopedEnv slow("FAKE_SLEEP", "60");
    EXPECT_EQ(invoke("play_notification_sound", {{"soundFile", "x"}}).value(), core::Json(nullptr));
    EXPECT_EQ(invoke("send_notification", {{"title", "T"}, {"body", "B"}, {"sound", true}}).value(),
              core::Json(nullptr));
    // Both players have started and are still playing: the replies did not wait for them.
    for (const auto& call : testkit::wait_for_calls(records_, "paplay", 2)) {
        EXPECT_TRUE(testkit::process_exists(call.pid));
        ::kill(-call.pid, SIGKILL);  // its process group: the player and its sleep
    }
}

TEST_F(NotificationCommandsTest, ShowNotificationOnlyWritesItsLine) {
    testkit::FakeNotificationService service;
    testing::internal::CaptureStdout();
    const core::Result<core::Json> shown = invoke("show_notification", {{"title", "Hi"}, {"body", "there"}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.value(), core::Json(nullptr));
    EXPECT_NE(out.find("Notification: Hi - there\n"), std::string::npos) << out;
    EXPECT_TRUE(played_after_barrier(0).empty());
    EXPECT_TRUE(service.received().empty());
}

}  // namespace
