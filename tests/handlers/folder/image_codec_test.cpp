// The received-picture codec: the 3000-pixel box as a table of sizes, alpha dropped without
// compositing, undecodable bytes, and the PDF test by content or name.
#include <gtest/gtest.h>

#include "handlers/folder/image_codec.h"
#include "handlers/memory_pages/page_fixtures.h"

namespace {

namespace folder = handlers::folder;

// Pictures of known size are encoded, passed through the codec and decoded again, so the checks
// look at the JPEG that results and not at the codec's own figures. Errors come back as text in
// the result.
TEST(ImageCodec, FitsPhotosIntoABoxOf3000Pixels) {
    struct Case {
        int width, height, want_width, want_height;
    };
    // The longer side sets the scale: 4000x3000 shrinks by 0.75 to 3000x2250, and smaller pictures
    // are not enlarged. For 3001x10 the height 9.997 is cut to 9, and the width then follows that
    // height: 3001 * 9 / 10 = 2700.9, rounded to 2701.
    const Case cases[] = {
        {4000, 3000, 3000, 2250}, {3024, 4032, 2250, 3000}, {5000, 5000, 3000, 3000},
        {3000, 3000, 3000, 3000}, {3001, 10, 2701, 9},      {120, 80, 120, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto jpeg = folder::image_bytes_to_jpeg(memory_pages_test::picture(c.width, c.height, {90, 140, 200, 255}, ".jpg"));
        ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
        const auto decoded = memory_pages_test::decode(*jpeg);
        EXPECT_EQ(decoded.width, c.want_width);
        EXPECT_EQ(decoded.height, c.want_height);
        EXPECT_EQ(decoded.loader, "jpegload_buffer");
    }
}

TEST(ImageCodec, DropsAlphaKeepingStoredColoursAndRefusesNonPictures) {
    // The picture is fully transparent, so blending it with a background would lose the red of
    // 250. The tolerance of 8 allows for JPEG loss.
    auto jpeg = folder::image_bytes_to_jpeg(memory_pages_test::picture(30, 30, {250, 20, 20, 0}));
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const auto decoded = memory_pages_test::decode(*jpeg);
    EXPECT_EQ(decoded.bands, 3);
    EXPECT_NEAR(decoded.centre[0], 250, 8);

    auto junk = folder::image_bytes_to_jpeg("not a picture");
    ASSERT_FALSE(junk.has_value());
    EXPECT_TRUE(junk.error().starts_with("Failed to load image: ")) << junk.error();
}

TEST(ImageCodec, TellsPdfUploadsByContentThenName) {
    // "%PD" is too short to be the PDF signature, so the name decides, whatever its case; in the
    // next check the content outweighs the .jpg name.
    EXPECT_TRUE(folder::is_pdf_upload("%PD", "x.PDF"));
    EXPECT_TRUE(folder::is_pdf_upload("%PDF-1.7 ...", "scan.jpg"));
    EXPECT_FALSE(folder::is_pdf_upload(memory_pages_test::picture(4, 4), "photo.png"));
}

}  // namespace
