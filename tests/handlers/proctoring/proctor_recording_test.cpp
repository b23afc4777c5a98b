// Proctored recordings through the commands, as the page calls them: a real ffmpeg on lavfi test
// sources and on x11grab of a private Xvfb, and a fake ffmpeg for the stop's escalation and the
// start's failure.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/process.h"
#include "core/whole_file.h"
#include "fakes/ffmpeg_fake.h"
#include "handlers/proctoring/recording_engine.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "kit/xvfb.h"
#include "main/product_hooks.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;
namespace proctor = handlers::proctoring;

// Asks ffprobe for the codec name and tag of the first video stream as one CSV row, such as
// "hevc,hvc1", and strips the line ends so callers can compare the whole string. When the program
// could not be run, the error text comes back in the same string, so a failed comparison prints
// the cause.
std::string ffprobe_video(const std::string& path) {
    auto out = core::run_process({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "stream=codec_name,codec_tag_string", "-of", "csv=p=0", path}},
                                 30s);
    if (!out) return out.error();
    std::string text = out->out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Parses events.jsonl line by line in file order, which lets the tests address events by index. A
// missing file gives an empty vector, because getline fails at once on a stream that did not open.
std::vector<Json> event_lines(const fs::path& dir) {
    std::vector<Json> lines;
    std::ifstream in(dir / "events.jsonl");
    for (std::string line; std::getline(in, line);) lines.push_back(*core::parse_json(line));
    return lines;
}

// Puts the folder ahead of the inherited PATH, so a search that walks PATH in order meets the fake
// ffmpeg first while other programs stay reachable. An unset PATH is replaced by empty text, as a
// string must not be built from a null pointer.
std::string path_with(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path ? path : "");
}

TEST(ProctorRecording, RecordsLavfiSegmentsAndStopsOnQuit) {
    // Declared before the app, so the variable is in place when the app is built. Locals are
    // destroyed in reverse order, so it is also still set while the app shuts down.
    testkit::ScopedEnv backend(std::string(proctor::kCaptureBackendVariable), "lavfi");
    testkit::TestApp app;
    // 30 seconds is the lower clamp for segment lengths, so this is the quickest way to get a
    // second segment.
    auto started = app.invoke("proctor_start", {{"options", {{"exam_id", "exam-1"}, {"exam_title", "Algebra"},
                                                             {"segment_seconds", 30}}}});
    ASSERT_TRUE(started) << started.error();
    const std::string session = (*started)["session"];
    const fs::path dir = (*started)["dir"].get<std::string>();
    EXPECT_TRUE(session.starts_with("rec-"));
    EXPECT_EQ(dir.parent_path(), app.data_dir() / "exam_recordings");
    EXPECT_EQ((*started)["running"], true);
    EXPECT_EQ((*started)["encoder"], "libx265");

    // seg_001.mp4 appears when the recorder moves on from seg_000.mp4, so its existence means one
    // finished segment and one still being written. The long limit leaves room for a slow encoder
    // on top of the 30 seconds of recording.
    ASSERT_TRUE(testkit::poll_until([&] { return fs::exists(dir / "seg_001.mp4"); }, 120s));
    auto running = app.invoke("proctor_status", {{"session", session}});
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ((*running)["running"], true);
    const Json& live = (*running)["segments"];
    ASSERT_GE(live.size(), 2u);
    // While the recorder runs, the last segment in the list is the one being written and is
    // reported as incomplete; the first one was closed when the second began.
    EXPECT_EQ(live[0]["complete"], true);
    EXPECT_EQ(live.back()["complete"], false);

    // The reply is the number of events so far. The start has already logged one, so these two
    // calls answer 2 and 3.
    EXPECT_EQ(*app.invoke("proctor_event", {{"session", session}, {"kind", "tab_hidden"}, {"detail", {{"n", 1}}}}), 2);
    // A null detail is accepted, and the line written for it has no "detail" key at all, as the
    // comparison of lines[2] further down shows.
    EXPECT_EQ(*app.invoke("proctor_event", {{"session", session}, {"kind", "focus_lost"}, {"detail", nullptr}}), 3);

    auto stopped = app.invoke("proctor_stop", {{"session", session}, {"reason", "finished"}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["running"], false);
    EXPECT_TRUE((*stopped)["error"].is_null()) << (*stopped)["error"];
    // "q" alone ended it: ffmpeg never logged a signal.
    const std::string log = *core::read_text_file(dir / "ffmpeg.log");
    // The log opens with a line describing the attempt: its mode, the index of each chosen device,
    // and the encoder. The expected prefix includes the line end, so nothing may follow the
    // encoder on that line.
    EXPECT_TRUE(log.starts_with("==== attempt default screen=Some(\"0\") camera=Some(\"0\") microphone=Some(\"0\") "
                                "encoder=libx265\n"));
    EXPECT_EQ(log.find("received signal"), std::string::npos);
    const Json& segments = (*stopped)["segments"];
    ASSERT_GE(segments.size(), 2u);
    // After the stop the last segment counts as complete too. The codec is probed from 1024 bytes
    // upwards, because a segment begun just before the quit may be too short to hold a readable
    // stream.
    for (const Json& segment : segments) {
        EXPECT_EQ(segment["complete"], true);
        if (segment["size"].get<std::uint64_t>() >= 1024) {
            EXPECT_EQ(ffprobe_video(segment["path"]), "hevc,hvc1") << segment["path"];
        }
    }

    const auto lines = event_lines(dir);
    // The start, the two page events and the stop make four lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["type"], "recording_started");
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(lines[0]["detail"].dump(),
              R"x({"exam_id":"exam-1","exam_title":"Algebra","encoder":"libx265","mode":"default",)x"
              R"x("camera":"Test camera (testsrc)","microphone":"Test tone (sine)","screen":"Test screen (testsrc2)",)x"
              R"x("fallback_reasons":[],"platform":"linux"})x");
    // The time cannot be known beforehand, so the event's own "at" is copied into the expected
    // value. What remains under test is the key order, the type, the detail and the absence of
    // further keys.
    EXPECT_EQ(lines[1].dump(), Json({{"type", "tab_hidden"}, {"at", lines[1]["at"]}, {"detail", {{"n", 1}}}}).dump());
    EXPECT_EQ(lines[2].dump(), Json({{"type", "focus_lost"}, {"at", lines[2]["at"]}}).dump());
    EXPECT_EQ(lines[3]["detail"], Json({{"reason", "finished"}}));
    const std::string at = lines[0]["at"];
    // 10 characters of date, the T, 8 of time, 4 for the point and milliseconds, and the Z add up
    // to 24.
    EXPECT_EQ(at.size(), 24u);  // 2025-01-02T03:04:05.678Z
    EXPECT_EQ(at.back(), 'Z');
    EXPECT_EQ((*stopped)["events"].size(), 4u);
}

TEST(ProctorRecording, RecordsTheXvfbScreenThroughX11grab) {
    // No capture backend is chosen in this test, so the devices are the real ones and the private
    // X server supplies the single screen. It is created before the app and therefore outlives it.
    testkit::Xvfb xvfb("1280x800x24");
    testkit::TestApp app;
    auto devices = app.invoke("proctor_list_devices");
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ((*devices)["screens"].size(), 1u);
    // The text in the parentheses depends on the monitor, so the check stops at the opening one.
    EXPECT_TRUE((*devices)["screens"][0]["name"].get<std::string>().starts_with("Capture screen 0 ("));

    // Camera and microphone are switched off because real devices are used here, and the machine
    // running the tests may have neither.
    auto started = app.invoke("proctor_start", {{"options", {{"exam_id", "exam-x"}, {"record_camera", false},
                                                             {"record_microphone", false}}}});
    ASSERT_TRUE(started) << started.error();
    const std::string session = (*started)["session"];
    const fs::path first = fs::path((*started)["dir"].get<std::string>()) / "seg_000.mp4";
    // A still screen gives the muxer nothing to flush early, so the recorder runs a few seconds of
    // its own clock and the segment is judged once the stop has finished it.
    ASSERT_TRUE(testkit::poll_until([&] {
        // Requiring "running" as well as the elapsed time makes a recorder that died early fail
        // the wait.
        auto status = app.invoke("proctor_status", {{"session", session}});
        return status && (*status)["running"] == true && (*status)["elapsed_seconds"].get<int>() >= 6;
    }));
    auto stopped = app.invoke("proctor_stop", {{"session", session}});
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE((*stopped)["error"].is_null()) << (*stopped)["error"];
    EXPECT_GE(fs::file_size(first), 1024u);
    EXPECT_EQ(ffprobe_video(first.string()), "hevc,hvc1");
}

TEST(ProctorRecording, KillsARecorderThatIgnoresQuitAndInterruptWhileStatusAnswers) {
    testkit::TempDir bin;
    testkit::write_fake_ffmpeg(bin.path());
    testkit::ScopedEnv path("PATH", path_with(bin.path()));
    testkit::ScopedEnv backend(std::string(proctor::kCaptureBackendVariable), "lavfi");
    testkit::ScopedEnv stubborn("FAKE_FFMPEG_STUBBORN", "1");
    // The two waits of 1500 ms keep the stop busy for about three seconds, time in which the main
    // thread can look at the session. With very short waits the stop could be over before
    // stop_done is checked, and that check would fail.
    testkit::ScopedEnv quit_wait(std::string(proctor::kQuitWaitVariable), "1500");
    testkit::ScopedEnv interrupt_wait(std::string(proctor::kInterruptWaitVariable), "1500");
    testkit::TestApp app;
    auto started = app.invoke("proctor_start", {{"options", {{"exam_id", "exam-2"}}}});
    ASSERT_TRUE(started) << started.error();
    const std::string session = (*started)["session"];
    const fs::path dir = (*started)["dir"].get<std::string>();
    // The file is read without polling, so the fake must have written its process id by the time
    // proctor_start returns.
    const int pid = std::stoi(*core::read_text_file(dir / "fake.pid"));
    ASSERT_TRUE(testkit::process_exists(pid));

    // The flag is read while the other thread may be writing it, hence atomic. `stopped` is a
    // plain object: the stopper thread writes it and the main thread reads it after the join,
    // which orders the two accesses.
    std::atomic<bool> stop_done{false};
    core::Result<Json> stopped = core::fail("not yet");
    std::thread stopper([&] {
        stopped = app.invoke("proctor_stop", {{"session", session}});
        stop_done = true;
    });
    // The stop marks the session at once and then waits outside the registry's lock.
    ASSERT_TRUE(testkit::poll_until([&] {
        // Two events are the start and the stop. The session already reads as not running although
        // the stop command has not returned yet.
        auto status = app.invoke("proctor_status", {{"session", session}});
        return status && (*status)["events"].size() == 2u && (*status)["running"] == false;
    }));
    // Still false here, which shows that the status above was answered during the stop and not
    // after it.
    EXPECT_FALSE(stop_done.load());
    // The third event after the start and the stop: the session keeps accepting events while its
    // recorder is being shut down.
    EXPECT_EQ(*app.invoke("proctor_event", {{"session", session}, {"kind", "while_stopping"}}), 3);
    stopper.join();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ((*stopped)["running"], false);
    EXPECT_TRUE((*stopped)["error"].is_null());  // the fake's 2048-byte segment counts
    // Checked without polling, as the stop must not return before the process is gone.
    EXPECT_FALSE(testkit::process_exists(pid));

    // A second stop does nothing more; cleanup keeps the logs and drops the videos.
    ASSERT_TRUE(app.invoke("proctor_stop", {{"session", session}}));
    EXPECT_TRUE(app.invoke("proctor_cleanup", {{"session", session}}));
    EXPECT_FALSE(fs::exists(dir / "seg_000.mp4"));
    EXPECT_TRUE(fs::exists(dir / "ffmpeg.log"));
    EXPECT_TRUE(fs::exists(dir / "events.jsonl"));
    // Cleanup also forgets the session, so a status request fails afterwards, while a repeated
    // cleanup still succeeds.
    EXPECT_EQ(app.invoke("proctor_status", {{"session", session}}).error(), "Unknown recording session");
    EXPECT_TRUE(app.invoke("proctor_cleanup", {{"session", session}}));
}

// Goes through the product's quit hook instead of proctor_stop, then asks for the status. Sessions
// stopped this way must stay known and end without an error.
TEST(ProctorRecording, QuittingStopsEveryRecorder) {
    testkit::TempDir bin;
    testkit::write_fake_ffmpeg(bin.path());
    testkit::ScopedEnv path("PATH", path_with(bin.path()));
    testkit::ScopedEnv backend(std::string(proctor::kCaptureBackendVariable), "lavfi");
    testkit::TestApp app;
    std::vector<std::string> sessions;
    std::vector<int> pids;
    // Two sessions run at the same time, each with a folder and a fake.pid of its own, so a hook
    // that stopped just one of them would leave a live process behind.
    for (const char* exam : {"exam-a", "exam-b"}) {
        auto started = app.invoke("proctor_start", {{"options", {{"exam_id", exam}}}});
        ASSERT_TRUE(started) << started.error();
        sessions.push_back((*started)["session"]);
        pids.push_back(std::stoi(*core::read_text_file(fs::path((*started)["dir"].get<std::string>()) / "fake.pid")));
    }
    const auto hooks = app::product_owner_hooks();
    ASSERT_TRUE(hooks.stop_recorders);
    hooks.stop_recorders();
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        EXPECT_FALSE(testkit::process_exists(pids[i]));
        auto status = app.invoke("proctor_status", {{"session", sessions[i]}});
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["running"], false);
        EXPECT_TRUE((*status)["error"].is_null());
    }
}

TEST(ProctorRecording, ReportsARecorderThatExitsAtOnce) {
    testkit::TempDir bin;
    testkit::write_fake_ffmpeg(bin.path());
    testkit::ScopedEnv path("PATH", path_with(bin.path()));
    testkit::ScopedEnv backend(std::string(proctor::kCaptureBackendVariable), "lavfi");
    testkit::ScopedEnv fail("FAKE_FFMPEG_FAIL", "1");
    testkit::TestApp app;
    auto started = app.invoke("proctor_start", {{"options", {{"exam_id", "exam-3"}, {"record_microphone", false}}}});
    ASSERT_FALSE(started);
    // The error combines the mode tried, how the process ended and text from its log: the attempt
    // line first, the program's own message last, after " | ". With the microphone switched off
    // the attempt line says None where the other devices say Some("0"). The part in between is
    // left unchecked.
    EXPECT_TRUE(started.error().starts_with("Recorder could not start. default: exited (exit status: 1) ==== attempt "
                                            "default screen=Some(\"0\") camera=Some(\"0\") microphone=None "))
        << started.error();
    EXPECT_TRUE(started.error().ends_with(" | cannot open device")) << started.error();
}

TEST(ProctorRecording, AnswersUnknownSessionsAndRefusesStartsWithoutAScreen) {
    // With no DISPLAY and no test backend chosen there is no screen to offer, which is what makes
    // the start below fail.
    testkit::ScopedEnv display("DISPLAY", std::nullopt);
    testkit::TestApp app;
    for (const char* command : {"proctor_status", "proctor_stop"}) {
        EXPECT_EQ(app.invoke(command, {{"session", "rec-1-deadbeef"}}).error(), "Unknown recording session");
    }
    EXPECT_EQ(app.invoke("proctor_event", {{"session", "rec-1-deadbeef"}, {"kind", "x"}}).error(),
              "Unknown recording session");
    // Unlike status, stop and event, cleanup treats an unknown session as already done.
    EXPECT_TRUE(app.invoke("proctor_cleanup", {{"session", "rec-1-deadbeef"}}));
    EXPECT_EQ(app.invoke("proctor_start", {{"options", {{"exam_id", "e"}}}}).error(),
              "No screen capture device. Screen capture needs an X11 session.");
    // The start was refused before any folder was made; even the parent of the session folders is
    // absent.
    EXPECT_FALSE(fs::exists(app.data_dir() / "exam_recordings"));
    auto permissions = app.invoke("proctor_check_permissions");
    ASSERT_TRUE(permissions);
    EXPECT_EQ((*permissions)["screen"], "denied");
    EXPECT_EQ((*permissions)["platform"], "linux");
    // An unknown kind is an error that names it, whereas a known kind that cannot be granted is an
    // ordinary reply, "denied".
    EXPECT_EQ(app.invoke("proctor_request_permission", {{"kind", "teleport"}}).error(),
              "Unknown permission kind: teleport");
    EXPECT_EQ(*app.invoke("proctor_request_permission", {{"kind", "screen"}}), "denied");
}

// Puts no fake on PATH, so it needs an installed ffmpeg that lists libx265. "bundled" is false
// because that program does not come from the app's own folders.
TEST(ProctorEngine, ReportsTheRealEncoder) {
    testkit::TestApp app;
    auto status = app.invoke("proctor_engine_status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["available"], true);
    EXPECT_EQ((*status)["hevc_encoder"], "libx265");
    EXPECT_EQ((*status)["bundled"], false);
    EXPECT_TRUE((*status)["version"].get<std::string>().starts_with("ffmpeg version"));
    EXPECT_TRUE((*status)["error"].is_null());
}

}  // namespace
