// The proctoring commands that reach the desktop: the recordings folder shown in the file manager,
// the settings panel, and the microphone's permission read from the sound server's socket.
#include <cstdlib>
#include <set>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "platform/file_reveal.h"

namespace {

namespace fs = std::filesystem;

TEST(ProctorDesktop, ShowsTheRecordingsFolder) {
    testkit::TestApp app;
    ASSERT_TRUE(app.invoke("proctor_open_logs"));
    // The cast gives null if the app holds another kind of revealer, and the assert below then
    // ends the test before the pointer is used.
    const auto revealer =
        std::dynamic_pointer_cast<platform::RecordingFileRevealer>(app.shell().states().get<platform::FileRevealer>());
    ASSERT_TRUE(revealer);
    const auto revealed = revealer->wait_for(1);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], app.data_dir() / "exam_recordings");
    // Nothing is recorded in this test, so the folder must be there even before the first
    // recording.
    EXPECT_TRUE(fs::is_directory(revealed[0]));
}

TEST(ProctorDesktop, OpensTheSettingsPanelOfTheKind) {
    testkit::TempDir bin;
    testkit::TempDir records;
    testkit::write_recording_program(bin.path() / "gnome-control-center", records.path());
    const char* old_path = std::getenv("PATH");
    // The recording program's folder comes first so that it is found before an installed
    // gnome-control-center. The old PATH stays behind it so that other programs are still found.
    testkit::ScopedEnv path("PATH", bin.path().string() + ":" + (old_path ? old_path : ""));
    testkit::TestApp app;
    // There is no panel for the screen, so "screen" opens "privacy", and so does a kind the
    // command does not know.
    const struct {
        const char* kind;
        const char* panel;
    } cases[] = {{"camera", "camera"}, {"microphone", "microphone"}, {"screen", "privacy"}, {"other", "privacy"}};
    for (const auto& c : cases) ASSERT_TRUE(app.invoke("proctor_open_permission_settings", {{"kind", c.kind}}));
    const auto calls = testkit::wait_for_calls(records.path(), "gnome-control-center", 4);
    ASSERT_EQ(calls.size(), 4u);
    // The calls are compared without regard to order, since separately started programs need not
    // record in the order they were launched. A plain set would merge the two "privacy" calls and
    // hide a missing one.
    std::multiset<std::string> panels;
    for (const auto& call : calls) panels.insert(call.args.at(0));
    EXPECT_EQ(panels, (std::multiset<std::string>{"camera", "microphone", "privacy", "privacy"}));
}

TEST(ProctorDesktop, MicrophonePermissionFollowsTheSoundServer) {
    testkit::TempDir runtime;
    testkit::ScopedEnv pulse("PULSE_SERVER", std::nullopt);
    // Points the lookup at an empty folder, so the result does not depend on a sound server
    // running on this machine.
    testkit::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
    testkit::TestApp app;
    // With no socket file there is nothing to ask, which is reported as "notApplicable" and not as
    // a refusal. The yes-or-no command can only answer false.
    EXPECT_EQ(*app.invoke("proctor_request_permission", {{"kind", "microphone"}}), "notApplicable");
    EXPECT_EQ(*app.invoke("request_microphone_access"), false);

    fs::create_directories(runtime.path() / "pulse");
    const std::string socket_path = (runtime.path() / "pulse" / "native").string();
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // Listening is enough: the kernel completes a connection to a listening Unix socket from its
    // backlog, so the test never has to accept one.
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_EQ(*app.invoke("proctor_request_permission", {{"kind", "microphone"}}), "granted");
    EXPECT_EQ(*app.invoke("request_microphone_access"), true);
    EXPECT_EQ((*app.invoke("proctor_check_permissions"))["microphone"], "granted");
    ::close(server);
    // A socket nobody listens on any more refuses the connection.
    EXPECT_EQ(*app.invoke("proctor_request_permission", {{"kind", "microphone"}}), "denied");
}

}  // namespace
