// The built `vadovedad` as a child in a temp working folder: usage errors, the folder, file and
// standard-input modes, and its failure report.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/process.h"
#include <set>
#include "kit/temp_dir.h"
#include "sidecar_test_support.h"

namespace {

namespace fs = std::filesystem;

class VadovedadRun : public ::testing::Test {
protected:
    core::ProcessOutput run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
        args.insert(args.begin(), DOZEZAVIV_VADOVEDAD);
        auto output = core::run_process({.argv = args, .cwd = dir_.path(), .stdin_data = std::move(input)},
                                        std::chrono::seconds(60));
        EXPECT_TRUE(output.has_value());
        return output ? *output : core::ProcessOutput{};
    }
    fs::path write_picture(const std::string& name, std::uint32_t x0 = 2, std::uint32_t y0 = 3, std::uint32_t x1 = 4,
                           std::uint32_t y1 = 6) {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(sidecar::save_image(sidecar_test::picture(8, 8, x0, y0, x1, y1), path).has_value()) << name;
        return path;
    }
    std::string png_bytes(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
        return *sidecar::encode_png(sidecar_test::picture(8, 8, x0, y0, x1, y1));
    }
    std::string echo() const { return sidecar_test::model("echo_8").string(); }

    testkit::TempDir dir_;
};

TEST_F(VadovedadRun, UsageErrorsEndWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--stdin", "--input-file", "a.png"}, {"--stdout", "--output-file", "b.png"}, {"--port", "65536"},
        {"--threshold-bg", "256"},           {"-t", "-1"},                           {"--port", "x"},
        {"--crop", "--crop"},                 {"--unknown"},                          {"--model"}};
    for (const auto& args : cases) {
        const auto output = run(args);
        EXPECT_EQ(output.exit_code, 2) << args.front() << " " << args.back();
        EXPECT_FALSE(output.err.empty()) << args.front();
    }
    const auto version = run({"-V"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "vadovedad 0.1.0\n");
}

TEST_F(VadovedadRun, FolderModeTakesLowerCaseJpgAndPngOnly) {
    fs::create_directory(dir_ / "images");
    for (const char* name : {"a.png", "c.JPG", "d.jpeg"}) write_picture(fs::path("images") / name);
    // A JPEG under b.jpg (decoded by its extension).
    ASSERT_TRUE(sidecar::save_image(sidecar_test::picture(8, 8, 1, 1, 2, 2), dir_ / "images" / "b.jpg").has_value());
    testkit::write_file(dir_ / "images" / "e.txt", "text");
    const auto output = run({"--model", echo()});
    ASSERT_EQ(output.exit_code, 0) << output.err;
    EXPECT_EQ(output.err, "");
    std::set<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir_ / "output_images")) made.insert(entry.path().filename());
    EXPECT_EQ(made, (std::set<std::string>{"a_nbg.png", "b_nbg.png"}));
    EXPECT_NE(output.out.find("Processed images/a.png in "), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("Processed images/b.jpg in "), std::string::npos) << output.out;
}

TEST_F(VadovedadRun, SingleFileWithCropWritesTheResultAndItsCrop) {
    write_picture("in.png");
    const auto output = run({"-i", "in.png", "-o", (dir_ / "out.png").string(), "-c", "--model", echo()});
    ASSERT_EQ(output.exit_code, 0) << output.err;
    EXPECT_EQ(output.err, "");
    EXPECT_TRUE(output.out.starts_with("Processed in.png in ")) << output.out;
    EXPECT_TRUE(output.out.ends_with(" seconds\n")) << output.out;
    EXPECT_TRUE(fs::is_directory(dir_ / "output_images"));
    auto whole = sidecar::decode_file(dir_ / "out.png");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->width(), 8u);
    auto cropped = sidecar::decode_file(dir_ / "out_cropped.png");
    ASSERT_TRUE(cropped.has_value());
    EXPECT_EQ(cropped->width(), 3u);  // columns 2 to 4
    EXPECT_EQ(cropped->height(), 4u);  // rows 3 to 6
}

TEST_F(VadovedadRun, AMissingModelFailsWithItsPath) {
    write_picture("in.png");
    const auto output = run({"-i", "in.png", "--model", "missing/medium.onnx"});
    EXPECT_EQ(output.exit_code, 1);
    EXPECT_TRUE(output.err.starts_with("Error: ")) << output.err;
    EXPECT_NE(output.err.find("missing/medium.onnx"), std::string::npos) << output.err;
}

TEST_F(VadovedadRun, StandardInputMode) {
    const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    const struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        bool png_out;
        std::string err_start;
    } cases[] = {
        {{"--stdin"}, png_bytes(2, 3, 4, 6), 0, true, ""},
        {{"--stdin"}, std::string("\xFF\xD8\xFF", 3) + "junk", 1, false, "Error: Failed to decode image from stdin\n"},
        {{"--stdin"}, gif, 1, false, "Error: Failed to decode image from stdin\n"},
        {{"--stdin", "--crop", "--threshold-bg", "255"}, png_bytes(2, 3, 4, 6), 0, false, ""},
        {{"--stdin", "--crop"}, png_bytes(5, 7, 5, 7), 0, true, ""},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--model", echo()});
        const auto output = run(args, c.input);
        EXPECT_EQ(output.exit_code, c.status) << args.back() << output.err;
        EXPECT_TRUE(output.err.starts_with(c.err_start)) << output.err;
        if (c.err_start.empty()) {
            EXPECT_EQ(output.err, "");
        }
        EXPECT_EQ(output.out.starts_with("\x89PNG"), c.png_out) << output.out.substr(0, 60);
        if (c.args.size() == 2 && c.png_out) {
            auto crop = sidecar::decode_jpeg_or_png(output.out);
            ASSERT_TRUE(crop.has_value());
            EXPECT_EQ(crop->width(), 1u);  // a one-pixel foreground gives a 1 × 1 crop
        }
    }
}

}  // namespace
