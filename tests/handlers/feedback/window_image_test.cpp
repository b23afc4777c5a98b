// Choosing the display of a window and reading only the window's region of it, with a fake screen
// capture.
#include <gtest/gtest.h>

#include "handlers/feedback/screen_capture.h"

namespace {

using namespace handlers::feedback;

// The region of a display whose every pixel holds its own column and row, so a picture shows
// where it came from.
RgbaImage coordinates_image(const PixelRegion& region) {
    const uint32_t width = region.width;
    const uint32_t height = region.height;
    // Widened before multiplying, so the byte count is not computed in 32 bits.
    RgbaImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            // Positions are cut to a byte, so they identify a pixel only below 256; the displays
            // here are at most 100 wide and 80 high.
            p[0] = static_cast<uint8_t>(region.left + x);
            p[1] = static_cast<uint8_t>(region.top + y);
            p[2] = 7;
            p[3] = 200;
        }
    }
    return image;
}

// Records each requested display and region and can be set to fail at either step. With the
// defaults it reports `list`, which is empty until a test fills it.
class FakeCapture : public ScreenCapture {
public:
    std::vector<DisplayBounds> list;
    core::Result<std::vector<DisplayBounds>> displays_answer = core::fail("unset");
    std::optional<std::string> capture_error;
    bool short_buffer = false;
    std::vector<uint32_t> captured;
    std::vector<PixelRegion> regions;

    core::Result<std::vector<DisplayBounds>> displays() override {
        // The error text "unset" is a marker meaning that no answer was given. Any other value,
        // success or error, is returned as it stands.
        if (!displays_answer && displays_answer.error() == "unset") return list;
        return displays_answer;
    }
    core::Result<RgbaImage> capture(const DisplayBounds& display, const PixelRegion& region) override {
        // Recorded before the failure check, so refused captures are listed too.
        captured.push_back(display.id);
        regions.push_back(region);
        if (capture_error) return core::fail(*capture_error);
        RgbaImage image = coordinates_image(region);
        if (short_buffer) image.pixels.pop_back();
        return image;
    }
};

TEST(WindowImage, ChoosesTheFirstOverlappingDisplayAndReadsOnlyTheWindowsRegion) {
    struct Case {
        const char* what;
        WindowRect window;
        uint32_t display;
        uint32_t width, height;
        uint8_t first_x, first_y;  // the picture's pixel at the crop's top left
        PixelRegion region;        // all the capture is asked to read
    };
    // The second display starts at column 100, where the first ends.
    const std::vector<DisplayBounds> displays = {{1, 0, 0, 100, 80}, {2, 100, 0, 60, 50}};
    // Regions are relative to the chosen display: a window at 110,10 on the second becomes 10,10.
    // The window at 90 covers 10 columns of the first display and 20 of the second, yet the first
    // is read, 10 wide. At 1000,1000 the corner is clamped to 100,80, leaving no width or height.
    // At -50,-50 the corner moves to 0,0 and the size stays 20 by 20.
    const Case cases[] = {
        {"inside the first", {10, 20, 30, 40}, 1, 30, 40, 10, 20, {10, 20, 30, 40}},
        {"half on the second: first in list order wins", {90, 5, 30, 10}, 1, 10, 10, 90, 5, {90, 5, 10, 10}},
        {"on the second only", {110, 10, 20, 20}, 2, 20, 20, 10, 10, {10, 10, 20, 20}},
        {"touching the edge does not overlap", {100, 0, 10, 10}, 2, 10, 10, 0, 0, {0, 0, 10, 10}},
        {"larger than the display", {-10, -10, 500, 500}, 1, 100, 80, 0, 0, {0, 0, 100, 80}},
        {"overlapping none: the first display", {1000, 1000, 20, 20}, 1, 0, 0, 0, 0, {100, 80, 0, 0}},
        {"above and left of everything", {-50, -50, 20, 20}, 1, 20, 20, 0, 0, {0, 0, 20, 20}},
        {"partly off the display's right and bottom", {70, 60, 50, 50}, 1, 30, 20, 70, 60, {70, 60, 30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case, so the recorded calls start empty.
        FakeCapture capture;
        capture.list = displays;
        const auto image = capture_window_image(capture, c.window);
        ASSERT_TRUE(image) << image.error();
        // Comparing whole lists also proves that the screen was read exactly once.
        EXPECT_EQ(capture.captured, std::vector<uint32_t>{c.display});
        EXPECT_EQ(capture.regions, std::vector<PixelRegion>{c.region});
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->pixels.size(), static_cast<size_t>(c.width) * c.height * 4);
        // The window that overlaps no display gives an empty picture, which has no first pixel to
        // index.
        if (!image->pixels.empty()) {
            EXPECT_EQ(image->pixels[0], c.first_x);
            EXPECT_EQ(image->pixels[1], c.first_y);
            EXPECT_EQ(image->pixels[3], 200);  // alpha kept as captured
        }
    }
}

TEST(WindowImage, ReportsEachFailureWithItsText) {
    const WindowRect window{0, 0, 10, 10};
    FakeCapture none;
    EXPECT_EQ(capture_window_image(none, window).error(), "No screens found");
    FakeCapture broken;
    broken.displays_answer = core::fail("no X");
    EXPECT_EQ(capture_window_image(broken, window).error(), "Failed to get screens: no X");
    FakeCapture refusing;
    // The display covers the window exactly, so the failure can come only from the capture itself.
    refusing.list = {{1, 0, 0, 10, 10}};
    refusing.capture_error = "denied";
    EXPECT_EQ(capture_window_image(refusing, window).error(), "Failed to capture screen: denied");
    FakeCapture short_buffer;
    short_buffer.list = {{1, 0, 0, 10, 10}};
    // The fake drops one byte, giving 399 where 10 x 10 x 4 = 400 are needed; the size mismatch is
    // reported instead of a damaged picture.
    short_buffer.short_buffer = true;
    EXPECT_EQ(capture_window_image(short_buffer, window).error(), "Failed to create image buffer");
}

}  // namespace
