// The camera and microphone with real WebKit pages and WebKit's mock capture devices: our page in
// its confined window gets a stream, an outside page (a loopback page in a window made for it) is
// refused, and what the shell tells the permission command matches what the pages got.
#include <string>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "platform/gtk/gtk_shell.h"
#include "gtk_test_support.h"

namespace {

using gtktest::page_value;
using gtktest::page_window;
using namespace std::chrono_literals;

// Asks for the camera and microphone and answers the number of tracks it got, or the error's name;
// then whether the capture devices are listed with their names (only once access is granted).
constexpr std::string_view kAskForCapture = R"(
if (!navigator.mediaDevices) return "no media devices";
let got;
try {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
  got = stream.getTracks().length + " tracks";
  stream.getTracks().forEach((track) => track.stop());
} catch (error) {
  got = error.name;
}
const devices = await navigator.mediaDevices.enumerateDevices();
const named = devices.some((device) => device.label !== "");
return got + ", " + (named ? "named devices" : "no named devices");)";

WebKitSettings* settings_of(platform::GtkShell& shell, const std::string& label) {
    auto* view = static_cast<WebKitWebView*>(shell.native_web_view(label));
    return view != nullptr ? webkit_web_view_get_settings(view) : nullptr;
}

class GtkMediaPermissionsTest : public gtktest::ShellTest {};

TEST_F(GtkMediaPermissionsTest, OurPagesGetTheCameraAndMicrophoneOutsidePagesAreRefused) {
    testkit::FakeHttpServer server;
    server.on("GET", "/", testkit::Reply{200, "<!doctype html><html><body>outside</body></html>", "text/html"});
    ASSERT_TRUE(shell_.create_window("main", page_window("index.html")));
    ASSERT_TRUE(shell_.create_window("outside", page_window(server.base_url() + "/")));
    WebKitSettings* ours_settings = settings_of(shell_, "main");
    WebKitSettings* outside_settings = settings_of(shell_, "outside");
    ASSERT_NE(ours_settings, nullptr);
    ASSERT_NE(outside_settings, nullptr);
    // The machine has no camera: WebKit's own fake devices stand in. The outside page is also
    // given the interface to ask with, which the shell does not give it.
    webkit_settings_set_enable_mock_capture_devices(ours_settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(outside_settings, TRUE);
    webkit_settings_set_enable_media_stream(outside_settings, TRUE);
    ASSERT_TRUE(gtktest::settle(shell_, {"main", "outside"}));
    // Asked before its page has committed, a window would answer from its first, empty document,
    // which is no secure context and has no media devices.
    const std::string where = "return location.href + \" \" + document.readyState;";
    ASSERT_TRUE(gtktest::page_value_becomes(shell_, "main", where, R"("dozezaviv://localhost/index.html complete")"));
    ASSERT_TRUE(gtktest::page_value_becomes(shell_, "outside", where, "\"" + server.base_url() + "/ complete\""));

    const std::optional<std::string> ours = page_value(shell_, "main", std::string(kAskForCapture));
    const std::optional<std::string> outside = page_value(shell_, "outside", std::string(kAskForCapture));
    EXPECT_EQ(ours, "\"2 tracks, named devices\"");
    EXPECT_EQ(outside, "\"NotAllowedError, no named devices\"");

    // The permission command answers from the same rule.
    EXPECT_TRUE(shell_.grants_media_capture("main"));
    EXPECT_FALSE(shell_.grants_media_capture("outside"));
    EXPECT_FALSE(shell_.grants_media_capture("no-such-window"));
}

}  // namespace
