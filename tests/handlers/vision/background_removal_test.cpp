// Background removal through generate_vision_text_local with the fake sidecar, and the
// segmentation model's download from the fake model hub and a second mirror.
#include <fstream>

#include <gtest/gtest.h>

#include "fakes/hub_fake.h"
#include "handlers/vision/background_removal.h"
#include "handlers/vision/vision_files.h"
#include "kit/scoped_env.h"
#include "kit/temp_dir.h"
#include "kit/test_app.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "kit/child.h"
#include "platform/shell.h"

namespace fs = std::filesystem;

namespace {

using Events = std::vector<std::pair<std::string, std::string>>;  // status, message

// The callback runs once per position and must return something indexable with at least `bands`
// entries. Pixels lie row by row with their bands side by side, so band 0 of (10, 20) in a
// 1000-wide, 3-band picture is byte (20 * 1000 + 10) * 3 = 60030.
codecs::Pixels filled(int width, int height, int bands, auto pixel) {
    codecs::Pixels out{width, height, bands, std::string(static_cast<std::size_t>(width) * height * bands, '\0')};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto value = pixel(x, y);
            for (int b = 0; b < bands; ++b) {
                out.data[(static_cast<std::size_t>(y) * width + x) * bands + b] = static_cast<char>(value[b]);
            }
        }
    }
    return out;
}

class BackgroundRemoval : public ::testing::Test {
protected:
    BackgroundRemoval() {
        fs::create_directories(sidecars_.path() / "binaries");
        fs::create_symlink(testkit::bin_dir() / "fakes" / "dz_fake_vadovedad", sidecars_.path() / "binaries" / "vadovedad");
        fs::create_directories(model().parent_path());
        std::ofstream(model()) << "";  // an existing model, even empty, is used as it is
        // The sidecar's result: 320 x 320, transparent on its left half.
        EXPECT_TRUE(handlers::vision::save_png(result_, filled(320, 320, 4, [](int x, int) {
                                                   // The colour differs from the photo's, whose third
                                                   // band is 77, so the colour checks can tell the two
                                                   // pictures apart. The edge at column 160 of 320
                                                   // falls near column 500 once stretched to a width of
                                                   // 1000.
                                                   return std::array<int, 4>{9, 9, 9, x < 160 ? 0 : 255};
                                               })));
    }
    fs::path model() const { return app_.data_dir() / "user" / "resources" / "medium.onnx"; }
    // Red and green follow the coordinates modulo 256, so a test can work out the expected colour:
    // (900, 700) holds 132, 188, 77.
    fs::path input(const std::string& name = "photo.png") {
        const fs::path file = app_.data_dir() / "user" / "images" / name;
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(handlers::vision::save_png(file, filled(1000, 800, 3, [](int x, int y) {
                                                   return std::array<int, 3>{x % 256, y % 256, 77};
                                               })));
        return file;
    }
    // "remove background" in the prompt selects this task, whatever its capitals. On success the
    // answer is the new picture's path relative to the data folder.
    core::Result<core::Json> remove(const std::string& image_url) {
        return app_.invoke("generate_vision_text_local", {{"prompt", "Please Remove Background now"},
                                                          {"localPath", "x"},
                                                          {"isGpu", false},
                                                          {"id", "bg"},
                                                          {"stopParam", ""},
                                                          {"maxTokens", -1},
                                                          {"imageUrl", image_url}});
    }
    // Emptying the log after reading means that a call returns what was emitted since the previous
    // one, which lets the failure loop compare whole lists run by run.
    Events events() {
        Events out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "bg") out.emplace_back(emitted.payload["status"], emitted.payload["message"]);
        }
        app_.shell().clear_emitted();
        return out;
    }

    // Order matters: the next three members take their paths from this folder, and app_ comes last
    // so that both variables are set before it is built. Destruction runs in reverse, so the
    // folder outlives the app.
    testkit::TempDir sidecars_;
    fs::path result_ = sidecars_.path() / "result.png";
    testkit::ScopedEnv dev_{"DOZEZAVIV_SIDECAR_DEV_DIR", sidecars_.path().string()};
    testkit::ScopedEnv result_env_{"FAKE_VADOVEDAD_RESULT", result_.string()};
    testkit::TestApp app_;
};

// The input is 1000 x 800 and the sidecar's picture 320 x 320, so the answer must take its size
// and colours from the input and just the alpha from the sidecar, stretched to fit.
TEST_F(BackgroundRemoval, TheResultTakesTheInputsSizeAndColoursAndIsRecorded) {
    input();
    const auto answer = remove("user/images/photo.png");
    ASSERT_TRUE(answer) << answer.error();
    const std::string path = *answer;
    EXPECT_TRUE(path.starts_with("user/images/rm_bg_") && path.ends_with(".png")) << path;
    const auto out = handlers::vision::open_pixels(app_.data_dir() / path, {}, 4);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width, 1000);
    EXPECT_EQ(out->height, 800);
    const auto at = [&](int x, int y, int band) {
        // The bytes are plain char, which may be signed; without the cast an alpha of 255 could
        // read as -1.
        return static_cast<unsigned char>(out->data[(static_cast<std::size_t>(y) * 1000 + x) * 4 + band]);
    };
    EXPECT_EQ(at(10, 20, 0), 10);
    EXPECT_EQ(at(10, 20, 1), 20);
    // Column 10 of 1000 lands near column 3 of 320, in the transparent half; column 900 lands at
    // 288, in the opaque one.
    EXPECT_EQ(at(10, 20, 3), 0);
    EXPECT_EQ(at(900, 700, 0), 900 % 256);
    EXPECT_EQ(at(900, 700, 3), 255);
    EXPECT_EQ(events(), (Events{{"STARTING", "Starting vision text generation"},
                                {"PROCESSING", "Background removal in progress..."},
                                {"BACKGROUND_REMOVED", path},
                                {"GENERATING_TEXT", path},
                                {"FINISHED_TEXT", path}}));
    auto store = db::Connection::open(db::store_file(app_.data_dir()));
    ASSERT_TRUE(store);
    auto row = store->prepare("SELECT parent_id || ' ' || entry_type || ' ' || name FROM images WHERE path = ?1");
    ASSERT_TRUE(row);
    ASSERT_TRUE(row->bind_text(1, path));
    ASSERT_TRUE(row->step().value_or(false));
    // "user/images/" is 12 characters long, so the rest is the bare file name.
    EXPECT_EQ(row->column_text(0), "0 file " + path.substr(12));
}

TEST_F(BackgroundRemoval, TheRealSidecarRunsInTheTempFolderOnAGeneratedModel) {
    // The built vadovedad on a 320 x 320 model whose mask is the picture's red: red x % 256 gives
    // alpha of about x % 256.
    fs::remove(sidecars_.path() / "binaries" / "vadovedad");
    // The fixture has already placed the fake under this name, and a symlink cannot be created
    // over an existing entry, hence the removal first.
    fs::create_symlink(DOZEZAVIV_VADOVEDAD, sidecars_.path() / "binaries" / "vadovedad");
    // overwrite_existing is needed because the fixture left an empty model at this path.
    fs::copy_file(fs::path(DOZEZAVIV_SIDECAR_MODELS_DIR) / "echo_320.onnx", model(), fs::copy_options::overwrite_existing);
    input();
    const auto answer = remove("user/images/photo.png");
    ASSERT_TRUE(answer) << answer.error();
    const auto out = handlers::vision::open_pixels(app_.data_dir() / *answer, {}, 4);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->width, 1000);
    EXPECT_EQ(out->height, 800);
    const auto at = [&](int x, int y, int band) {
        return static_cast<unsigned char>(out->data[(static_cast<std::size_t>(y) * 1000 + x) * 4 + band]);
    };
    EXPECT_EQ(at(10, 20, 0), 10);
    // Resampling to 320 and back blurs the values, so the bounds are loose: red 20 must give less
    // than 40 and red 240 more than 200. Column 240 is still 16 pixels short of 256, where red
    // falls back to 0.
    EXPECT_LT(at(20, 400, 3), 40);
    EXPECT_GT(at(240, 400, 3), 200);
    // The sidecar makes its output_images folder in its working folder, the data folder's user/temp.
    EXPECT_TRUE(fs::is_directory(app_.data_dir() / "user" / "temp" / "output_images"));
}

TEST_F(BackgroundRemoval, TheSidecarsFailures) {
    const fs::path image = input();
    const std::string final_text =
        "Background removal failed. Please try again with a different image or contact support.\nError details: ";
    // Each row pairs a mode with the events it adds. The last event's message is also the error
    // that the command returns; for a non-zero exit or a signal the details after "Error details:
    // " stay empty.
    const std::vector<std::tuple<std::string, Events>> cases{
        {"error", {{"ERROR", "Error: cannot read input\n"}, {"ERROR", final_text + "Error: cannot read input\n"}}},
        {"panic",
         {{"ERROR", "thread 'main' panicked at src/main.rs:1\n"},
          {"ERROR", final_text + "thread 'main' panicked at src/main.rs:1\n"}}},
        {"exit1", {{"ERROR", "Process failed with exit code: Some(1)"}, {"ERROR", final_text}}},
        {"signal", {{"ERROR", "Process failed with exit code: None"}, {"ERROR", final_text}}},
        {"silent", {{"ERROR", final_text + "no output file\n"}}},
    };
    for (const auto& [mode, sidecar_events] : cases) {
        SCOPED_TRACE(mode);
        testkit::ScopedEnv mode_env("FAKE_VADOVEDAD_MODE", mode);
        const auto answer = remove(image.string());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), sidecar_events.back().second);
        Events expected{{"STARTING", "Starting vision text generation"},
                        {"PROCESSING", "Background removal in progress..."}};
        expected.insert(expected.end(), sidecar_events.begin(), sidecar_events.end());
        // The returned error is emitted once more at the end, so the "error" mode gives five
        // events in total and "silent" four.
        expected.emplace_back("ERROR", answer.error());
        EXPECT_EQ(events(), expected);
    }
    // Noise is skipped, even a line holding "error" behind a colour code.
    testkit::ScopedEnv noise("FAKE_VADOVEDAD_MODE", "noise");
    EXPECT_TRUE(remove(image.string()));
}

TEST_F(BackgroundRemoval, AMissingSidecarListsItsCandidates) {
    const fs::path image = input();
    testkit::ScopedEnv dev("DOZEZAVIV_SIDECAR_DEV_DIR", (sidecars_.path() / "none").string());
    const auto answer = remove(image.string());
    ASSERT_FALSE(answer);
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string searched = "\"" + (exe / "vadovedad-x86_64-unknown-linux-gnu").string() + "\", \"" +
                                 (exe / "vadovedad").string() + "\", \"" +
                                 (sidecars_.path() / "none" / "binaries" / "vadovedad-x86_64-unknown-linux-gnu").string() +
                                 "\", \"" + (sidecars_.path() / "none" / "binaries" / "vadovedad").string() + "\"]";
    EXPECT_TRUE(answer.error().starts_with("Background removal sidecar missing: Sidecar binary vadovedad not found. "
                                           "Searched: ["))
        << answer.error();
    EXPECT_TRUE(answer.error().ends_with(searched)) << answer.error();
    // The sidecar is still not to be found here, yet the error names the picture, so the picture
    // is checked first.
    EXPECT_EQ(remove("user/images/none.png").error(),
              "Image file not found at path: " + (app_.data_dir() / "user/images/none.png").string());
    EXPECT_FALSE(remove("../outside.png"));
}

// Calls ensure_segmentation_model directly, without a picture or a sidecar. The hub must be
// declared first, since the mirror address and both variables are made from its base address.
class Segmentation : public ::testing::Test {
protected:
    fs::path model() const { return app_.data_dir() / "user" / "resources" / "medium.onnx"; }
    core::Result<std::string> ensure() {
        return handlers::vision::ensure_segmentation_model("seg", platform::AppHandle(app_.shell()));
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "seg") out.push_back(emitted.payload["message"]);
        }
        app_.shell().clear_emitted();
        return out;
    }
    testkit::FakeHub hub_;
    std::string second_ = hub_.base_url() + "/mirror/u2net.onnx";
    testkit::ScopedEnv hub_env_{"DOZEZAVIV_MODEL_HUB_URL", hub_.base_url()};
    testkit::ScopedEnv mirror_env_{"DOZEZAVIV_SEGMENTATION_MIRROR_2", second_};
    testkit::TestApp app_;
};

TEST_F(Segmentation, MirrorsInTurn) {
    const std::string first = hub_.base_url() + "/dozezaviv/Annotators/resolve/main/u2net.onnx";
    hub_.put("dozezaviv/Annotators", "u2net.onnx", {"gone", 404});
    // Nothing is registered for the second mirror yet, so it answers 404 as well, and the message
    // reports the mirror tried last.
    EXPECT_EQ(ensure().error(),
              "Failed to download U2Net model from all mirrors. Last error: HTTP 404 Not Found from " + second_);
    EXPECT_FALSE(fs::exists(model()));

    hub_.server().on("GET", "/mirror/u2net.onnx", testkit::Reply{.body = std::string(5000, 'm')});
    {
        testkit::ScopedEnv cap("DOZEZAVIV_VISION_MODEL_MAX_BYTES", "100");
        EXPECT_EQ(ensure().error(), "Failed to download U2Net model from all mirrors. Last error: Stream error from " +
                                        second_ + ": The reply is larger than 100 bytes");
        // The 5000-byte reply breaks the 100-byte cap. A partial download must not stay behind, or
        // the next call would take it for a ready model.
        EXPECT_TRUE(fs::is_empty(model().parent_path()));
    }
    // Drops the messages of the two failed attempts, so that the list below belongs to the
    // successful one.
    messages();
    EXPECT_EQ(*ensure(), model().string());
    EXPECT_EQ(fs::file_size(model()), 5000U);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Downloading background removal model (one-time, ~170MB)...",
                                                    "Model ready, processing image..."}));
    EXPECT_EQ(*ensure(), model().string());
    EXPECT_TRUE(messages().empty());
    // The first three calls each tried this mirror and got 404; the fourth found the file and
    // asked nobody.
    EXPECT_EQ(hub_.requests_for("/dozezaviv/Annotators/resolve/main/u2net.onnx"), 3U);
    (void)first;
}

}  // namespace
