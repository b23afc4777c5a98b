// Lossless WebP files: decoded back pixel for pixel, the container, and failures that leave no file.
#include "handlers/feedback/webp_file.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "kit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace handlers::feedback;

// Saves pictures into a temp folder and judges them by the raw bytes on disk and by the pixels
// libwebp decodes from them. The failure cases check the returned result and, where the folder
// exists, that no file is left at the path.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WebpFile, WritesALosslessPictureThatDecodesToTheSamePixels) {
    testkit::TempDir temp;
    RgbaImage image{3, 2, {}};
    // Fills 3 x 2 x 4 = 24 bytes with 1, 11, ... 231, all different and within a byte. No alpha is
    // 0, since an encoder may discard the colour of fully transparent pixels.
    for (uint8_t i = 0; i < 24; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 10 + 1));
    const fs::path path = temp.path() / "shot.webp";
    std::ofstream(path) << std::string(10000, 'x');  // replaced, not appended to
    ASSERT_TRUE(save_webp_image(image, path));
    const std::string bytes = read(path);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WEBP");
    // The first chunk's tag follows the 12-byte RIFF header; VP8L marks lossless data.
    EXPECT_EQ(bytes.substr(12, 4), "VP8L");
    int width = 0;
    int height = 0;
    uint8_t* decoded = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + 24), image.pixels);
    // The decoder allocated this buffer, so libwebp must free it.
    WebPFree(decoded);
}

TEST(WebpFile, FailuresLeaveNoFileBehind) {
    testkit::TempDir temp;
    EXPECT_EQ(save_webp_image(RgbaImage{1, 1, {1, 2, 3, 4}}, temp.path() / "missing" / "x.webp").error().substr(0, 27),
              "Failed to create WebP file:");
    const fs::path empty = temp.path() / "empty.webp";
    EXPECT_EQ(save_webp_image(RgbaImage{}, empty).error().substr(0, 23), "Failed to encode WebP: ");
    EXPECT_FALSE(fs::exists(empty));
    const fs::path bad = temp.path() / "bad.webp";
    // A 2 by 2 picture needs 16 bytes and gets 3.
    EXPECT_FALSE(save_webp_image(RgbaImage{2, 2, {1, 2, 3}}, bad));
    EXPECT_FALSE(fs::exists(bad));
}

}  // namespace
