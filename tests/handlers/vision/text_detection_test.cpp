// Text detection through generate_vision_text_local on the real pipeline: pictures made here,
// resampled and made grey by libvips, run by the ONNX Runtime on stand-in models served by the
// fake model hub (the flat grey map: bright pixels are text; X*0 + C with a map C written here; a
// map of the wrong rank), and the model download's failures.
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "fakes/hub_fake.h"
#include "handlers/vision/text_detection.h"
#include "handlers/vision/vision_files.h"
#include "kit/raw_http_server.h"
#include "kit/scoped_env.h"
#include "kit/test_app.h"

namespace fs = std::filesystem;

namespace {

// Matches the 1024 x 1024 map of the models, so a pixel's coordinates in a made picture reappear
// unchanged in the report.
constexpr int kSide = 1024;
const std::string kRepo = "dozezaviv/onnxtr-linknet-resnet18";
// Built from kRepo, so it must stay below it: these objects are initialized in their order of
// declaration.
const std::string kModelPath = "/" + kRepo + "/resolve/main/model.onnx";

std::string model_bytes(const std::string& name) {
    return *core::read_whole_file(fs::path(DOZEZAVIV_TEST_MODELS_DIR) / name);
}

// A black 1024 x 1024 picture with white pixels at `text`.
fs::path picture(const fs::path& folder, const std::string& name, const std::vector<std::pair<int, int>>& text) {
    codecs::Pixels pixels{kSide, kSide, 3, std::string(static_cast<std::size_t>(kSide) * kSide * 3, '\0')};
    for (auto [x, y] : text) {
        // Setting all three bands gives pure white, which stays bright once made grey. For (5, 7)
        // the bytes start at (7 * 1024 + 5) * 3 = 21519.
        for (int band = 0; band < 3; ++band) pixels.data[(static_cast<std::size_t>(y) * kSide + x) * 3 + band] = '\xff';
    }
    const fs::path file = folder / name;
    EXPECT_TRUE(handlers::vision::save_png(file, pixels));
    return file;
}

// `to` is included: rows({10, 11, 13}, 3, 4) gives six pixels, two in each row.
std::vector<std::pair<int, int>> rows(std::initializer_list<int> ys, int from, int to) {
    std::vector<std::pair<int, int>> out;
    for (int y : ys) {
        for (int x = from; x <= to; ++x) out.emplace_back(x, y);
    }
    return out;
}

class TextDetection : public ::testing::Test {
protected:
    core::Result<core::Json> extract(const std::string& image, const std::string& prompt = "Please EXTRACT TEXT") {
        return app_.invoke("generate_vision_text_local", {{"prompt", prompt},
                                                          {"localPath", "llava:7b"},
                                                          {"isGpu", true},
                                                          {"id", "req-1"},
                                                          {"stopParam", ""},
                                                          {"maxTokens", 5},
                                                          {"imageUrl", image}});
    }
    // The log is not emptied here, so the list covers all the calls a test has made so far.
    std::vector<std::pair<std::string, std::string>> events() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& emitted : app_.shell().emitted()) {
            if (emitted.event == "req-1") {
                out.emplace_back(emitted.payload["status"].get<std::string>(), emitted.payload["event"].get<std::string>());
            }
        }
        return out;
    }
    fs::path model_file() const { return app_.data_dir() / "user" / "resources" / "linknet_text_extraction.onnx"; }

    testkit::FakeHub hub_;
    testkit::ScopedEnv hub_env_{"DOZEZAVIV_MODEL_HUB_URL", hub_.base_url()};
    testkit::TestApp app_;
};

TEST_F(TextDetection, ReportsOfMadePictures) {
    hub_.put(kRepo, "model.onnx", {model_bytes("text_flat.onnx")});
    const fs::path folder = app_.temp().path();
    // A region is a block of consecutive rows with text, and an empty row ends it: rows 10, 11 and
    // 13 make two regions. A gap within a row splits it into two lines, as in runs.png. The width
    // is last minus first, so a single pixel has width 0 and columns 0 to 1023 have 1023. In
    // last_row.png no empty row follows, so the end of the map must close the region.
    const std::vector<std::tuple<std::string, std::vector<std::pair<int, int>>, std::string>> cases{
        {"none.png", {}, "No text detected in image"},
        {"pixel.png", {{5, 7}}, "Text Region 1:\nLine at y=7: x=5-5 (0 pixels wide)\n"},
        {"last_row.png", rows({1023}, 0, 1023), "Text Region 1:\nLine at y=1023: x=0-1023 (1023 pixels wide)\n"},
        {"two.png", rows({10, 11, 13}, 3, 4),
         "Text Region 1:\nLine at y=10: x=3-4 (1 pixels wide)\nLine at y=11: x=3-4 (1 pixels wide)\n\n\n"
         "Text Region 2:\nLine at y=13: x=3-4 (1 pixels wide)\n"},
        {"runs.png", {{1, 2}, {2, 2}, {9, 2}, {1, 3}},
         "Text Region 1:\nLine at y=2: x=1-2 (1 pixels wide)\nLine at y=2: x=9-9 (0 pixels wide)\n"
         "Line at y=3: x=1-1 (0 pixels wide)\n"},
    };
    for (const auto& [name, text, report] : cases) {
        SCOPED_TRACE(name);
        const auto answer = extract(picture(folder, name, text).string());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, report);
    }
    // Five pictures cause one download, as the file stored by the first call serves the others.
    EXPECT_EQ(hub_.requests_for(kModelPath), 1U);
    const auto all = events();
    ASSERT_EQ(all.size(), 5 * cases.size());
    // The outer and inner commands both report under the same id, and their names tell them apart.
    // This first picture holds no text, and its call still runs through to FINISHED_TEXT.
    EXPECT_EQ(std::vector(all.begin(), all.begin() + 5), (std::vector<std::pair<std::string, std::string>>{
                                                             {"STARTING", "generate_vision_text_local"},
                                                             {"STARTING", "generate_text_local"},
                                                             {"CREATE_RICH_TEXT", "generate_text_local"},
                                                             {"GENERATING_TEXT", "generate_vision_text_local"},
                                                             {"FINISHED_TEXT", "generate_vision_text_local"},
                                                         }));
}

TEST_F(TextDetection, MapsOfExactlyHalfAndNotANumberHoldNoText) {
    fs::create_directories(model_file().parent_path());
    // With a model already in place the hub is not asked, which the request count at the end
    // confirms.
    std::ofstream(model_file(), std::ios::binary) << model_bytes("text_map.onnx");
    const fs::path image = picture(app_.temp().path(), "any.png", {{1, 1}});
    // Text needs a value strictly above one half. NaN compares false with everything, so a check
    // written as "not below or equal" would turn the whole map into text.
    for (float value : {0.5F, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<float> map(static_cast<std::size_t>(kSide) * kSide, value);
        // The temporary stream closes at the end of the statement, so all 1024 * 1024 * 4 =
        // 4194304 bytes are written out before the model is run.
        std::ofstream(model_file().parent_path() / "text_map.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size() * sizeof(float)));
        EXPECT_EQ(*extract(image.string()), "No text detected in image") << value;
    }
    EXPECT_EQ(hub_.requests_for(kModelPath), 0U);
}

TEST_F(TextDetection, FailuresOfTheModelAndThePicture) {
    const fs::path image = picture(app_.temp().path(), "p.png", {});
    hub_.put(kRepo, "model.onnx", {"gone", 404});
    EXPECT_EQ(extract(image.string()).error(), "Failed to download compatible model");
    EXPECT_FALSE(fs::exists(model_file()));
    // is_empty needs the folder to exist, so this shows that the folder was made and that no
    // partial file stayed in it.
    EXPECT_TRUE(fs::is_empty(model_file().parent_path()));
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, std::string>>{
                            {"STARTING", "generate_vision_text_local"},
                            {"STARTING", "generate_text_local"},
                            {"ERROR", "generate_text_local"},
                            {"ERROR", "generate_vision_text_local"},
                        }));
    {
        testkit::ScopedEnv cap("DOZEZAVIV_VISION_MODEL_MAX_BYTES", "10");
        hub_.put(kRepo, "model.onnx", {model_bytes("text_flat.onnx")});
        EXPECT_EQ(extract(image.string()).error(), "Failed to read model data: The reply is larger than 10 bytes");
        EXPECT_TRUE(fs::is_empty(model_file().parent_path()));
    }
    {
        testkit::RawHttpServer stalled(testkit::broken_hub_reply(model_bytes("text_flat.onnx"), 118, 20, true));
        testkit::ScopedEnv url("DOZEZAVIV_MODEL_HUB_URL", stalled.base_url());
        testkit::ScopedEnv stall("DOZEZAVIV_MODEL_HUB_STALL_S", "1");
        const auto answer = extract(image.string());
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Failed to read model data: ")) << answer.error();
        EXPECT_TRUE(fs::is_empty(model_file().parent_path()));
    }
    // A PDF fails at the image step, after the model is ready.
    const fs::path pdf = app_.temp().path() / "doc.pdf";
    std::ofstream(pdf) << "%PDF-1.4\n";
    const auto answer = extract(pdf.string());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Failed to open image: ")) << answer.error();
    // The earlier attempts left no file, so its presence shows that the download finished before
    // the PDF was refused.
    EXPECT_TRUE(fs::exists(model_file()));
    // A map of the wrong rank.
    std::ofstream(model_file(), std::ios::binary | std::ios::trunc) << model_bytes("text_square.onnx");
    EXPECT_EQ(extract(image.string()).error(), "Failed to get output: [1, 1, 1024, 1024]");
}

// The result has two layers: an empty optional for something that is not an asset address, and
// otherwise a decoded path or an error. Hence the double dereference.
TEST(TextDetectionAddresses, AssetAddressesArePercentDecoded) {
    using handlers::vision::decode_asset_address;
    EXPECT_FALSE(decode_asset_address("/home/me/pic.png"));
    // "+" stays a plus and does not become a space, unlike in form encoding.
    EXPECT_EQ(**decode_asset_address("dozezaviv://localhost/%2Fhome%2Fme%2Fa%20b+c.png"), "/home/me/a b+c.png");
    // One slash after the host is dropped, which leaves /tmp. "%zz" is not a hex pair and is kept
    // as it stands.
    EXPECT_EQ(**decode_asset_address("dozezaviv://localhost//tmp/x%zz.png"), "/tmp/x%zz.png");
    // %FF decodes to a byte that cannot occur in UTF-8, so the optional holds an error.
    EXPECT_EQ(decode_asset_address("dozezaviv://localhost/%FF.png")->error().rfind("Failed to decode path: ", 0), 0U);
}

}  // namespace
