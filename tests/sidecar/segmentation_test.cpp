// The model driver of the background-removal program on tiny models and the real ONNX Runtime:
// mask values to alpha, the fit back inside the model's size, the model rules, the bounds.
#include "sidecar/segmentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inference/onnx_runtime.h"
#include "kit/temp_dir.h"
#include "sidecar_test_support.h"

namespace {

using sidecar::RgbaImage;

// Runs the segmentation code on small ONNX models and on pictures built in memory, then compares
// alpha values, sizes, bounds and error texts with figures known beforehand. Tests that need a
// model load it through session_of, then process a decoded image or a file; the others call the
// helper functions directly on numbers or pixels. session_of records a failure and returns null
// when a model does not load, so a caller must check the pointer before dereferencing it.
sidecar::SharedSession session_of(const std::string& name) {
    auto session = sidecar::onnx_session(sidecar_test::model(name));
    // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, so it compiles
    // only in a void function.
    EXPECT_TRUE(session.has_value()) << (session ? "" : session.error());
    return session ? *session : nullptr;
}

sidecar::DecodedImage decoded(const RgbaImage& image) {
    auto made = sidecar::image_from_pixels(image.width, image.height, 4, 8, image.pixels.data(), image.pixels.size());
    EXPECT_TRUE(made.has_value());
    return *made;
}

TEST(Segmentation, MaskValuesBecomeSaturatedTruncatedAlpha) {
    auto session = session_of("values_8");
    ASSERT_TRUE(session);
    // The rectangle at (9, 9) lies outside the 8 x 8 picture, so no pixel is red.
    auto result = sidecar::process_dynamic_image(*session, decoded(sidecar_test::picture(8, 8, 9, 9, 9, 9)));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->width, 8u);
    // Alpha is the mask value times 255 with the fraction dropped: 0.5 gives 127.5 and so 127,
    // 0.0399 gives 10.17 and so 10. Values above 1 stop at 255; negative ones and NaN become 0.
    const std::uint8_t expected[] = {255, 255, 127, 10, 0, 0, 0, 0};  // 1.2, 1.0, 0.5, 0.0399, -0.3, NaN, 0, 0
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(result->at(x, 0)[3], expected[x]) << "column " << x;

    // Threshold 10: the pixel of alpha 127 is foreground, the one of alpha 10 is not.
    auto bounds = sidecar::find_alpha_bounds(*result, 10);
    ASSERT_TRUE(bounds.has_value());
    // Columns 0 to 2 pass the threshold. A bottom of 0 also shows that no lower row has an alpha
    // above 10.
    EXPECT_EQ(*bounds, (sidecar::Bounds{0, 0, 2, 0}));
}

TEST(Segmentation, AlphaOfTable) {
    const struct {
        float value;
        std::uint8_t alpha;
    } cases[] = {{1.2f, 255}, {1.0f, 255}, {0.5f, 127}, {0.0399f, 10}, {-0.3f, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 255}};
    for (const auto& c : cases) EXPECT_EQ(sidecar::alpha_of(c.value), c.alpha) << c.value;
}

TEST(Segmentation, FittedSizeKeepsAspectInsideTheModelWithoutGrowing) {
    const struct {
        std::uint32_t width, height;
        // One scale serves both sides and fractions are dropped. 1000 x 800 is limited by its
        // width: 320 / 1000 = 0.32, and 800 * 0.32 = 256. At 2000 wide the scale is 0.16, so a
        // height of 10 gives 1.6 and so 1, while a height of 3 gives 0.48 and so 0.
        sidecar::Size fitted;
    } cases[] = {{1000, 800, {320, 256}}, {200, 100, {200, 100}}, {2000, 10, {320, 1}}, {2000, 3, {320, 0}},
                 {320, 320, {320, 320}}};
    for (const auto& c : cases) {
        EXPECT_EQ(sidecar::fitted_size(c.width, c.height, 320, 320), c.fitted) << c.width << " x " << c.height;
    }
}

TEST(Segmentation, ProcessImageWritesTheFittedResultAndFailsOnAZeroSide) {
    auto session = session_of("echo_320");
    ASSERT_TRUE(session);
    testkit::TempDir dir;
    const struct {
        std::uint32_t width, height;
        bool ok;
        std::uint32_t out_width, out_height;
    } cases[] = {{1000, 800, true, 320, 256}, {200, 100, true, 200, 100}, {2000, 10, true, 320, 1},
                 {2000, 3, false, 0, 0}};
    for (const auto& c : cases) {
        const auto input = dir / ("in_" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        ASSERT_TRUE(sidecar::save_image(sidecar_test::picture(c.width, c.height, 0, 0, 0, 0), input).has_value());
        // The name carries only the width, so both 2000-wide cases use one output path. The
        // failing case comes last and never reads the file back.
        const auto output = dir / ("out_" + std::to_string(c.width) + ".png");
        auto result = sidecar::process_image(*session, input, output);
        ASSERT_EQ(result.has_value(), c.ok) << c.width << " x " << c.height;
        if (!c.ok) {
            // A height that shrinks to 0 is reported as an encoding error, not written as an empty
            // picture.
            EXPECT_NE(result.error().find("Cannot encode"), std::string::npos) << result.error();
            continue;
        }
        EXPECT_EQ(result->width, c.out_width);
        EXPECT_EQ(result->height, c.out_height);
        // Reading the file back checks what reached the disk, apart from the size process_image
        // reports.
        auto written = sidecar::decode_file(output);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->width(), c.out_width);
        EXPECT_EQ(written->bands(), 4);
    }
}

TEST(Segmentation, ModelsBreakingTheRulesFailProcessingNotSessionCreation) {
    const struct {
        const char* model;
        const char* error;
    } cases[] = {{"dynamic_8", "dynamic"},
                 {"channels5_8", "5 channels"},
                 {"int64_8", "32-bit float"},
                 {"outside_8", "outside 8 x 8"}};
    for (const auto& c : cases) {
        auto session = session_of(c.model);
        // The session must load even for these models; the rule each one breaks is reported only
        // once an image is processed.
        ASSERT_TRUE(session) << c.model;
        auto result = sidecar::process_dynamic_image(*session, decoded(sidecar_test::picture(8, 8, 0, 0, 0, 0)));
        ASSERT_FALSE(result.has_value()) << c.model;
        EXPECT_NE(result.error().find(c.error), std::string::npos) << c.model << ": " << result.error();
    }
}

TEST(Segmentation, AMissingModelFileIsNamed) {
    auto session = sidecar::onnx_session("/nowhere/medium.onnx");
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), "Model file not found: /nowhere/medium.onnx");
}

TEST(Segmentation, SixteenBitGreyComesOut8BitRgba) {
    auto session = session_of("echo_8");
    ASSERT_TRUE(session);
    std::vector<std::uint16_t> grey(8 * 8, 0x8000);
    grey[0] = 0xFFFF;
    // The last argument counts bytes, and each 16-bit sample takes two.
    auto image = sidecar::image_from_pixels(8, 8, 1, 16, grey.data(), grey.size() * 2);
    ASSERT_TRUE(image.has_value());
    auto result = sidecar::process_dynamic_image(*session, *image);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->pixels.size(), 8u * 8u * 4u);
    EXPECT_EQ(result->at(0, 0)[0], 255);
    EXPECT_EQ(result->at(0, 0)[1], 255);
    // The grey sample 0x8000, half the 16-bit range, comes out as 128, here read from the blue
    // channel to show that grey fills the colours.
    EXPECT_EQ(result->at(1, 0)[2], 128);
    // 255 / 256 * 255 is 254.004, which truncates to 254.
    EXPECT_EQ(result->at(0, 0)[3], 254);  // red 255 → mask 255/256
}

TEST(Segmentation, BoundsAndCropsAreInclusive) {
    const struct {
        std::uint32_t x0, y0, x1, y1;
        sidecar::CropBox box;
    } cases[] = {{10, 20, 109, 69, {10, 20, 100, 50}}, {5, 7, 5, 7, {5, 7, 1, 1}}, {0, 0, 319, 319, {0, 0, 320, 320}}};
    for (const auto& c : cases) {
        RgbaImage image = sidecar_test::picture(320, 320, c.x0, c.y0, c.x1, c.y1);
        // The picture is opaque everywhere, so red is copied into alpha; otherwise the bounds
        // would cover the whole image.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 3] = image.pixels[i];
        auto bounds = sidecar::find_alpha_bounds(image, 10);
        ASSERT_TRUE(bounds.has_value());
        EXPECT_EQ(*bounds, (sidecar::Bounds{c.x0, c.y0, c.x1, c.y1}));
        // Both corners belong to the box, so a side is last - first + 1: 109 - 10 + 1 = 100 wide
        // and 69 - 20 + 1 = 50 high. A single pixel gives 1 x 1.
        const auto box = sidecar::crop_box(image, *bounds);
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
    }
    const RgbaImage clear{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 10)};  // alpha 10 is not above 10
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sidecar::find_alpha_bounds(clear, 10).has_value());
    // With no pixel found the printed bounds keep the least corner at the largest 32-bit value and
    // the greatest at 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "found NONE (4294967295, 4294967295, 0, 0)\n");
}

}  // namespace
