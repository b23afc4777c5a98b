// The transparent video export with fake npx programs on PATH: the renderer's command line,
// working folder and environment, its failures as the page sees them, the render folder removed
// afterwards, an existing file at the output path never counted as the video nor deleted, and
// renderers stopped when the app quits.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "handlers/video_export/alpha_video.h"
#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using handlers::video_export::VideoExportSettings;

// A missing file reads as empty text, so a test fails on its comparison and not on reading an
// empty result.
std::string read_file(const fs::path& path) { return core::read_whole_file(path).value_or(""); }

class AlphaVideo : public ::testing::Test {
protected:
    // The body runs after the members below are built, so the folders are known and the
    // environment is already set when the fake npx is written.
    AlphaVideo() { testkit::write_recording_program(bin / "npx", records); }

    // The fps key is left out when no value is given, so the command's own default applies. The
    // call blocks until the renderer has ended.
    core::Result<Json> render(std::optional<int> fps = std::nullopt, std::string html = "<html>frames</html>") {
        Json args = {{"html", html}, {"outPath", out.string()}};
        if (fps) args["fps"] = *fps;
        return app.invoke("alpha_export_video", args);
    }
    // The renderer's command line for this folder and the test's output path at `fps`.
    std::vector<std::string> expected_args(const std::string& folder, const std::string& fps = "30") const {
        // Tests rely on these positions: counted from zero, the folder is at 3, the output path at
        // 5 and the frame rate at 7, with nine arguments in all.
        return {"--yes", "hyperframes@1.2.3", "render", folder, "-o", out.string(), "--fps", fps, "--quiet"};
    }
    // Deletes the records after reading them, so a test that renders several times can ask for one
    // call each time. Without a call it returns an empty record and the test goes on to its other
    // checks.
    testkit::RecordedCall only_call() {
        auto calls = testkit::recorded_calls(records, "npx");
        EXPECT_EQ(calls.size(), 1u);
        for (const auto& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        return calls.empty() ? testkit::RecordedCall{} : calls.front();
    }

    // The app comes first because the paths below lie in its temp folder. The settings are
    // destroyed before it, so the environment is restored while that folder still exists.
    testkit::TestApp app;
    fs::path bin = app.temp() / "bin";
    fs::path records = app.temp() / "records";
    fs::path out = app.temp() / "movie.webm";
    // The fake's folder comes first so that it wins over an installed npx; the system folders stay
    // for the tools the fake itself needs.
    testkit::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
    testkit::ScopedEnv npx{"HYPERFRAMES_NPX", (bin / "npx").string()};
    testkit::ScopedEnv version{"DOZEZAVIV_HYPERFRAMES_VERSION", "1.2.3"};
    // Counted from one, as a shell script does, argument 6 is the path after -o. The fake writes
    // its output there.
    testkit::ScopedEnv output{"FAKE_OUTPUT_ARG", "6"};
};

TEST_F(AlphaVideo, RunsThePinnedRendererInAFolderOfItsOwnAndAnswersTheOutput) {
    const auto answer = render(24);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, out.string());
    const testkit::RecordedCall call = only_call();
    // The folder expected in the arguments is the recorded working folder, so the renderer must be
    // started inside the same folder it is told to render.
    EXPECT_EQ(call.args, expected_args(call.cwd, "24"));
    EXPECT_TRUE(fs::path(call.cwd).filename().string().starts_with("alpha-render-")) << call.cwd;
    EXPECT_FALSE(fs::exists(call.cwd));  // removed after the render
    // The fake writes its environment and a listing of its folder to the output file, so the
    // checks below read what the renderer saw even though the folder is gone.
    const std::string made = read_file(out);
    EXPECT_NE(made.find("CI=1\n"), std::string::npos) << made;
    // The colon at the end shows that the search path goes on with further folders after those of
    // PATH.
    EXPECT_NE(made.find("PATH=" + bin.string() + ":/usr/bin:/bin:"), std::string::npos) << made;
    EXPECT_NE(made.find("\nindex.html\n"), std::string::npos) << made;
}

TEST_F(AlphaVideo, FrameRatesOutsideOneToSixtyRenderAtThirty) {
    // Both ends of the range are kept, 1 and 60, while the values just outside, 0 and 61, become
    // 30, the same as a missing value.
    const std::pair<std::optional<int>, std::string> cases[] = {
        {0, "30"}, {61, "30"}, {1, "1"}, {60, "60"}, {std::nullopt, "30"}};
    for (const auto& [fps, sent] : cases) {
        // Each round starts without an output file, so its success cannot come from the video of
        // the round before.
        fs::remove(out);
        ASSERT_TRUE(render(fps));
        const auto call = only_call();
        ASSERT_EQ(call.args.size(), 9u);
        EXPECT_EQ(call.args[7], sent);
    }
}

TEST_F(AlphaVideo, RendererFailuresAsThePageSeesThem) {
    struct Case {
        const char* name;
        std::string exit_code, standard_error;
        std::string expected;
    };
    // The message is the first line of standard error that is neither blank nor an npm warning,
    // trimmed and cut to 300 characters. With warnings alone the general text is used, and exit
    // code 0 without a file is a failure of its own.
    const Case cases[] = {
        {"warnings only", "1", "npm warn deprecated a\n\n   npm warn config b  \n",
         "Render failed: the renderer exited with an error"},
        {"a long error", "2", "npm warn x\n  \n" + std::string(1000, 'e') + "\nsecond line\n",
         "Render failed: " + std::string(300, 'e')},
        {"the first real line", "1", "npm warn x\r\n  Error: no Chrome  \r\nlater\n", "Render failed: Error: no Chrome"},
        {"exit 0 without output", "0", "", "The renderer finished without writing a video file."},
    };
    // Unsetting the position keeps the fake from writing a video, which the case with exit code 0
    // depends on.
    testkit::ScopedEnv no_output("FAKE_OUTPUT_ARG", std::nullopt);
    for (const Case& c : cases) {
        testkit::ScopedEnv exit_code("FAKE_EXIT_CODE", c.exit_code);
        testkit::ScopedEnv standard_error("FAKE_STDERR", c.standard_error);
        const auto answer = render();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.expected) << c.name;
        const testkit::RecordedCall call = only_call();
        EXPECT_EQ(call.args, expected_args(call.cwd)) << c.name;
        EXPECT_FALSE(fs::exists(call.cwd)) << c.name;
    }
}

TEST_F(AlphaVideo, AFileAlreadyAtTheOutputPathIsNeitherTheVideoNorDeleted) {
    // The file exists before the render, so finding something at the path afterwards does not
    // prove that the renderer wrote it.
    std::ofstream(out) << "the user's earlier video";
    testkit::ScopedEnv no_output("FAKE_OUTPUT_ARG", std::nullopt);
    const auto answer = render();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The renderer finished without writing a video file.");
    EXPECT_EQ(read_file(out), "the user's earlier video");
    const testkit::RecordedCall call = only_call();
    EXPECT_EQ(call.args, expected_args(call.cwd));
    // Covers the unset value above and is undone first, as scoped values are destroyed in reverse
    // order.
    testkit::ScopedEnv with_output("FAKE_OUTPUT_ARG", "6");
    EXPECT_TRUE(render());  // rewritten by the renderer: a new video
}

TEST_F(AlphaVideo, EmptyCompositionsAndMissingOverridesBeforeAnythingRuns) {
    // A composition of white space alone counts as empty and is refused before the renderer
    // starts, which is why no call is recorded.
    EXPECT_EQ(render(30, " \n\t ").error(), "The composition is empty.");
    EXPECT_TRUE(testkit::recorded_calls(records, "npx").empty());
    // An override that names no existing file is passed over instead of failing, and the search
    // goes on to PATH, where the same fake is found.
    testkit::ScopedEnv missing("HYPERFRAMES_NPX", (bin / "missing-npx").string());
    ASSERT_TRUE(render());
    const testkit::RecordedCall call = only_call();  // found on PATH instead
    EXPECT_EQ(call.args, expected_args(call.cwd));
}

TEST(RendererSearch, ListsPathThenNodeVersionsNewestPathFirstThenFixedFolders) {
    testkit::TempDir home;
    for (const char* version : {"18.1.0", "20.3.1", "9.0.0"}) fs::create_directories(home / ".nvm/versions/node" / version / "bin");
    VideoExportSettings settings;
    settings.path = "/p1:/p2";
    settings.home = home.path().string();
    settings.fixed_folders = {"/f1"};
    const std::string nvm = (home / ".nvm/versions/node/").string();
    // The version folders are sorted by their text in descending order, not by number, so 9.0.0
    // comes before 20.3.1 and that before 18.1.0.
    EXPECT_EQ(handlers::video_export::renderer_search_path(settings),
              "/p1:/p2:" + nvm + "9.0.0/bin:" + nvm + "20.3.1/bin:" + nvm + "18.1.0/bin:/f1");

    // Empty entries and a folder that does not exist yield nothing, and the version folders hold
    // no npx yet, so the search ends without a result.
    settings.path = "::" + (home / "nothing").string();
    EXPECT_EQ(handlers::video_export::find_npx(settings), std::nullopt);
    testkit::write_recording_program(home / ".nvm/versions/node/18.1.0/bin/npx", home / "records");
    EXPECT_EQ(handlers::video_export::find_npx(settings), nvm + "18.1.0/bin/npx");
    settings.npx_override = (home / "absent").string();
    EXPECT_EQ(handlers::video_export::find_npx(settings), nvm + "18.1.0/bin/npx");
}

TEST_F(AlphaVideo, NodeNotFoundNamesWhatToInstall) {
    // The override, PATH and HOME all have to lead nowhere, since any of them could otherwise
    // supply an npx and the message would not appear.
    testkit::ScopedEnv missing("HYPERFRAMES_NPX", std::nullopt);
    testkit::ScopedEnv bare_path("PATH", (app.temp() / "empty").string());
    testkit::ScopedEnv home("HOME", (app.temp() / "home").string());
    // The fixed package-manager folders stay in the search; only where none holds npx can the
    // message show.
    if (fs::exists("/usr/bin/npx") || fs::exists("/usr/local/bin/npx") || fs::exists("/opt/homebrew/bin/npx")) {
        GTEST_SKIP() << "npx is installed in a fixed folder here";
    }
    EXPECT_EQ(render().error(),
              "Node.js was not found on this computer. Install Node 18 or newer (nodejs.org), then try again.");
}

TEST_F(AlphaVideo, QuittingStopsARunningRenderersProcessGroup) {
    testkit::ScopedEnv slow("FAKE_SLEEP", "60");
    // The render blocks its caller, so it runs on a thread of its own while the test stops it from
    // here.
    auto pending = std::async(std::launch::async, [this] { return render(); });
    // The stop must come after the fake has really started; a stop before that would test the
    // refusal to start and not the end of a running process.
    const auto calls = testkit::wait_for_calls(records, "npx", 1);
    ASSERT_EQ(calls.size(), 1u);
    handlers::video_export::stop_video_renders(app.shell().app());
    // The fake sleeps for 60 seconds, so an answer within 30 can only come from the stop.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto answer = pending.get();
    ASSERT_FALSE(answer);
    // A stopped renderer has printed no error line, so the page gets the same general text as for
    // any failed exit.
    EXPECT_EQ(answer.error(), "Render failed: the renderer exited with an error");
    // The process may take a moment to disappear after the answer arrives, so its absence is
    // polled for.
    EXPECT_TRUE(testkit::poll_until([&] { return !testkit::process_exists(calls.front().pid); }));
    // The stop also holds for later calls: once the app is quitting, a new render is refused
    // before a process is started.
    EXPECT_EQ(render().error(), "Could not start the renderer: the application is quitting");
}

}  // namespace
