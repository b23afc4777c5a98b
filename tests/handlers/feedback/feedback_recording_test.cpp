// Feedback sessions and screenshots in a temp data folder with a fake screen capture, and through
// the commands of a headless application.
#include "handlers/feedback/feedback_recording.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "handlers/feedback/feedback_commands.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::feedback;

// Runs the feedback bodies against a temp data folder, then the same work through application
// commands. SolidCapture stands in for the screen: it reports one 64 by 48 display at the origin
// and answers a request for a region with an opaque picture of one colour, so results depend on no
// real screen. The fixture passes it to the bodies in a FeedbackContext with the data folder and a
// window callback. The command tests register it with the application's states before their first
// invoke. HeldCapture blocks inside its first capture so that a test can send commands while a
// screenshot is under way.
class SolidCapture : public ScreenCapture {
public:
    core::Result<std::vector<DisplayBounds>> displays() override {
        return std::vector<DisplayBounds>{{0, 0, 0, 64, 48}};
    }
    core::Result<RgbaImage> capture(const DisplayBounds&, const PixelRegion& r) override {
        RgbaImage image{r.width, r.height, {}};
        for (uint32_t i = 0; i < r.width * r.height; ++i) image.pixels.insert(image.pixels.end(), {10, 200, 30, 255});
        return image;
    }
};

// A solid capture that holds its first capture until the test lets it go, and counts the captures
// begun. Later ones do not wait, so a capture that should not have begun shows at once.
class HeldCapture : public SolidCapture {
public:
    core::Result<RgbaImage> capture(const DisplayBounds& d, const PixelRegion& r) override {
        std::unique_lock lock(mutex_);
        // Counting and notifying happen under the mutex, and the wait below gives the mutex up.
        // That lets wait_until_begun, begun and release run while the first capture is parked
        // here.
        if (++begun_ == 1) {
            changed_.notify_all();
            // The predicate reads a flag that stays set, so a release that came before this wait
            // would not be lost and a spurious wake-up does not end it.
            changed_.wait(lock, [&] { return released_; });
        }
        return SolidCapture::capture(d, r);
    }
    bool wait_until_begun(int count) {
        std::unique_lock lock(mutex_);
        // The time limit turns a capture that never begins into a false result instead of a test
        // that hangs.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return begun_ >= count; });
    }
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int begun() {
        const std::lock_guard lock(mutex_);
        return begun_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int begun_ = 0;
    bool released_ = false;
};

class FeedbackRecording : public ::testing::Test {
protected:
    testkit::TempDir temp;
    SolidCapture capture;
    // Lies wholly inside the 64 by 48 display of SolidCapture, so the default crop is the full 20
    // by 10 and encodes. An empty optional stands for a main window that cannot be found.
    std::optional<WindowRect> window = WindowRect{4, 4, 20, 10};

    // The callback reads the member when it is called, so a test changes the window by assigning
    // to it. The context points into the fixture and must not outlive it.
    FeedbackContext context() {
        return FeedbackContext{temp.path(), [this] { return window; }, &capture};
    }
    fs::path session(const std::string& id) const { return temp.path() / "feedback" / id; }
};

TEST_F(FeedbackRecording, SessionsAreTheirFoldersAndCountOnlyWebpFiles) {
    EXPECT_EQ(start_feedback_recording_body(context(), "s1").value(), "s1");
    // Starting a session that already exists succeeds with the same answer.
    EXPECT_EQ(start_feedback_recording_body(context(), "s1").value(), "s1");
    EXPECT_TRUE(fs::is_directory(session("s1")));
    // Only a.webp counts: the extension is matched with its case, so b.WEBP is left out along with
    // c.png.
    for (const char* name : {"a.webp", "b.WEBP", "c.png"}) std::ofstream(session("s1") / name) << "x";
    const core::Json info = get_feedback_session_info_body(context(), "s1").value();
    EXPECT_EQ(
        info.dump(),
        core::Json({{"session_id", "s1"}, {"screenshot_count", 1}, {"directory", session("s1").string()}}).dump());

    // Asking about a session that was not started is no error, and the query must not create its
    // folder.
    const core::Json never = get_feedback_session_info_body(context(), "never").value();
    EXPECT_EQ(never["screenshot_count"], 0);
    EXPECT_FALSE(fs::exists(session("never")));
}

TEST_F(FeedbackRecording, RefusesSessionIdsThatAreNotOneFolderName) {
    // The last entry needs its explicit length: built from the literal alone, the string would end
    // at the zero byte and become the acceptable "a".
    const std::vector<std::string> refused = {"", ".", "..", "a/b", "../x", "/abs", "a\\b", std::string("a\0b", 3)};
    for (const std::string& bad : refused) {
        EXPECT_EQ(start_feedback_recording_body(context(), bad).error(), "Invalid session id") << bad;
        EXPECT_EQ(capture_feedback_screenshot_body(context(), bad).error(), "Invalid session id") << bad;
        EXPECT_EQ(get_feedback_session_info_body(context(), bad).error(), "Invalid session id") << bad;
    }
    // The ids are checked before any folder is made, so even the parent folder is absent after
    // every refusal.
    EXPECT_FALSE(fs::exists(temp.path() / "feedback"));
    EXPECT_TRUE(is_plain_session_id("feedback_1734400000000"));
}

TEST_F(FeedbackRecording, ScreenshotsAreWebpFilesOfTheWindowWithDistinctNames) {
    core::Runtime runtime;
    // Eight captures are spawned before the first result is collected, so they may overlap and
    // must still pick different file names. The session was not started beforehand; taking a
    // screenshot creates its folder.
    std::vector<core::Task<core::Result<std::string>>> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(runtime.spawn([this] { return capture_feedback_screenshot_body(context(), "live"); }));
    }
    std::set<std::string> paths;
    for (auto& task : tasks) {
        const core::Result<std::string> path = task.get();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(fs::path(*path).parent_path(), session("live"));
        EXPECT_TRUE(fs::path(*path).filename().string().starts_with("screenshot_"));
        EXPECT_GT(fs::file_size(*path), 20u);
        paths.insert(*path);
    }
    // A set drops duplicates, so two captures that returned one path would leave fewer than eight.
    // The count below checks the same against the files on disk.
    EXPECT_EQ(paths.size(), 8u);
    EXPECT_EQ(get_feedback_session_info_body(context(), "live").value()["screenshot_count"], 8);

    const auto single = capture_single_screenshot_body(context());
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(fs::path(*single).parent_path(), temp.path() / "feedback" / "single");
}

TEST_F(FeedbackRecording, AFailedCaptureLeavesTheSessionAsItWas) {
    // One good screenshot comes first, so the final count of 1 shows that the failures neither
    // added a file nor removed this one.
    ASSERT_TRUE(capture_feedback_screenshot_body(context(), "s"));
    window.reset();
    EXPECT_EQ(capture_feedback_screenshot_body(context(), "s").error(), "Failed to get main window");
    EXPECT_EQ(capture_single_screenshot_body(context()).error(), "Failed to get main window");
    window = WindowRect{1000, 1000, 5, 5};  // on no display: an empty crop cannot be encoded
    // Only the fixed 23-character prefix is compared; the rest of the text is the encoder's
    // reason.
    EXPECT_EQ(capture_feedback_screenshot_body(context(), "s").error().substr(0, 23), "Failed to encode WebP: ");
    EXPECT_EQ(get_feedback_session_info_body(context(), "s").value()["screenshot_count"], 1);
    // The data folder travels as a result that may hold an error. The body answers with its own
    // fixed text and drops the inner "x".
    FeedbackContext no_dir = context();
    no_dir.data_dir = core::fail("x");
    EXPECT_EQ(start_feedback_recording_body(no_dir, "s").error(), "Failed to get app data directory");
}

TEST(FeedbackCommands, PageCallsReachTheBodies) {
    testkit::TestApp app;
    auto fake = std::make_shared<FeedbackCapture>(FeedbackCapture{std::make_shared<SolidCapture>()});
    // The fake has to be in place before a command asks for a screenshot, so the test stops here
    // if it is not accepted.
    ASSERT_TRUE(app.shell().states().manage(fake));
    EXPECT_EQ(app.invoke("start_feedback_recording", {{"sessionId", "s1"}}).value(), "s1");
    const auto shot = app.invoke("capture_feedback_screenshot", {{"sessionId", "s1"}});
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_TRUE(fs::exists(shot->get<std::string>()));
    EXPECT_EQ(app.invoke("get_feedback_session_info", {{"sessionId", "s1"}}).value()["screenshot_count"], 1);
    // Stopping has nothing to report, so the page gets a JSON null as a successful reply.
    EXPECT_TRUE(app.invoke("stop_feedback_recording", {{"sessionId", "s1"}}).value().is_null());
    EXPECT_TRUE(app.invoke("capture_single_screenshot"));
    const core::Json data = core::Json::parse(R"({"type":"feature","title":"t","description":"d",
        "user":{"email":"e","name":"n","user_id":"u","license_key":"k"},"timestamp":"now","screenshots":[],
        "console_logs":[],"is_live_recording":false})");
    // The report crosses as a string of JSON inside the arguments, not as a nested object. The id
    // in the reply is the stem of the stored file's name.
    const auto id = app.invoke("submit_feedback", {{"feedbackData", data.dump()}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(fs::exists(app.data_dir() / "feedback" / "submissions" / (id->get<std::string>() + ".json")));
    // A refusal by the body reaches the page with its text unchanged.
    EXPECT_EQ(app.invoke("start_feedback_recording", {{"sessionId", ".."}}).error(), "Invalid session id");
}

TEST(FeedbackCommands, AScreenshotAskedForWhileOneIsBeingTakenIsRefusedAtOnce) {
    testkit::TestApp app;
    auto held = std::make_shared<HeldCapture>();
    ASSERT_TRUE(app.shell().states().manage(std::make_shared<FeedbackCapture>(FeedbackCapture{held})));
    // Written by the thread and read here only after the join, which is what orders the two
    // accesses.
    std::optional<core::Result<core::Json>> first;
    std::thread taking([&] { first = app.invoke("capture_feedback_screenshot", {{"sessionId", "s1"}}); });
    // Without this wait the commands below could run before the first capture has begun, and one
    // of them would be the capture that is held.
    ASSERT_TRUE(held->wait_until_begun(1));

    // Both commands answer while the first capture still runs, and neither reaches the capture.
    const std::string refused = "Failed to capture screen: another screenshot is being taken";
    EXPECT_EQ(app.invoke("capture_feedback_screenshot", {{"sessionId", "s1"}}).error(), refused);
    EXPECT_EQ(app.invoke("capture_single_screenshot").error(), refused);
    // Still 1: both refusals were decided before the screen capture was called.
    EXPECT_EQ(held->begun(), 1);

    held->release();
    taking.join();
    // Two levels are checked: that the thread stored a reply at all, and that the reply is a
    // success.
    ASSERT_TRUE(first && *first) << (first ? first->error() : "no reply");
    EXPECT_TRUE(fs::exists(first->value().get<std::string>()));
    // The gate opens again once the screenshot is written.
    const auto next = app.invoke("capture_feedback_screenshot", {{"sessionId", "s1"}});
    ASSERT_TRUE(next) << next.error();
    // The first and the last screenshot make 2; the refused ones left no file in the session.
    EXPECT_EQ(app.invoke("get_feedback_session_info", {{"sessionId", "s1"}}).value()["screenshot_count"], 2);
}

}  // namespace
