// Image import and conversion through the dispatcher: the import size and JPEG form, PDFs copied,
// web pictures from a loopback server (an error page stores nothing), data URLs, and AVIF to PNG.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_tree_fixtures.h"
#include "handlers/content_test_support.h"
#include "handlers/image_tree/image_codec.h"
#include "handlers/image_tree/image_import.h"
#include "kit/fake_http_server.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using image_tree_test::make_png;
using image_tree_test::read_bytes;
using image_tree_test::write_bytes;
using handlers::image_tree::Size;

// Feeds pictures, PDFs, URLs and AVIF files to the dispatcher and checks both the returned path
// and the bytes stored there. Sources for import lie in a picked folder beside the data directory,
// and answers are relative to the data directory, so a test joins them to data() to read the
// result back. Importing a file leaves the images table alone, while saving a web picture adds a
// row. The size rule is a plain function and is tested directly, without the fixture.
class ImageImport : public handlers_test::ContentTest {
protected:
    fs::path data() const { return app.data_dir(); }
    fs::path outside(const std::string& name) const { return app.data_dir().parent_path() / "picked" / name; }
};

TEST(ImportSize, FitsTheLongerSideInto2048) {
    struct Case {
        Size source, expected;
    };
    const Case cases[] = {
        {{4000, 3000}, {2048, 1536}}, {{3000, 4000}, {1536, 2048}}, {{3000, 3000}, {2048, 2048}},
        {{2048, 100}, {2048, 100}},   // The box is cut toward zero before the picture is fitted into it, so a narrow side shrinks
        // by a pixel and a one-pixel strip's box has no height at all.
        {{100, 2049}, {99, 2029}},    {{10000, 1}, {1, 1}},
        {{2049, 2049}, {2048, 2048}}, {{1, 1}, {1, 1}},
    };
    // For 4000x3000 the scale is 2048/4000 = 0.512, giving 2048x1536. For 100x2049 the width
    // 100*2048/2049 = 99.95 is cut to 99; fitting the picture into 99x2048 then scales by 0.99,
    // and 2049*0.99 = 2028.5 becomes 2029. Sizes already within 2048 stay as they are, and 1x1 is
    // not enlarged.
    for (const Case& c : cases) {
        EXPECT_EQ(handlers::image_tree::import_size(c.source), c.expected) << c.source.width << "x" << c.source.height;
    }
}

TEST_F(ImageImport, LargePictureBecomesJpegOf2048KeepingTheExtensionsCase) {
    write_bytes(outside("Photo.PNG"), make_png(4000, 3000, 3));
    const std::string answer = call("import_file", {{"filePath", outside("Photo.PNG").string()}, {"fileName", "x"}});
    // The stored name keeps the source's extension exactly, upper case included, even though the
    // content is re-encoded.
    ASSERT_TRUE(answer.starts_with("user/images/") && answer.ends_with(".PNG")) << answer;
    const std::string stored = read_bytes(data() / answer);
    ASSERT_GE(stored.size(), 3u);
    EXPECT_EQ(stored.substr(0, 3), "\xFF\xD8\xFF");  // JPEG data whatever the name says
    EXPECT_EQ(*handlers::image_tree::picture_size(stored), (Size{2048, 1536}));
    EXPECT_EQ(count_of("images"), 0);
}

TEST_F(ImageImport, AlphaIsDroppedAndGreyBecomesColour) {
    write_bytes(outside("alpha.png"), make_png(30, 20, 4));
    // Two bands are grey plus alpha, so this picture needs both steps: the alpha dropped and the
    // single grey band widened to three.
    write_bytes(outside("grey.png"), make_png(30, 20, 2));
    for (const char* name : {"alpha.png", "grey.png"}) {
        const std::string answer = call("import_file", {{"filePath", outside(name).string()}, {"fileName", name}});
        const std::string stored = read_bytes(data() / answer);
        EXPECT_EQ(*handlers::image_tree::picture_bands(stored), 3) << name;
        // 30x20 is under the size limit, so only the bands may change.
        EXPECT_EQ(*handlers::image_tree::picture_size(stored), (Size{30, 20})) << name;
    }
}

TEST_F(ImageImport, PdfIsCopiedUnchangedAndOtherTypesRefused) {
    // These bytes are no complete PDF; the extension alone selects the plain copy, in either case.
    write_bytes(outside("doc.PDF"), "%PDF-1.4 bytes");
    const std::string answer = call("import_file", {{"filePath", outside("doc.PDF").string()}, {"fileName", ""}});
    EXPECT_TRUE(answer.ends_with(".PDF"));
    EXPECT_EQ(read_bytes(data() / answer), "%PDF-1.4 bytes");
    write_bytes(outside("x.bmp"), "BM");
    write_bytes(outside("noext"), "x");
    write_bytes(outside("broken.png"), "no picture");
    // A missing extension and an unknown one have separate texts. broken.png passes the extension
    // check and fails only when it is decoded.
    EXPECT_EQ(rejection("import_file", {{"filePath", outside("noext").string()}, {"fileName", ""}}), "Invalid file type");
    EXPECT_EQ(rejection("import_file", {{"filePath", outside("x.bmp").string()}, {"fileName", ""}}), "Unsupported file type");
    EXPECT_TRUE(rejection("import_file", {{"filePath", outside("broken.png").string()}, {"fileName", ""}})
                    .starts_with("Failed to open image: "));
    // The one file left is the PDF, so none of the three refusals may leave anything behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(data() / "user/images"), fs::directory_iterator()), 1);
}

TEST_F(ImageImport, WebImagesGetUniqueNamesAndAnErrorPageStoresNothing) {
    testkit::FakeHttpServer server;
    server.on("GET", "/pic.JPG", testkit::Reply{200, "PNGDATA", "image/png"});
    server.on("GET", "/plain", testkit::Reply{200, "JPEGDATA", "image/jpeg"});
    server.on("GET", "/gone.png", testkit::Reply{404, "<html>not found</html>", "text/html"});
    const std::string base = server.base_url();
    // The extension in the URL's path does not decide the name: /pic.JPG is saved as png, and
    // /plain, which has no extension, gets jpg to match its image/jpeg type.
    EXPECT_EQ(call("save_web_image", {{"url", base + "/pic.JPG?size=large.png"}}), "user/images/web_image.png");
    EXPECT_EQ(call("save_web_image", {{"url", base + "/pic.JPG?size=large.png"}}), "user/images/web_image_1.png");
    // The number is chosen per full name: web_image.png being taken does not matter to
    // web_image.jpg, so this one starts without a number.
    EXPECT_EQ(call("save_web_image", {{"url", base + "/plain"}}), "user/images/web_image.jpg");
    // The body is not a real picture, so this also shows that downloads are stored as received,
    // without decoding.
    EXPECT_EQ(read_bytes(data() / "user/images/web_image.png"), "PNGDATA");
    EXPECT_EQ(server.requests()[0].headers.find("user-agent")->second.substr(0, 11), "Mozilla/5.0");
    EXPECT_EQ(count_of("images"), 3);

    EXPECT_EQ(rejection("save_web_image", {{"url", base + "/gone.png"}}), "Failed to download image: HTTP 404 Not Found");
    // This would be the next free png name. Its absence shows that a failed download does not
    // leave a reserved, empty file.
    EXPECT_FALSE(fs::exists(data() / "user/images/web_image_2.png"));
    EXPECT_FALSE(rejection("save_web_image", {{"url", "file:///etc/passwd"}}).empty());
    EXPECT_FALSE(rejection("save_web_image", {{"url", ""}}).empty());
    // Still the three rows of the successful saves, so no refusal added one.
    EXPECT_EQ(count_of("images"), 3);
}

TEST_F(ImageImport, DataUrlsReadOnlyInsideTheDataDirectory) {
    write_bytes(data() / "user/images/a.webp", "abc");
    write_bytes(data() / "user/images/a.PNG", "abc");
    EXPECT_EQ(call("read_image_as_data_url", {{"filePath", "user/images/a.webp"}}), "data:image/webp;base64,YWJj");
    // An absolute path is accepted as long as it points inside the data directory.
    EXPECT_EQ(call("read_image_as_data_url", {{"filePath", (data() / "user/images/a.webp").string()}}),
              "data:image/webp;base64,YWJj");
    // The picture type is looked up by lower-case extension, so .PNG falls back to the general
    // binary type.
    EXPECT_EQ(call("read_image_as_data_url", {{"filePath", "user/images/a.PNG"}}),
              "data:application/octet-stream;base64,YWJj");
    // Being inside the data directory is not enough: the database lies there and is refused by
    // relative path, by absolute path and by a detour through user/.
    const std::vector<std::string> refused = {"/etc/passwd", "../x", "user/../../x", "", "a\0b", "db/database.sqlite",
                                              (data() / "db/database.sqlite").string(), "user/../db/database.sqlite"};
    for (const std::string& path : refused) {
        EXPECT_TRUE(rejection("read_image_as_data_url", {{"filePath", path}}).starts_with("Failed to read file ")) << path;
    }
}

TEST_F(ImageImport, AvifConvertsAtEightBitsAndIsRefusedAtTen) {
    write_bytes(data() / "user/in/alpha.png", make_png(16, 12, 4));
    write_bytes(data() / "user/in/rgb.png", make_png(16, 12, 3));
    // The encoder is an external program, so a failure here ends the test at once; the conversions
    // below would have no input.
    ASSERT_TRUE(image_tree_test::make_avif(data() / "user/in/alpha.png", data() / "user/in/alpha.avif", 8));
    ASSERT_TRUE(image_tree_test::make_avif(data() / "user/in/rgb.png", data() / "user/in/rgb.avif", 8));
    ASSERT_TRUE(image_tree_test::make_avif(data() / "user/in/rgb.png", data() / "user/in/deep.avif", 10));

    const std::string first = call("convert_avif_to_png", {{"imagePath", "user/in/alpha.avif"}});
    const std::string second = call("convert_avif_to_png", {{"imagePath", "user/in/alpha.avif"}});
    EXPECT_TRUE(first.starts_with("user/temp/avfno/before_") && first.ends_with(".png")) << first;
    // Converting one source twice must give two names, so a second call never overwrites a result
    // already handed out.
    EXPECT_NE(first, second);
    EXPECT_EQ(*handlers::image_tree::picture_bands(read_bytes(data() / first)), 4);
    const std::string rgb = call("convert_avif_to_png", {{"imagePath", "user/in/rgb.avif"}});
    // The source has no alpha, yet the PNG has four bands: the output is RGBA in both cases.
    EXPECT_EQ(*handlers::image_tree::picture_bands(read_bytes(data() / rgb)), 4);
    EXPECT_EQ(*handlers::image_tree::picture_size(read_bytes(data() / rgb)), (Size{16, 12}));

    EXPECT_EQ(rejection("convert_avif_to_png", {{"imagePath", "user/in/deep.avif"}}), "Unsupported image format");
    // This file can be read, so the failure comes a step later, in the decoder; the paths below
    // already fail at reading.
    EXPECT_TRUE(rejection("convert_avif_to_png", {{"imagePath", "user/in/rgb.png"}}).starts_with("Failed to create AVIF decoder: "));
    EXPECT_TRUE(rejection("convert_avif_to_png", {{"imagePath", "/etc/passwd"}}).starts_with("Failed to read AVIF file: "));
    EXPECT_TRUE(rejection("convert_avif_to_png", {{"imagePath", "user/in/none.avif"}}).starts_with("Failed to read AVIF file: "));
    // The message repeats the path as the caller gave it, not the resolved one.
    EXPECT_EQ(rejection("convert_avif_to_png", {{"imagePath", "db/database.sqlite"}}),
              "Failed to read AVIF file: Path outside the data directory: db/database.sqlite");
}

}  // namespace
