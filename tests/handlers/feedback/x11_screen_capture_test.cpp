// The X11 screen capture on a private X server: the picture of a window smaller than the screen
// is the window's region with the window's colour, and a window partly off the screen gives the
// part that is on it.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "handlers/feedback/screen_capture.h"
#include "kit/xvfb.h"

// Last: Xlib's macros (Bool, None) would break the headers above.
#include <X11/Xlib.h>

namespace {

using namespace handlers::feedback;

// Plain X windows of one colour each, placed where asked (no window manager runs on the server).
class XWindows {
public:
    XWindows() : display_(XOpenDisplay(nullptr)) {}
    ~XWindows() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XWindows(const XWindows&) = delete;
    XWindows& operator=(const XWindows&) = delete;

    bool open() const { return display_ != nullptr; }

    // A mapped window of colour 0xRRGGBB (a 24-bit true-colour server).
    void show(const WindowRect& rect, unsigned long rgb) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = rgb;
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, rect.width,
                                            rect.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                            CWBackPixel | CWOverrideRedirect, &attributes);
        XMapRaised(display_, window);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// "" when every pixel of `image` is the colour `rgb` and opaque, else where the first one differs.
std::string differs_from(const RgbaImage& image, unsigned long rgb) {
    const auto r = static_cast<uint8_t>(rgb >> 16);
    const auto g = static_cast<uint8_t>(rgb >> 8);
    const auto b = static_cast<uint8_t>(rgb);
    for (size_t at = 0; at + 3 < image.pixels.size(); at += 4) {
        const uint8_t* p = image.pixels.data() + at;
        if (p[0] != r || p[1] != g || p[2] != b || p[3] != 255) {
            return fmt::format("pixel {} is {},{},{},{}", at / 4, p[0], p[1], p[2], p[3]);
        }
    }
    return "";
}

class X11ScreenCapture : public ::testing::Test {
protected:
    testkit::Xvfb xvfb_{"640x480x24"};
    std::unique_ptr<ScreenCapture> capture_ = make_x11_screen_capture();
};

TEST_F(X11ScreenCapture, AWindowsPictureIsItsRegionOfTheScreenClippedToTheScreen) {
    struct Case {
        const char* what;
        WindowRect window;
        unsigned long rgb;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"smaller than the screen", {100, 50, 200, 120}, 0x0ac81e, 200, 120},
        {"partly off the right and bottom", {600, 400, 100, 100}, 0xc8321e, 40, 80},
    };
    XWindows windows;
    ASSERT_TRUE(windows.open());
    for (const Case& c : cases) windows.show(c.window, c.rgb);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::Result<RgbaImage> image = capture_window_image(*capture_, c.window);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(differs_from(*image, c.rgb), "");
    }
}

TEST_F(X11ScreenCapture, ReadsOnlyTheAskedRegionAndClipsItToTheScreen) {
    XWindows windows;
    ASSERT_TRUE(windows.open());
    windows.show({0, 0, 640, 480}, 0x102030);
    windows.show({300, 200, 10, 10}, 0xf0e0d0);

    // A display that reaches beyond the screen (bounds as a monitor list may give them).
    const DisplayBounds wide{0, 0, 0, 4000, 4000};
    struct Case {
        const char* what;
        PixelRegion region;
        unsigned long rgb;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"the small window exactly", {300, 200, 10, 10}, 0xf0e0d0, 10, 10},
        {"a strip left of it", {290, 200, 10, 10}, 0x102030, 10, 10},
        {"beyond the screen's corner", {600, 450, 500, 500}, 0x102030, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const core::Result<RgbaImage> image = capture_->capture(wide, c.region);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(differs_from(*image, c.rgb), "");
    }
    EXPECT_EQ(capture_->capture(wide, {700, 10, 20, 20}).error(), "the region lies outside the screen");
    const core::Result<RgbaImage> empty = capture_->capture(wide, {10, 10, 0, 5});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->pixels.size(), 0u);
}

}  // namespace
