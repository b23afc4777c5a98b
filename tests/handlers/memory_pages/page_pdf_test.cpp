// The page building blocks on real files: page images re-encoded as bounded JPEGs (libvips, through
// the codecs module), packed pages at 150 dpi, the text-layer check with its marker (poppler), and
// the recognised text's reading order and invisible layer.
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "core/whole_file.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/memory_pages/page_pdf.h"
#include "handlers/memory_pages/text_layer.h"
#include "kit/temp_dir.h"
#include "page_fixtures.h"

namespace memory_pages_test {
namespace {

namespace pages = handlers::memory_pages;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(PageImages, AreScaledRoundedAndReencodedAsTheirLimitSays) {
    testkit::TempDir dir;
    struct Case {
        int width, height, limit, quality, want_width, want_height;
    };
    for (const Case c : {Case{1600, 1200, 1600, 72, 1600, 1200}, Case{3200, 1201, 1600, 72, 1600, 601},
                         Case{5000, 2, 1600, 72, 1600, 1}, Case{2000, 1000, 480, 70, 480, 240},
                         Case{1000, 3, 480, 70, 480, 1}, Case{300, 200, 480, 70, 300, 200}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const fs::path file = dir.path() / "page.png";
        write(file, picture(c.width, c.height));
        auto jpeg = pages::load_page_jpeg(file, c.limit, c.quality);
        ASSERT_TRUE(jpeg) << jpeg.error();
        EXPECT_EQ(jpeg->width, c.want_width);
        EXPECT_EQ(jpeg->height, c.want_height);
        const Decoded decoded = decode(jpeg->jpeg);
        EXPECT_EQ(decoded.loader, "jpegload_buffer");
        EXPECT_EQ(decoded.width, c.want_width);
        EXPECT_EQ(decoded.height, c.want_height);
        EXPECT_EQ(decoded.bands, 3);
    }
}

TEST(PageImages, ContentDecidesTheFormatAndAlphaIsDroppedNotBlended) {
    testkit::TempDir dir;
    // A PNG under a ".jpg" name, whose pixels are transparent over a stored red.
    const fs::path named_jpg = dir.path() / "scan.jpg";
    write(named_jpg, picture(40, 30, {200, 30, 30, 0}));
    auto jpeg = pages::load_page_jpeg(named_jpg, 1600, 95);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const Decoded decoded = decode(jpeg->jpeg);
    EXPECT_EQ(decoded.bands, 3);
    EXPECT_NEAR(decoded.centre[0], 200, 6);
    EXPECT_NEAR(decoded.centre[1], 30, 6);
    EXPECT_NEAR(decoded.centre[2], 30, 6);

    const fs::path junk = dir.path() / "scan.xyz";
    write(junk, "not a picture at all");
    auto refused = pages::load_page_jpeg(junk, 1600, 72);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Decode page image failed: ")) << refused.error();

    const fs::path missing = dir.path() / "gone.png";
    auto absent = pages::load_page_jpeg(missing, 1600, 72);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "Open page image failed (" + missing.string() + "): No such file or directory");
}

TEST(PageImages, PackIntoPagesOfTheirOwnSizeAt150Dpi) {
    testkit::TempDir dir;
    const fs::path file = dir.path() / "tall.png";
    write(file, picture(1200, 1600));
    auto jpeg = pages::load_page_jpeg(file, 1600, 72);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_NEAR(pages::page_mm(1200), 203.2, 0.01);
    EXPECT_NEAR(pages::page_mm(1600), 270.93, 0.01);
    auto pdf = pages::pack_pages({*jpeg, *jpeg}, {}, "Title");
    ASSERT_TRUE(pdf) << pdf.error();
    const fs::path out = dir.path() / "out.pdf";
    write(out, *pdf);
    const auto boxes = pdf_pages(out);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NEAR(boxes[0].width, 203.2 * 72 / 25.4, 0.05);
    EXPECT_NEAR(boxes[0].height, 270.93 * 72 / 25.4, 0.05);
    // One drawing layer per page, named by its number.
    EXPECT_NE(pdf->find("/OCProperties"), std::string::npos);
    EXPECT_NE(pdf->find("(Page 2)"), std::string::npos);
    // The JPEG is embedded unchanged.
    EXPECT_NE(pdf->find(jpeg->jpeg.substr(0, 200)), std::string::npos);
}

TEST(TextLayerCheck, CountsFortyWordsAndKeepsItsAnswerInTheMarker) {
    testkit::TempDir dir;
    const fs::path pdf = dir.path() / "doc.pdf";
    const fs::path marker = dir.path() / "doc.pdf.textlayer";
    EXPECT_EQ(pages::text_layer_marker(dir.path() / "abc.PDF"), dir.path() / "abc.pdf.textlayer");
    EXPECT_EQ(pages::text_layer_marker(dir.path() / "abc"), dir.path() / "abc.pdf.textlayer");

    // "Page1 marker" are two words: 37 more make 39, 38 more make 40.
    text_pdf(pdf, 1, 37);
    EXPECT_FALSE(pages::pdf_has_text_layer(pdf));
    text_pdf(pdf, 1, 38);
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
    EXPECT_TRUE(pages::pdf_has_text_layer(pdf));
    const std::string print = std::to_string(fs::file_size(pdf)) + ":1700000000";
    EXPECT_EQ(*core::read_whole_file(marker), print + " 1");

    // The marker answers while the fingerprint holds.
    struct Case {
        std::string marker;
        bool answer;
    };
    for (const Case& c : {Case{print + " 0", false}, Case{print + " 1 ", true}, Case{print + " yes", false},
                          Case{"1:2 1", true}}) {
        SCOPED_TRACE(c.marker);
        write(marker, c.marker);
        EXPECT_EQ(pages::pdf_has_text_layer(pdf), c.answer);
    }
    // A rewritten PDF (another time, whole seconds) is read again and the marker rewritten.
    write(marker, print + " 0");
    const timespec later[2] = {{0, UTIME_OMIT}, {1700000001, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, pdf.c_str(), later, 0), 0);
    EXPECT_TRUE(pages::pdf_has_text_layer(pdf));
    EXPECT_EQ(*core::read_whole_file(marker), std::to_string(fs::file_size(pdf)) + ":1700000001 1");

    const fs::path broken = dir.path() / "broken.pdf";
    write(broken, "%PDF-1.4 nothing here");
    EXPECT_FALSE(pages::pdf_has_text_layer(broken));
    EXPECT_TRUE(core::read_whole_file(dir.path() / "broken.pdf.textlayer")->ends_with(" 0"));
}

TEST(RecognizedText, ReadsColumnsTopDownAndEqualTopsLeftToRight) {
    using pages::RecognizedLine;
    const auto order = [](std::vector<RecognizedLine> lines) {
        std::string out;
        for (const RecognizedLine& line : pages::reading_order(std::move(lines))) out += line.text;
        return out;
    };
    // Two columns of four: down the left, then down the right.
    EXPECT_EQ(order({{"e", 0.6, 0.9}, {"a", 0.1, 0.9}, {"f", 0.6, 0.8}, {"b", 0.1, 0.8}, {"g", 0.6, 0.7},
                     {"c", 0.1, 0.7}, {"h", 0.6, 0.6}, {"d", 0.1, 0.6}}),
              "abcdefgh");
    // Two on the left and six on the right: one column, top to bottom across both.
    EXPECT_EQ(order({{"b", 0.6, 0.8}, {"a", 0.1, 0.9}, {"c", 0.6, 0.7}, {"d", 0.1, 0.6}, {"e", 0.6, 0.5},
                     {"f", 0.6, 0.4}, {"g", 0.6, 0.3}, {"h", 0.6, 0.2}}),
              "abcdefgh");
    // Equal tops read left to right.
    EXPECT_EQ(order({{"c", 0.7, 0.5}, {"a", 0.1, 0.5}, {"b", 0.4, 0.5}}), "abc");

    EXPECT_EQ(pages::page_text({{"  one two ", 0, 0}, {" ", 0, 0}, {"three", 0, 0}}), "one two\nthree\n");
    EXPECT_EQ(pages::count_words("one\u00a0two\tthree\u3000four"), 4u);
}

TEST(RecognizedText, StacksItsInvisibleLinesWithinThePage) {
    // 100 lines on a 1600-pixel page squeeze to (270.93 - 10) / 100; 10 lines keep 3.6 mm.
    const float height = pages::page_mm(1600);
    EXPECT_NEAR(pages::line_pitch_mm(height, 100), 2.6093, 0.001);
    EXPECT_NEAR(height - 6 - 99 * pages::line_pitch_mm(height, 100), 6.6, 0.05);
    EXPECT_FLOAT_EQ(pages::line_pitch_mm(height, 10), 3.6f);

    // Greek and Chinese fall out of the string; code page 1252's own 0x80-0x9F characters stay.
    EXPECT_EQ(pages::cp1252_hex("A\u03b1\u4e2d\u20ac\u0178\u00e9"), "41809FE9");
    EXPECT_EQ(pages::text_layer_ops("  ", height), "");
    const std::string ops = pages::text_layer_ops("Hello\n\u03b1\u03b2\nWorld\n", height);
    EXPECT_TRUE(ops.starts_with("3 Tr\nBT\n/F1 9 Tf\n14.17323 ")) << ops;
    EXPECT_TRUE(ops.ends_with("ET\n0 Tr\n")) << ops;
    EXPECT_NE(ops.find("<48656C6C6F> Tj"), std::string::npos);
    EXPECT_NE(ops.find("<> Tj"), std::string::npos);  // the Greek line still takes its place
    const std::string third = std::to_string(static_cast<int>((height - 6 - 2 * 3.6f) * 2.834646f));
    EXPECT_NE(ops.find("14.17323 " + third + "."), std::string::npos) << ops;
}

}  // namespace
}  // namespace memory_pages_test
