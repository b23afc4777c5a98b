// Recording renders with the real ffmpeg (through a wrapper that notes its arguments), checked
// with ffprobe.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/whole_file.h"
#include "handlers/cad/recording.h"
#include "kit/child.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class CadRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clip is encoded once and shared by the tests, which only read it; TearDownTestSuite
        // deletes it.
        webm_ = new std::string(make_video("webm", {"-c:v", "libvpx", "-b:v", "200k"}));
    }
    static void TearDownTestSuite() { delete webm_; }

    // Makes a clip of one second, 320x240 at 10 frames a second, with a sine tone, so that there
    // is sound for the render to drop. The file is read before the temp folder goes at the end of
    // the function.
    static std::string make_video(const std::string& ext, const std::vector<std::string>& codec) {
        testkit::TempDir dir;
        const fs::path out = dir / ("clip." + ext);
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "testsrc=duration=1:size=320x240:rate=10", "-f", "lavfi", "-i",
                                         "sine=duration=1"};
        argv.insert(argv.end(), codec.begin(), codec.end());
        argv.push_back(out.string());
        const auto ran = testkit::run_with_deadline(argv, {}, std::chrono::seconds(60));
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error());
        return core::read_whole_file(out).value_or("");
    }

    void SetUp() override {
        // The wrapper adds its arguments as one line to the log and then becomes ffmpeg through
        // exec, so the exit code and messages are those of the real tool. The stream closes with
        // this statement, before anything runs the script.
        std::ofstream(wrapper_) << "#!/bin/sh\necho \"$@\" >> '" << (dir_ / "ffmpeg-args.txt").string()
                                << "'\nexec ffmpeg \"$@\"\n";
        fs::permissions(wrapper_, fs::perms(0755));
    }

    std::vector<std::string> runs() const {
        std::vector<std::string> out;
        std::ifstream in(dir_ / "ffmpeg-args.txt");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // "codec_name pix_fmt" of each stream, one line a stream.
    static std::string probe(const fs::path& file) {
        // ffprobe prints the fields in its own order, not in the order asked for: codec name,
        // codec type, pixel format.
        const auto ran = testkit::run_with_deadline({"ffprobe", "-v", "error", "-show_entries",
                                                     "stream=codec_type,codec_name,pix_fmt", "-of", "csv=p=0",
                                                     file.string()});
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : ran.error());
        return ran ? ran->out : "";
    }

    // TMPDIR points at a folder of this test alone, so a match can only come from a render that
    // did not clean up.
    bool work_folders_left() const {
        for (const auto& entry : fs::directory_iterator(temp_.path())) {
            if (entry.path().filename().string().starts_with("duzive-recording-")) return true;
        }
        return false;
    }

    static inline std::string* webm_ = nullptr;
    testkit::TempDir dir_;
    testkit::TempDir temp_;
    // The folder is declared before this variable, which needs its path when it is built.
    testkit::ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
    fs::path wrapper_ = dir_ / "ffmpeg-wrapper";
};

// The play resolution equals the size of the clip, so font size and margins are in pixels of the
// video.
constexpr const char* kCaptions =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Alignment, MarginL, MarginR, MarginV\n"
    "Style: Default,DejaVu Sans,20,&H00FFFFFF,0,0,2,10,10,10\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Text\nDialogue: 0,0:00:00.00,0:00:01.00,Default,Hello\n";

TEST_F(CadRecording, AWebmWithCaptionsBecomesAnH264Mp4AndAGif) {
    // The .mov is replaced by .mp4 and .gif in the results, and the folder out does not exist
    // before the render.
    const fs::path path = dir_ / "out" / "spin.mov";
    const auto done = handlers::cad::render_recording(wrapper_, path.string(), ".WEBM", core::base64_encode(*webm_),
                                                      kCaptions, true);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, core::Json({{"video", (dir_ / "out" / "spin.mp4").string()},
                                 {"gif", (dir_ / "out" / "spin.gif").string()},
                                 {"captioned", true}}));
    // A single line means a single stream, so the tone was dropped, as -an asks.
    EXPECT_EQ(probe(dir_ / "out" / "spin.mp4"), "h264,video,yuv420p\n");
    EXPECT_EQ(probe(dir_ / "out" / "spin.gif").substr(0, 4), "gif,");
    const auto lines = runs();
    ASSERT_EQ(lines.size(), 2u);
    // The names are relative, so ffmpeg has to run inside the work folder. The second run reads
    // out.mp4 and not the raw clip, which puts the burned-in captions into the GIF too.
    EXPECT_EQ(lines[0],
              "-hide_banner -loglevel error -y -i raw.webm -vf ass=captions.ass -c:v libx264 -preset medium -crf 20 "
              "-pix_fmt yuv420p -movflags +faststart -an out.mp4");
    EXPECT_TRUE(lines[1].starts_with("-hide_banner -loglevel error -y -i out.mp4 -vf fps=10,scale=800:-1")) << lines[1];
    EXPECT_FALSE(work_folders_left());
}

TEST_F(CadRecording, BlankCaptionsAddNoFilterAndOtherContainersAreTakenForMp4) {
    struct Case {
        const char* ext;
        std::optional<std::string> captions;
        std::string raw;
    };
    // Captions of blanks alone count as none. The second clip is still WebM under the name
    // raw.mp4, which works because ffmpeg detects the container from the content.
    for (const Case& c : {Case{"webm", "   \n", "raw.webm"}, Case{"mkv", std::nullopt, "raw.mp4"}}) {
        SCOPED_TRACE(c.ext);
        // The wrapper appends to its log, so the runs of the case before would be counted as well.
        fs::remove(dir_ / "ffmpeg-args.txt");
        const auto done = handlers::cad::render_recording(wrapper_, (dir_ / "plain").string(), c.ext,
                                                          core::base64_encode(*webm_), c.captions, false);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*done, core::Json({{"video", (dir_ / "plain.mp4").string()}, {"gif", nullptr}, {"captioned", false}}));
        const auto lines = runs();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].find("-vf"), std::string::npos);
        // The space after the name makes sure that the whole argument matched.
        EXPECT_NE(lines[0].find("-i " + c.raw + " "), std::string::npos);
        EXPECT_FALSE(work_folders_left());
    }
}

TEST_F(CadRecording, WithoutFfmpegTheRecordingIsSavedAsItCame) {
    // Without a converter the extension follows the data, so clip.mp4 becomes clip.webm. The
    // captions and GIF asked for are reported as not made, and this is no error.
    const auto done =
        handlers::cad::render_recording(std::nullopt, (dir_ / "clip.mp4").string(), "webm", core::base64_encode(*webm_),
                                        kCaptions, true);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, core::Json({{"video", (dir_ / "clip.webm").string()}, {"gif", nullptr}, {"captioned", false}}));
    EXPECT_EQ(core::read_whole_file(dir_ / "clip.webm").value(), *webm_);
    EXPECT_FALSE(work_folders_left());
}

TEST_F(CadRecording, FailuresAnswerTheirTextsAndLeaveNoWorkFolder) {
    EXPECT_EQ(handlers::cad::render_recording(wrapper_, (dir_ / "x").string(), "webm", "@@", std::nullopt, false).error(),
              "Bad data: Invalid base64");
    // This is valid base64, so it passes the decoding that stopped the call above and fails only
    // in ffmpeg, after a work folder was needed. The check at the end covers both failures.
    const auto broken = handlers::cad::render_recording(wrapper_, (dir_ / "x").string(), "webm",
                                                        core::base64_encode("not a video"), std::nullopt, true);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Video tools failed: ")) << broken.error();
    EXPECT_FALSE(work_folders_left());
}

}  // namespace
