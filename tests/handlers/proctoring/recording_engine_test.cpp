// The recording engine's pure parts: the recorder's argument lists for both capture back ends,
// the device listings read from fixtures, the encoder list, the clamps and the ffmpeg lookup.
#include "handlers/proctoring/recording_engine.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/temp_dir.h"

namespace handlers::proctoring {
namespace {

namespace fs = std::filesystem;

// Joins the arguments with single spaces, so a list can be compared with one string and a mismatch
// reads like a command line. This shows the boundaries between arguments as long as none of them
// contains a space, which holds for the graphs and paths used here.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
    return out;
}

// The values are index, name, source and size. The source is what follows -i, here display :99
// with the offset 0,0, and the size becomes -video_size.
const CaptureDevice kScreen{"0", "Capture screen 0 (screen 1920x1080+0+0)", ":99+0,0", "1920x1080"};
const CaptureDevice kCamera{"0", "Cam", "/dev/video0", "640x480"};
const CaptureDevice kMicrophone{"0", "alsa_input.mic", "alsa_input.mic", ""};

// The pieces below are strung together without separators, so their spaces matter. The head and
// the inputs end in one; the graphs do not, which is why the two output pieces also begin with
// one.
constexpr const char* kHead = "-hide_banner -loglevel info -nostats ";
// Options stand before the -i they belong to, because ffmpeg applies them to the next input. Wall
// clock timestamps put the separately captured screen, camera and microphone on one time line.
constexpr const char* kLinuxScreen =
    "-use_wallclock_as_timestamps 1 -f x11grab -framerate 8 -draw_mouse 1 -video_size 1920x1080 "
    "-thread_queue_size 1024 -i :99+0,0 ";
constexpr const char* kLinuxCamera =
    "-use_wallclock_as_timestamps 1 -f v4l2 -framerate 30 -video_size 640x480 -thread_queue_size 1024 "
    "-i /dev/video0 ";
constexpr const char* kLinuxMicrophone =
    "-use_wallclock_as_timestamps 1 -f pulse -thread_queue_size 2048 -i alsa_input.mic ";
// -re reads the test source at its native rate. Without it a generated source would run as fast as
// the encoder can take it, and recorded time would no longer match real time.
constexpr const char* kLavfiScreen = "-re -f lavfi -i testsrc2=size=1280x800:rate=8 ";
constexpr const char* kLavfiCamera = "-re -f lavfi -i testsrc=size=640x480:rate=30 ";
constexpr const char* kLavfiMicrophone = "-re -f lavfi -i sine=frequency=440:sample_rate=32000 ";
// Both pictures are scaled into boxes of the same height, as hstack requires, giving 1760x800. A
// 1920x1080 screen becomes 1280x720 with 40 rows of padding above and below; a 640x480 camera
// becomes 480x360 with 220 rows above and below.
constexpr const char* kBothGraph =
    "-filter_complex [0:v]fps=8,scale=1280:800:force_original_aspect_ratio=decrease,"
    "pad=1280:800:(ow-iw)/2:(oh-ih)/2:color=black[scr];[1:v]fps=8,scale=480:800:"
    "force_original_aspect_ratio=decrease,pad=480:800:(ow-iw)/2:(oh-ih)/2:color=#141416[cam];"
    "[scr][cam]hstack=inputs=2[vraw];[vraw]format=yuv420p,setrange=tv[v]";
constexpr const char* kCameraGraph =
    "-filter_complex [0:v]fps=8,scale=960:720:force_original_aspect_ratio=decrease,"
    "pad=960:720:(ow-iw)/2:(oh-ih)/2:color=black[vraw];[vraw]format=yuv420p,setrange=tv[v]";
constexpr const char* kScreenGraph =
    "-filter_complex [0:v]fps=8,scale=1280:800:force_original_aspect_ratio=decrease,"
    "pad=1280:800:(ow-iw)/2:(oh-ih)/2:color=black[vraw];[vraw]format=yuv420p,setrange=tv[v]";
// 32 frames at 8 per second put a keyframe at least every 4 seconds. Segments are cut at
// keyframes, and 240 seconds is a multiple of 4, so the cut can fall on the planned mark.
constexpr const char* kVideoOut =
    " -map [v] -fps_mode cfr -r 8 -c:v libx265 -preset ultrafast -crf 32 -tag:v hvc1 -pix_fmt yuv420p -g 32 ";
// Maps the [a] label as well, so it fits just those graphs that have an audio branch appended.
constexpr const char* kSoundOut =
    " -map [v] -map [a] -fps_mode cfr -r 8 -c:v libx265 -preset ultrafast -crf 32 -tag:v hvc1 -pix_fmt yuv420p "
    "-g 32 -c:a aac -b:a 64k -ac 1 -ar 32000 ";
// The movflags give a fragmented MP4: the header is written first and data follows in fragments,
// so a file cut short stays readable up to its last whole fragment. Resetting the timestamps lets
// a segment be played on its own, and %03d makes the first one seg_000.mp4.
constexpr const char* kSegments =
    "-f segment -segment_time 240 -reset_timestamps 1 -segment_format mp4 -segment_format_options "
    "movflags=+frag_keyframe+empty_moov+default_base_moof /rec/s1/seg_%03d.mp4";

// One choice of inputs and the command line it must give. The three flags decide which devices are
// put into the plan.
struct ArgumentCase {
    const char* name;
    CaptureBackend backend;
    bool screen, camera, microphone;
    std::string expected;
};

TEST(RecorderArguments, FollowTheInputsChosenOnBothBackEnds) {
    // Held as a std::string because two plain character pointers cannot be added with +.
    const std::string s = kHead;
    // The audio label follows the number of video inputs before it: the microphone is [2:a] after
    // screen and camera, but [1:a] when the camera is absent. A fixed number would address the
    // wrong input in one of the two cases.
    const std::vector<ArgumentCase> cases{
        {"linux screen camera microphone", CaptureBackend::linux_devices, true, true, true,
         s + kLinuxScreen + kLinuxCamera + kLinuxMicrophone + kBothGraph +
             ";[2:a]aresample=async=1000:first_pts=0[a]" + kSoundOut + kSegments},
        {"linux camera only", CaptureBackend::linux_devices, false, true, false,
         s + kLinuxCamera + kCameraGraph + kVideoOut + kSegments},
        {"linux screen only", CaptureBackend::linux_devices, true, false, false,
         s + kLinuxScreen + kScreenGraph + kVideoOut + kSegments},
        {"linux microphone without camera", CaptureBackend::linux_devices, true, false, true,
         s + kLinuxScreen + kLinuxMicrophone + kScreenGraph + ";[1:a]aresample=async=1000:first_pts=0[a]" +
             kSoundOut + kSegments},
        {"lavfi screen camera microphone", CaptureBackend::lavfi, true, true, true,
         s + kLavfiScreen + kLavfiCamera + kLavfiMicrophone + kBothGraph +
             ";[2:a]aresample=async=1000:first_pts=0[a]" + kSoundOut + kSegments},
        {"lavfi camera only", CaptureBackend::lavfi, false, true, false,
         s + kLavfiCamera + kCameraGraph + kVideoOut + kSegments},
        {"lavfi screen only", CaptureBackend::lavfi, true, false, false,
         s + kLavfiScreen + kScreenGraph + kVideoOut + kSegments},
        {"lavfi microphone without camera", CaptureBackend::lavfi, true, false, true,
         s + kLavfiScreen + kLavfiMicrophone + kScreenGraph + ";[1:a]aresample=async=1000:first_pts=0[a]" +
             kSoundOut + kSegments},
    };
    const DeviceLists lavfi = lavfi_devices();
    for (const auto& c : cases) {
        RecorderPlan plan;
        plan.backend = c.backend;
        // The sources differ between the back ends, so the lavfi cases take their devices from
        // lavfi_devices() and the others from the constants above. Inputs not chosen stay unset in
        // the plan.
        const bool test = c.backend == CaptureBackend::lavfi;
        if (c.screen) plan.screen = test ? lavfi.screens[0] : kScreen;
        if (c.camera) plan.camera = test ? lavfi.cameras[0] : kCamera;
        if (c.microphone) plan.microphone = test ? lavfi.microphones[0] : kMicrophone;
        plan.encoder = "libx265";
        plan.folder = "/rec/s1";
        auto args = recorder_arguments(plan);
        ASSERT_TRUE(args) << c.name;
        EXPECT_EQ(joined(*args), c.expected) << c.name;
    }
}

// A microphone is a valid input but not enough on its own; the plan needs a screen or a camera to
// give the video.
TEST(RecorderArguments, RefuseAPlanWithoutVideo) {
    RecorderPlan plan;
    plan.microphone = kMicrophone;
    plan.encoder = "libx265";
    EXPECT_EQ(recorder_arguments(plan).error(), "Nothing to record: neither screen nor camera required");
}

TEST(DeviceListings, ScreensComeFromTheMonitors) {
    const auto screens = screens_from_monitors({{"DP-1", 2560, 1440, 0, 0}, {"HDMI-1", 1920, 1080, 2560, 180}}, ":1");
    ASSERT_EQ(screens.size(), 2u);
    // The JSON carries index and name alone. Source and size do not appear in it, so they are
    // checked on the struct afterwards.
    EXPECT_EQ(core::Json(screens).dump(),
              R"x([{"index":"0","name":"Capture screen 0 (DP-1 2560x1440+0+0)"},)x"
              R"x({"index":"1","name":"Capture screen 1 (HDMI-1 1920x1080+2560+180)"}])x");
    // The source is the display followed by the monitor's position: :1 and the offset 2560, 180
    // give ":1+2560,180".
    EXPECT_EQ(screens[1].source, ":1+2560,180");
    EXPECT_EQ(screens[1].size, "1920x1080");
}

TEST(DeviceListings, CamerasAreTheCaptureNodesInSysfs) {
    testkit::TempDir temp;
    // Builds one device folder as sysfs shows it. A null label or index leaves that file out,
    // which differs from an empty file.
    auto node = [&](const std::string& name, const char* label, const char* index) {
        fs::create_directories(temp.path() / name);
        if (label) std::ofstream(temp.path() / name / "name") << label << "\n";
        if (index) std::ofstream(temp.path() / name / "index") << index << "\n";
    };
    // Created before video2, and also ahead of it in text order, so the expected result shows that
    // nodes are sorted by number: 2, 4, 10.
    node("video10", "USB Camera B", "0");
    node("video2", "USB Camera A", "0");
    node("video3", "USB Camera A", "1");  // the metadata node of the same camera
    // With no name file the node's own name serves as the label, and with no index file it still
    // counts as a capture node.
    node("video4", nullptr, nullptr);
    node("vbi0", "Teletext", "0");
    const auto cameras = cameras_from_sysfs(temp.path(), "/dev");
    // Five nodes leave three cameras: video3 drops out for its index of 1 and vbi0 because it is
    // not a video node. The survivors are numbered from 0 again, whatever their node numbers.
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(core::Json(cameras).dump(),
              R"x([{"index":"0","name":"USB Camera A"},{"index":"1","name":"video4"},)x"
              R"x({"index":"2","name":"USB Camera B"}])x");
    EXPECT_EQ(cameras[0].source, "/dev/video2");
    EXPECT_EQ(cameras[2].source, "/dev/video10");
    // A missing sysfs folder, as on a machine without cameras, means an empty list and not an
    // error.
    EXPECT_TRUE(cameras_from_sysfs(temp.path() / "missing").empty());
}

TEST(DeviceListings, MicrophonesAreTheSourcesThatAreNotMonitors) {
    // Fields are separated by tabs and the second one is the source's name. The monitor source,
    // the blank line and the line without tabs are skipped, while the last line counts although it
    // has no line end. The list numbers its own entries, so pactl's 1 and 7 become 0 and 1.
    const std::string listing =
        "0\talsa_output.pci-0000_00_1f.3.analog-stereo.monitor\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tSUSPENDED\n"
        "1\talsa_input.pci-0000_00_1f.3.analog-stereo\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tRUNNING\n"
        "\n"
        "garbage line\n"
        "7\tbluez_input.headset\tmodule-bluez5-device.c\ts16le 1ch 16000Hz\tIDLE";
    const auto microphones = microphones_from_pactl(listing);
    EXPECT_EQ(core::Json(microphones).dump(),
              R"x([{"index":"0","name":"alsa_input.pci-0000_00_1f.3.analog-stereo"},)x"
              R"x({"index":"1","name":"bluez_input.headset"}])x");
    EXPECT_EQ(microphones[1].source, "bluez_input.headset");
}

// A word here is bounded by white space or the ends of the text. That rules out a longer name on
// either side as well as "(uses libx265-like", where a bracketed remark merely mentions the
// encoder.
TEST(EncoderList, CountsOnlyWholeWords) {
    const struct {
        const char* listing;
        bool listed;
    } cases[] = {
        {" V....D libx265              libx265 H.265 / HEVC (codec hevc)\n", true},
        {" V....D libx265_alt          an encoder whose name only starts with it\n", false},
        {" V....D mylibx265            (uses libx265-like settings)\n", false},
        {"", false},
        {"libx265", true},
    };
    for (const auto& c : cases) EXPECT_EQ(encoder_listed(c.listing, "libx265"), c.listed) << c.listing;
}

// Frame rates are held to 4 to 30 with 8 as the default, segment lengths to 30 to 900 seconds with
// 240 as the default. Values outside move to the nearer end, so 2 gives 4 and 5000 gives 900. The
// defaults are the numbers seen in the expected command lines above.
TEST(StartOptions, ClampFramesAndSegmentLengths) {
    EXPECT_EQ(effective_fps(std::nullopt), 8u);
    EXPECT_EQ(effective_fps(2), 4u);
    EXPECT_EQ(effective_fps(99), 30u);
    EXPECT_EQ(effective_fps(12), 12u);
    EXPECT_EQ(effective_segment_seconds(std::nullopt), 240u);
    EXPECT_EQ(effective_segment_seconds(10), 30u);
    EXPECT_EQ(effective_segment_seconds(5000), 900u);
}

// The candidates are added from the least to the most preferred, and nothing is removed, so a
// later find also proves that it outranks the earlier ones.
TEST(FindFfmpeg, PrefersTheCarriedProgramThenThePath) {
    testkit::TempDir temp;
    const fs::path exe = temp.path() / "app" / "bin";
    const fs::path on_path = temp.path() / "tools";
    fs::create_directories(exe);
    fs::create_directories(on_path);
    // An empty file without execute permission is enough, as the lookup goes by the file's
    // presence.
    std::ofstream(on_path / "ffmpeg") << "";
    // The first folder does not exist, so the search has to pass over it and go on to the second.
    const std::string path_variable = (temp.path() / "nothing").string() + ":" + on_path.string();

    auto found = media::find_ffmpeg_from(exe, path_variable);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, on_path / "ffmpeg");
    EXPECT_FALSE(found->bundled);

    fs::create_directories(temp.path() / "app" / "binaries");
    std::ofstream(temp.path() / "app" / "binaries" / "ffmpeg-x86_64-unknown-linux-gnu") << "";
    found = media::find_ffmpeg_from(exe, path_variable);
    ASSERT_TRUE(found);
    // Paths are compared by their text and not resolved, so the expected value keeps the ".." just
    // as the lookup puts it together.
    EXPECT_EQ(found->path, exe / ".." / "binaries" / "ffmpeg-x86_64-unknown-linux-gnu");
    EXPECT_TRUE(found->bundled);

    std::ofstream(exe / "ffmpeg") << "";
    found = media::find_ffmpeg_from(exe, path_variable);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, exe / "ffmpeg");
    EXPECT_TRUE(found->bundled);

    // Without the executable's folder and with an empty PATH only the system folders are tried.
    found = media::find_ffmpeg_from(std::nullopt, "");
    // Whether a system ffmpeg exists depends on the machine. Finding none is accepted; if one is
    // found, it must come from a known folder and not count as bundled.
    if (found) {
        EXPECT_FALSE(found->bundled);
        EXPECT_TRUE(found->path == "/usr/bin/ffmpeg" || found->path == "/usr/local/bin/ffmpeg" ||
                    found->path == "/opt/homebrew/bin/ffmpeg");
    }
}

}  // namespace
}  // namespace handlers::proctoring
