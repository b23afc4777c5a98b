// Generated images through the dispatcher: base64 pictures of every readable format stored as PNG
// in their own layout with an image-tree entry and a record, the names, the atomic write, the JSON
// form of records, and downloads from a loopback server (error pages, the size limit, the address
// check).
#include <vips/vips.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "handlers/content_test_support.h"
#include "handlers/generated_images/image_commands.h"
#include "handlers/generated_images/store_generated_image.h"
#include "handlers/image_tree/image_codec.h"
#include "kit/fake_http_server.h"
#include "kit/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

// A 12 x 8 picture of `bands` bands of `format` samples, encoded by libvips with the saver for
// `suffix`, or by ImageMagick as `magick` when that is given.
std::string make_picture(const char* suffix, int bands, VipsBandFormat format, const char* magick = nullptr) {
    // A static local is initialised once per process, so libvips starts on the first call only.
    // VIPS_INIT returns 0 on success; after a failure every call returns an empty string.
    static const bool ready = VIPS_INIT("dozezaviv-tests") == 0;
    if (!ready) return {};
    // Each libvips call below stores a new image reference in one of these pointers, and this
    // function owns them all until the loop at the end.
    VipsImage* xyz = nullptr;
    VipsImage* x = nullptr;
    VipsImage* scaled = nullptr;
    VipsImage* joined = nullptr;
    VipsImage* cast = nullptr;
    // vips_xyz makes an image whose pixels hold their own coordinates; band 0 is x, so the picture
    // is a ramp from left to right.
    vips_xyz(&xyz, 12, 8, nullptr);
    vips_extract_band(xyz, &x, 0, nullptr);
    // Keeps the ramp inside the sample type. x runs from 0 to 11, so the largest sample is 11 * 20
    // + 1 = 221 for 8 bits, 11 * 5000 + 1 = 55001 for 16 bits and 11 * 0.08 + 1 = 1.88 for floats.
    const double scale = format == VIPS_FORMAT_USHORT ? 5000.0 : format == VIPS_FORMAT_FLOAT ? 0.08 : 20.0;
    vips_linear1(x, &scaled, scale, 1.0, nullptr);
    // The same ramp serves as every band, and the join takes the first `bands` entries, so bands
    // must lie between 1 and 4.
    VipsImage* in[4] = {scaled, scaled, scaled, scaled};
    vips_bandjoin(in, &joined, bands, nullptr);
    vips_cast(joined, &cast, format, nullptr);
    VipsImage* tagged = nullptr;
    const bool wide = format == VIPS_FORMAT_USHORT;
    // Tells the saver what the bands mean: one or two are grey without or with alpha, three or
    // four are RGB without or with alpha, each in an 8-bit or 16-bit form. Float pictures are
    // tagged as linear scRGB.
    const VipsInterpretation as = format == VIPS_FORMAT_FLOAT ? VIPS_INTERPRETATION_scRGB
                                  : bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                               : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    vips_copy(cast, &tagged, "interpretation", as, nullptr);
    void* data = nullptr;
    size_t length = 0;
    // The suffix is not read when `magick` is given, so those callers may pass nullptr for it.
    const int rc = magick != nullptr
                       ? vips_magicksave_buffer(tagged, &data, &length, "format", magick, nullptr)
                       : vips_image_write_to_buffer(tagged, suffix, &data, &length, nullptr);
    std::string out;
    if (rc == 0) {
        // Copied first because the buffer belongs to GLib's allocator and has to be released with
        // g_free.
        out.assign(static_cast<const char*>(data), length);
        g_free(data);
    } else {
        // libvips collects error text in one buffer for the whole process. Clearing it keeps a
        // failed fixture out of later messages; the caller just sees an empty string.
        vips_error_clear();
    }
    // Gives up this function's references once the save has read the pixels; `out` already holds
    // its own copy of the encoded bytes.
    for (VipsImage* image : {xyz, x, scaled, joined, cast, tagged}) g_object_unref(image);
    return out;
}

std::string read_file(const fs::path& path) {
    std::string bytes;
    // A file that cannot be opened reads as an empty string, without an error.
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
        std::fclose(file);
    }
    return bytes;
}

// The PNG header's bit depth and colour type.
std::pair<int, int> png_layout(const std::string& png) {
    // A PNG starts with an 8-byte signature, then the header chunk's length, type, width and
    // height at 4 bytes each, which puts the bit depth at byte 24 and the colour type at byte 25.
    // Anything shorter or without the signature gives {0, -1}, which no real PNG has.
    if (png.size() < 26 || !png.starts_with("\x89PNG")) return {0, -1};
    return {static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

class GeneratedImageSaves : public handlers_test::ContentTest {
protected:
    // Builds the arguments of save_base64_image. An empty filename asks the command to make up a
    // name from the type and the prompt.
    Json save(const std::string& filename, const std::string& base64, const std::string& prompt = "a picture",
              const std::string& type = "openai") {
        return {{"filename", filename}, {"base64Data", base64}, {"prompt", prompt}, {"typeField", type}};
    }
    // The commands answer with paths relative to the data folder, such as "user/images/a.png";
    // this is the same folder as a full path.
    fs::path images() const { return app.data_dir() / "user/images"; }
};

TEST_F(GeneratedImageSaves, EveryReadableFormatIsStoredAsPngInItsOwnLayout) {
    struct Case {
        const char* name;
        std::string bytes;
        int bit_depth;   // of the stored PNG; 0: the save fails at the PNG step
        int colour_type; // 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA
    };
    // All fixtures are encoded while this array is built, before the first save. The last two are
    // float pictures, which load but cannot be stored as PNG.
    const Case cases[] = {
        {"png-rgba", make_picture(".png", 4, VIPS_FORMAT_UCHAR), 8, 6},
        {"png-grey-alpha-16", make_picture(".png", 2, VIPS_FORMAT_USHORT), 16, 4},
        {"png-rgb-16", make_picture(".png", 3, VIPS_FORMAT_USHORT), 16, 2},
        {"jpeg", make_picture(".jpg", 3, VIPS_FORMAT_UCHAR), 8, 2},
        {"jpeg-grey", make_picture(".jpg", 1, VIPS_FORMAT_UCHAR), 8, 0},
        {"gif", make_picture(".gif", 3, VIPS_FORMAT_UCHAR), 8, 6},
        {"webp", make_picture(".webp", 4, VIPS_FORMAT_UCHAR), 8, 6},
        {"tiff", make_picture(".tif", 3, VIPS_FORMAT_UCHAR), 8, 2},
        {"pnm", make_picture(".ppm", 3, VIPS_FORMAT_UCHAR), 8, 2},
        {"bmp", make_picture(nullptr, 3, VIPS_FORMAT_UCHAR, "bmp"), 8, 2},
        {"ico", make_picture(nullptr, 4, VIPS_FORMAT_UCHAR, "ico"), 8, 6},
        {"dds", make_picture(nullptr, 4, VIPS_FORMAT_UCHAR, "dds"), 8, 6},
        {"hdr", make_picture(".hdr", 3, VIPS_FORMAT_FLOAT), 0, 0},
        {"exr", make_picture(nullptr, 3, VIPS_FORMAT_FLOAT, "exr"), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // make_picture returns nothing when the installed libvips cannot write a format, so this
        // separates a lacking encoder from a failing command.
        ASSERT_FALSE(c.bytes.empty()) << "the fixture could not be made";
        const std::string name = std::string(c.name) + ".png";
        core::Result<Json> answer = app.invoke("save_base64_image", save(name, core::base64_encode(c.bytes)));
        if (c.bit_depth == 0) {
            ASSERT_FALSE(answer);
            // This prefix belongs to the encoding step. An unreadable picture would say "Failed to
            // load image from memory: ", so the float formats were decoded and refused only
            // afterwards.
            EXPECT_TRUE(answer.error().starts_with("Failed to save image: ")) << answer.error();
            EXPECT_FALSE(fs::exists(images() / name));
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "user/images/" + name);
        const auto [depth, colour] = png_layout(read_file(images() / name));
        EXPECT_EQ(depth, c.bit_depth);
        // A decoder may hand RGB over as RGBA (GIF, ICO, DDS); the samples' width is what it read.
        if (colour != c.colour_type) {
            // RGBA is the one layout accepted in place of the listed one; a colour picture stored
            // as grey still fails.
            EXPECT_EQ(colour, 6);
        }
    }
    // 14 cases less the two float ones: a refused save leaves neither a tree entry nor a record.
    EXPECT_EQ(count_of("images"), 12);
    EXPECT_EQ(count_of("generated_images"), 12);
}

TEST_F(GeneratedImageSaves, DataUrlPrefixIsDroppedAndBadBase64Refused) {
    const std::string png = core::base64_encode(make_picture(".png", 3, VIPS_FORMAT_UCHAR));
    EXPECT_EQ(call("save_base64_image", save("bare.png", png)), "user/images/bare.png");
    EXPECT_EQ(call("save_base64_image", save("url.png", "data:image/png;base64," + png)), "user/images/url.png");
    // The text is split at commas and the second piece is used, so whatever follows a second comma
    // is dropped as well.
    EXPECT_EQ(call("save_base64_image", save("two.png", "x," + png + ",tail")), "user/images/two.png");
    EXPECT_EQ(read_file(images() / "bare.png"), read_file(images() / "url.png"));
    EXPECT_EQ(read_file(images() / "bare.png"), read_file(images() / "two.png"));

    // Takes off the = padding to get text a strict decoder refuses. A picture whose size is a
    // multiple of three has no padding, and then "abc" stands in below, as three characters are no
    // complete group of four.
    std::string unpadded = png;
    while (unpadded.ends_with('=')) unpadded.pop_back();
    for (const std::string& bad : {png.substr(0, 8) + "\n" + png.substr(8), unpadded.size() == png.size() ? "abc" : unpadded}) {
        EXPECT_TRUE(rejection("save_base64_image", save("bad.png", bad)).starts_with("Failed to decode base64: "));
    }
    // Sound base64 that holds no picture passes the decoding step and fails at the loading step,
    // which has its own message.
    const std::string not_image = rejection("save_base64_image", save("text.png", core::base64_encode("hello there")));
    EXPECT_TRUE(not_image.starts_with("Failed to load image from memory: ")) << not_image;
    EXPECT_FALSE(fs::exists(images() / "bad.png"));
    EXPECT_FALSE(fs::exists(images() / "text.png"));
}

TEST_F(GeneratedImageSaves, GeneratedNamesCarryTheSlugAndRecordsTheCurrentUser) {
    // The input is a JPEG, yet the generated names end in .png because that is what gets stored.
    const std::string png = core::base64_encode(make_picture(".jpg", 3, VIPS_FORMAT_UCHAR));
    const std::string answer = call("save_base64_image", save("", png, "Red Fox", "openai"));
    EXPECT_TRUE(answer.starts_with("user/images/openai_image_red-fox-") && answer.ends_with(".png")) << answer;
    // 36 is the length of a UUID written with hyphens, so the name must carry exactly that much
    // after the slug.
    EXPECT_EQ(answer.size(), std::string("user/images/openai_image_red-fox-.png").size() + 36);
    // An empty type is not replaced by a default; the name simply starts with the underscore.
    EXPECT_TRUE(call("save_base64_image", save("", png, "x", "")).get<std::string>().starts_with("user/images/_image_x-"));
    const std::string openrouter = call("save_openrouter_image", {{"base64Data", png}, {"prompt", "A Cat, on a Hat!"},
                                                                 {"model", "m"}, {"width", 1}, {"height", 2},
                                                                 {"style", "s"}, {"quality", "q"}});
    EXPECT_TRUE(openrouter.starts_with("user/images/openrouter_image_a-cat-on-a-hat-")) << openrouter;

    // The record holds this fixed text and no real key, and its model stays null when the picture
    // came through save_base64_image.
    EXPECT_EQ(text_of("SELECT license_key FROM generated_images WHERE url = '" + answer + "'"), "current_user");
    EXPECT_EQ(text_of("SELECT prompt FROM generated_images WHERE url = '" + answer + "'"), "Red Fox");
    EXPECT_EQ(text_of("SELECT model FROM generated_images WHERE url = '" + answer + "'"), "<null>");
    // "user/images/" is 12 characters long, so substr(12) leaves the bare file name. Parent 0 puts
    // the entry at the top of the tree.
    EXPECT_EQ(text_of("SELECT parent_id || ' ' || entry_type || ' ' || name FROM images WHERE path = '" + answer + "'"),
              "0 file " + answer.substr(12));
}

TEST_F(GeneratedImageSaves, ASecondSaveUnderOneNameKeepsOneTreeEntryAndAddsARecord) {
    // The two pictures differ in colour type, 2 for RGB and 0 for grey, so the stored header tells
    // which save came last.
    const std::string first = core::base64_encode(make_picture(".png", 3, VIPS_FORMAT_UCHAR));
    const std::string second = core::base64_encode(make_picture(".png", 1, VIPS_FORMAT_UCHAR));
    // A given name is kept as it is, .jpg included; only the content is turned into PNG.
    call("save_base64_image", save("photo.jpg", first));
    call("save_base64_image", save("photo.jpg", second));
    EXPECT_EQ(png_layout(read_file(images() / "photo.jpg")).second, 0);  // PNG bytes, the later grey one
    // The second save finds the path already in the tree and reuses that entry, while records are
    // added once per save.
    EXPECT_EQ(count_of("images"), 1);
    EXPECT_EQ(count_of("generated_images"), 2);
}

TEST_F(GeneratedImageSaves, AFailedEncodeLeavesTheEarlierFileOfThatName) {
    call("save_base64_image", save("kept.png", core::base64_encode(make_picture(".png", 3, VIPS_FORMAT_UCHAR))));
    // Compared byte for byte after the failed save. The picture must be encoded completely before
    // the old file is touched, or a failure would leave it cut short or gone.
    const std::string before = read_file(images() / "kept.png");
    const std::string hdr = core::base64_encode(make_picture(".hdr", 3, VIPS_FORMAT_FLOAT));
    EXPECT_TRUE(rejection("save_base64_image", save("kept.png", hdr)).starts_with("Failed to save image: "));
    EXPECT_EQ(read_file(images() / "kept.png"), before);
}

TEST_F(GeneratedImageSaves, NamesThatAreNotOnePlainFileNameAreRefused) {
    const std::string png = core::base64_encode(make_picture(".png", 3, VIPS_FORMAT_UCHAR));
    // Both kinds of slash are refused, and so are the two dot names, which contain no slash but
    // mean folders.
    for (const char* name : {"../escape.png", "a/b.png", "..", ".", "a\\b.png"}) {
        EXPECT_EQ(rejection("save_base64_image", save(name, png)), "Invalid file name") << name;
    }
    // Here the type carries the path: with no filename given it becomes the start of the generated
    // name, so the check has to cover generated names as well as given ones.
    EXPECT_EQ(rejection("save_base64_image", save("", png, "p", "../up")), "Invalid file name");
    EXPECT_FALSE(fs::exists(app.data_dir() / "user/escape.png"));
    EXPECT_EQ(count_of("generated_images"), 0);
}

TEST_F(GeneratedImageSaves, TreeAndRecordFailuresKeepWhatWasWritten) {
    const std::string png = core::base64_encode(make_picture(".png", 3, VIPS_FORMAT_UCHAR));
    // The record is the last of three steps, after the file and the tree entry, and its failure
    // undoes neither of them.
    fail_every("INSERT", "generated_images");
    EXPECT_TRUE(rejection("save_base64_image", save("a.png", png))
                    .starts_with("Failed to insert into generated_images table: "));
    EXPECT_TRUE(fs::exists(images() / "a.png"));
    EXPECT_EQ(count_of("images"), 1);
    fail_every("INSERT", "images");
    // The tree entry is made before the record, so this is the message that comes back, and by
    // then the file has been written.
    EXPECT_EQ(rejection("save_base64_image", save("b.png", png)), "Failed to create database entry");
    EXPECT_TRUE(fs::exists(images() / "b.png"));
}

TEST(PromptSlug, KeepsLettersDigitsAndWordsWithinThirtyBytes) {
    // The limit is applied in bytes after the words are joined. 26 letters, a hyphen and "abc"
    // make exactly 30; with "ab" the 30th byte is the next hyphen, which stays. A character that
    // would cross the limit is left out whole, so no UTF-8 sequence is split. Without any letter
    // or digit the slug is "image".
    const std::pair<std::string, std::string> cases[] = {
        {"A Cat, on a Hat!", "a-cat-on-a-hat"},
        {"", "image"},
        {"?!. ,;", "image"},
        {"  Ünïcode  ÉTÉ 42 ", "ünïcode-été-42"},
        {"one two three four five six seven", "one-two-three-four-five-six-se"},
        {"abcdefghijklmnopqrstuvwxyz abc d", "abcdefghijklmnopqrstuvwxyz-abc"},
        {"abcdefghijklmnopqrstuvwxyz ab d", "abcdefghijklmnopqrstuvwxyz-ab-"},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaé", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},  // é would end at byte 31
    };
    for (const auto& [prompt, slug] : cases) EXPECT_EQ(handlers::generated_images::prompt_slug(prompt), slug) << prompt;
}

TEST(DownloadExtension, TakesTheLastSegmentsExtensionOrJpg) {
    // Only the last path segment counts, so dots in the host or in a folder are ignored, and the
    // query and fragment are dropped first. Of several dots the last one decides. An extension
    // that is too long or holds other characters than letters and digits falls back to jpg.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/a/b.png", "png"},       {"https://h/a/b.webp?x=1.gif", "webp"}, {"https://h/a/b", "jpg"},
        {"https://h.example/", "jpg"},      {"https://h.example", "jpg"},           {"https://h/a.b/c", "jpg"},
        {"https://h/x.tar.gz#frag", "gz"},  {"https://h/x.pn$g", "jpg"},            {"https://h/x.toolong", "jpg"},
    };
    for (const auto& [url, extension] : cases) EXPECT_EQ(handlers::generated_images::url_extension(url), extension) << url;
}

class DownloadImage : public GeneratedImageSaves {
protected:
    testkit::FakeHttpServer server;
    // The fake server listens on a loopback address, which the command refuses by default, so
    // downloads in these tests need the check switched off.
    testkit::ScopedEnv allow{"DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", "1"};
};

TEST_F(DownloadImage, StoresTheBytesUnchangedWithATreeEntryAndNoRecord) {
    // The body is no picture at all. Storing it shows that a download is not decoded, unlike a
    // base64 save.
    server.on("GET", "/pics/cat.webp", testkit::Reply{.status = 200, .body = "not decoded", .content_type = "image/webp"});
    const std::string answer = call("download_image", {{"imageUrl", server.base_url() + "/pics/cat.webp"}});
    EXPECT_TRUE(answer.starts_with("user/images/image_") && answer.ends_with(".webp")) << answer;
    EXPECT_EQ(read_file(app.data_dir() / answer), "not decoded");
    EXPECT_EQ(count_of("images"), 1);
    EXPECT_EQ(count_of("generated_images"), 0);
}

TEST_F(DownloadImage, AnErrorStatusOrAnOversizedBodyWritesNothing) {
    // The body of an error reply must not end up on disk as a picture, so the status is checked
    // before anything is stored.
    server.on("GET", "/missing.png", testkit::Reply{.status = 404, .body = "<html>gone</html>", .content_type = "text/html"});
    server.on("GET", "/big.png", testkit::Reply{.status = 200, .body = std::string(5000, 'x'), .content_type = "image/png"});
    EXPECT_EQ(rejection("download_image", {{"imageUrl", server.base_url() + "/missing.png"}}),
              "Failed to download image: HTTP 404 Not Found");
    // Set after the application was created and still obeyed, so the limit is read when the
    // command runs. The body of 5000 bytes is five times the limit.
    testkit::ScopedEnv cap("DOZEZAVIV_DOWNLOAD_IMAGE_MAX_BYTES", "1000");
    EXPECT_EQ(rejection("download_image", {{"imageUrl", server.base_url() + "/big.png"}}),
              "Failed to get image bytes: The reply is larger than 1000 bytes");
    // is_empty throws for a folder that does not exist, so this also requires the images folder to
    // be there, without leftovers of a partial download.
    EXPECT_TRUE(fs::is_empty(images()));
    EXPECT_EQ(count_of("images"), 0);
}

TEST_F(DownloadImage, ALoopbackAddressIsRefusedWithTheCheckOn) {
    // Takes away the permission the fixture set, for this test only.
    testkit::ScopedEnv checked("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", std::nullopt);
    server.on("GET", "/a.png", testkit::Reply{.status = 200, .body = "x", .content_type = "image/png"});
    EXPECT_EQ(rejection("download_image", {{"imageUrl", server.base_url() + "/a.png"}}),
              "Failed to download image: Refused address 127.0.0.1");
    // The address is refused before any request is sent, not after a reply has come back.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadImage, AFailedTreeEntryRemovesTheFile) {
    server.on("GET", "/a.png", testkit::Reply{.status = 200, .body = "x", .content_type = "image/png"});
    fail_every("INSERT", "images");
    // A download removes its file when the tree entry fails, whereas save_base64_image keeps it in
    // the same situation.
    EXPECT_EQ(rejection("download_image", {{"imageUrl", server.base_url() + "/a.png"}}), "Failed to create database entry");
    EXPECT_TRUE(fs::is_empty(images()));
}

}  // namespace
