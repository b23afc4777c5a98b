// Media commands: the permission answers, the audio listing on a real data folder, and the
// video-tool runner against a fake ffmpeg on PATH.
#include "handlers/media/media.h"
#include "handlers/media/video_tools.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "kit/fake_program.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "platform/headless_shell.h"

namespace {

TEST(MediaPermissions, AnswerWhatTheShellGrantsTheAskingWindowAndTellTheUserWhereAccessIsGranted) {
    testkit::TestApp app;
    // Comparing the dumped text pins the two key names and that both values are JSON booleans, not
    // strings or numbers.
    EXPECT_EQ(app.invoke("check_media_permissions").value().dump(), R"({"camera":true,"microphone":true})");
    // A window that shows an outside page is refused the camera and microphone, and told so.
    platform::WindowOptions outside;
    // A loopback address still counts as an outside page here, and nothing has to listen on the
    // port for the permission answer.
    outside.url = "http://127.0.0.1:9/";
    ASSERT_TRUE(app.shell().create_window("outside", outside));
    // The third argument names the asking window. The call above leaves it out and is granted both
    // devices.
    EXPECT_EQ(app.invoke("check_media_permissions", core::Json::object(), "outside").value().dump(),
              R"({"camera":false,"microphone":false})");
    // The capture has to start before the command and end before the checks, so that the string
    // holds what the command printed and gtest's own failure text still reaches the console.
    testing::internal::CaptureStdout();
    const core::Result<core::Json> requested = app.invoke("request_media_permissions");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(requested.value(), core::Json(true));
    EXPECT_NE(out.find("Media Permissions Required: Please enable camera and microphone access in your system "
                       "settings to use call features.\n"),
              std::string::npos);
}

TEST(ListAudioFiles, CreatesTheMissingFolderAndAnswersAnEmptyList) {
    testkit::TestApp app;
    const std::filesystem::path audio = app.data_dir() / "user/resources/audio";
    ASSERT_FALSE(std::filesystem::exists(audio));
    // The argument is required but has no say in the place: the folder that appears is the one
    // below the data folder, not "/ignored".
    EXPECT_EQ(app.invoke("list_audio_files", {{"directory", "/ignored"}}).value(), core::Json::array());
    EXPECT_TRUE(std::filesystem::is_directory(audio));
}

TEST(ListAudioFiles, KeepsOnlyRegularFilesWithTheLowerCaseOpusExtension) {
    testkit::TestApp app;
    const std::filesystem::path audio = app.data_dir() / "user/resources/audio";
    testkit::write_file(audio / "bell.opus", "x");
    testkit::write_file(audio / "LOUD.OPUS", "x");
    testkit::write_file(audio / "song.mp3", "x");
    testkit::write_file(audio / ".opus", "x");  // a hidden file without an extension
    std::filesystem::create_directories(audio / "folder.opus");
    testkit::write_file(app.data_dir() / "elsewhere.opus", "x");
    // A link is judged by its target but listed under its own path: linked.opus leads to a regular
    // file and is kept, while dangling.opus leads nowhere and is dropped without failing the
    // listing.
    std::filesystem::create_symlink(app.data_dir() / "elsewhere.opus", audio / "linked.opus");
    std::filesystem::create_symlink(audio / "gone", audio / "dangling.opus");

    const core::Json listed = app.invoke("list_audio_files", {{"directory", ""}}).value();
    std::vector<std::string> paths = listed.get<std::vector<std::string>>();
    // Directory iteration has no fixed order, so the paths are sorted before the comparison.
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{(audio / "bell.opus").string(), (audio / "linked.opus").string()}));
}

TEST(ListAudioFiles, RequiresTheDirectoryKeyAndReportsAFolderThatCannotBeMade) {
    testkit::TestApp app;
    EXPECT_EQ(app.invoke("list_audio_files").error(),
              "invalid args `directory` for command `list_audio_files`: command list_audio_files missing required key "
              "directory");
    // A regular file now stands where a parent of the audio folder belongs, so creating the folder
    // fails and the system's own error text becomes the answer.
    testkit::write_file(app.data_dir() / "user/resources", "a file where the folder should be");
    EXPECT_EQ(app.invoke("list_audio_files", {{"directory", "x"}}).error(), "Not a directory");
}

class VideoToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::write_recording_program(temp_ / "bin" / "ffmpeg", records_);
        // The fake's folder goes first so that a bare "ffmpeg" resolves to it. The old PATH stays
        // behind it for other programs, such as those a script needs.
        path_.emplace("PATH", (temp_ / "bin").string() + ":" + std::getenv("PATH"));
        std::filesystem::create_directories(work_);
    }

    testkit::TempDir temp_;
    std::filesystem::path records_ = temp_ / "records";
    std::filesystem::path work_ = temp_ / "work";
    std::optional<testkit::ScopedEnv> path_;
};

TEST_F(VideoToolsTest, RunsTheToolInTheWorkingFolderWithItsArguments) {
    // The percent pattern and the space in the last name would change if the arguments were joined
    // or went through a shell. They must arrive as the same six strings.
    const std::vector<std::string> args = {"-y", "-i", "frame_%04d.png", "-c:v", "libx264", "out put.mp4"};
    ASSERT_TRUE(handlers::media::run_video_tools("ffmpeg", work_, args));
    const auto calls = testkit::recorded_calls(records_, "ffmpeg");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, args);
    // A process sees its working folder with links resolved, so the expected path is made
    // canonical too.
    EXPECT_EQ(std::filesystem::path(calls[0].cwd), std::filesystem::canonical(work_));
}

TEST_F(VideoToolsTest, TurnsFailuresIntoShortTexts) {
    struct Case {
        const char* name;
        std::optional<std::string> stderr_text;
        std::string exit_code;
        std::string expected;
    };
    // The first line of the tool's stderr becomes the message. "bad input\r\nmore\n" is cut at the
    // line feed and loses its carriage return, which leaves "bad input". The lone byte E9 is not
    // valid UTF-8 and turns into U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases = {
        {"two lines", "Unknown encoder 'x'\nConversion failed!\n", "1", "Video tools failed: Unknown encoder 'x'"},
        {"nothing written", std::nullopt, "1", "Video tools failed: unknown error"},
        {"windows line end", "bad input\r\nmore\n", "3", "Video tools failed: bad input"},
        {"invalid bytes", "caf\xe9 broken\n", "1", "Video tools failed: caf\xEF\xBF\xBD broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables live for one round of the loop, so a text set for one case cannot leak
        // into the next.
        testkit::ScopedEnv err("FAKE_STDERR", c.stderr_text);
        testkit::ScopedEnv code("FAKE_EXIT_CODE", c.exit_code);
        EXPECT_EQ(handlers::media::run_video_tools("ffmpeg", work_, {"-version"}).error(), c.expected);
    }
}

TEST_F(VideoToolsTest, ReportsAToolThatCannotStartOrIsKilled) {
    EXPECT_EQ(handlers::media::run_video_tools((temp_ / "no-such-ffmpeg").string(), work_, {}).error(),
              "Video tools failed to start: No such file or directory");
    // The missing folder gets a text of its own. The system error for it would be the same "No
    // such file or directory" as for a missing program.
    EXPECT_EQ(handlers::media::run_video_tools("ffmpeg", temp_ / "missing", {}).error(),
              "Video tools failed to start: working folder " + (temp_ / "missing").string() + " does not exist");
    // $$ is the script's own process id, so it ends by a signal and has no exit code. The line it
    // wrote before dying must still be reported.
    testkit::write_file(temp_ / "bin" / "killed", "#!/bin/sh\necho dying >&2\nkill -KILL $$\n");
    std::filesystem::permissions(temp_ / "bin" / "killed", std::filesystem::perms::owner_all);
    EXPECT_EQ(handlers::media::run_video_tools("killed", work_, {}).error(), "Video tools failed: dying");
}

}  // namespace

// Debian's ffmpeg itself, when installed (scripts/setup installs it).
TEST(VideoToolsWithFfmpeg, MakesAVideoAndReportsTheFirstErrorLine) {
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testkit::TempDir temp;
    // The lavfi source generates the picture, so no input file is needed. The relative "red.mp4"
    // lands in the temporary folder because that is the working folder.
    ASSERT_TRUE(handlers::media::run_video_tools(
        "/usr/bin/ffmpeg", temp.path(),
        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.2", "-y", "red.mp4"}));
    EXPECT_GT(std::filesystem::file_size(temp / "red.mp4"), 0u);
    // Without -hide_banner the version banner would be the first line on stderr and would be
    // reported in place of the error.
    EXPECT_EQ(handlers::media::run_video_tools("/usr/bin/ffmpeg", temp.path(), {"-hide_banner", "-i", "missing.mp4"})
                  .error(),
              "Video tools failed: missing.mp4: No such file or directory");
}
