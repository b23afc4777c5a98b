// The chapter image, thumbnail, chapter and book PDF and text recognition commands through the
// dispatcher, on a real store and data folder, with PDFs made by cairo, pictures by libvips and
// the real tesseract.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base64.h"
#include "core/whole_file.h"
#include "db/rows_memory.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/memory_pages/chapter_ocr.h"
#include "platform/shell.h"
#include "handlers/memory/memory_test_support.h"
#include "page_fixtures.h"

namespace memory_pages_test {
namespace {

using memory_tests::MemoryTest;

// Builds chapters and books through the commands and then opens the resulting PDFs, thumbnails and
// rows to see what was really written. A chapter is sliced from its source PDF when there is one,
// and otherwise packed from its page images, while a book here is packed from the pages of its
// chapters. Progress events are read and emptied between steps, so each check sees only its own
// command. The last test calls the recognition engine directly with a fake recognizer, to reach
// cases that real pictures cannot force.
core::Json bytes_json(const std::string& bytes) {
    core::Json out = core::Json::array();
    for (const char c : bytes) out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Any failure gives empty text, so a check that a word is absent proves something only beside one
// that another word is present.
std::string pdf_text(const fs::path& pdf) {
    auto table = handlers::codecs::codec_table();
    if (!table) return {};
    auto text = (*table)->pdf_plain_text(pdf);
    return text ? *text : std::string();
}

// Nanoseconds let a rewrite within the same second show. A file that cannot be read gives -1, so
// two failed readings would compare equal.
std::int64_t mtime_ns(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
}

// Adds rows with real picture bytes, which the thumbnail, packing and recognition commands must be
// able to decode.
class MemoryPages : public MemoryTest {
protected:
    // The first page number also serves as the chapter index. The page range and the number of
    // images are passed separately, so the caller has to keep them in step.
    std::string chapter_of(const std::string& subject_id, const std::string& source_id, int from, int to,
                           const std::vector<std::string>& images, const std::string& title = "Chapter") {
        core::Json pages = core::Json::array();
        for (const std::string& image : images) pages.push_back(bytes_json(image));
        return ok("memory_add_chapter", {{"subjectId", subject_id},
                                         {"sourceId", source_id},
                                         {"chapterIndex", from},
                                         {"title", title},
                                         {"pageFrom", from},
                                         {"pageTo", to},
                                         {"pageImages", pages}})
            .value("id", "");
    }
    // The total of 3 pages is only declared here, whatever the chapters later hold; a cached book
    // answers with this number.
    std::string image_source(const std::string& subject_id) {
        return ok("memory_add_image_source", {{"subjectId", subject_id}, {"filename", "scans"}, {"totalPages", 3}})
            .value("id", "");
    }
    // The PDF is made in the temporary folder and uploaded as bytes, so the command stores its own
    // copy. A second call overwrites the temporary file.
    std::string text_pdf_source(const std::string& subject_id, int pages) {
        const fs::path pdf = app_.temp().path() / "source.pdf";
        text_pdf(pdf, pages);
        return pdf_source(subject_id, *core::read_whole_file(pdf)).value("id", "");
    }
    // The chapter's recorded PDF path, or "null".
    std::string chapter_pdf(const std::string& id) {
        auto chapter = db::with_connection([&](db::Connection& conn) { return db::load_memory_chapter(conn, id); });
        EXPECT_TRUE(chapter) << chapter.error();
        // A chapter that cannot be loaded also gives "null", but by then the failure has been
        // recorded above.
        return chapter && chapter->pdf_path ? *chapter->pdf_path : "null";
    }
    db::MemorySource source_row(const std::string& id) {
        auto source = db::with_connection([&](db::Connection& conn) { return db::load_memory_source(conn, id); });
        EXPECT_TRUE(source) << source.error();
        return source ? *source : db::MemorySource{};
    }
    // The progress events sent since the last call, as "stage done/total" texts.
    std::vector<std::string> progress() {
        std::vector<std::string> out;
        for (const auto& event : app_.shell().emitted()) {
            if (event.event != "memory-attach-progress") continue;
            out.push_back(event.payload["stage"].get<std::string>() + " " + event.payload["done"].dump() + "/" +
                          event.payload["total"].dump());
        }
        // Emptied even when the result is ignored: a bare progress() call drops the events of
        // earlier steps. Events with other names are skipped above but cleared here too.
        app_.shell().clear_emitted();
        return out;
    }
};

// A chapter of a PDF source is cut from that PDF, not made from its page images, and is built
// again only when forced or when its row names another path.
TEST_F(MemoryPages, ChapterPdfsAreSlicedFromTheSourceAndAnsweredFromTheirRow) {
    const std::string s = subject();
    const std::string src = text_pdf_source(s, 5);
    const std::string tiny = picture(4, 4);
    // Pages 3 to 7 of a five-page source: the range runs past the end, so only pages 3, 4 and 5
    // can be sliced.
    const std::string ch = chapter_of(s, src, 3, 7, std::vector<std::string>(5, tiny));

    progress();
    core::Json built = ok("memory_build_chapter_pdf", {{"chapterId", ch}});
    const std::string stored = "memory/local/" + s + "/chapters/" + ch + "/chapter.pdf";
    EXPECT_EQ(built, (core::Json{{"absolute_path", (data() / stored).string()},
                                 {"stored_path", stored},
                                 {"page_count", 3},
                                 {"byte_size", fs::file_size(data() / stored)},
                                 {"has_text_layer", true},
                                 {"cached", false}}));
    // The total is the chapter's 5 pages, although the finished PDF has 3.
    EXPECT_EQ(progress(), (std::vector<std::string>{"slicing 0/5", "checking 0/0"}));
    const std::string text = pdf_text(data() / stored);
    for (const char* kept : {"Page3", "Page4", "Page5"}) EXPECT_NE(text.find(kept), std::string::npos) << kept;
    // Text from pages 1 and 2 would mean that the slice began too early.
    for (const char* gone : {"Page1", "Page2"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_EQ(pdf_pages(data() / stored).size(), 3u);
    EXPECT_EQ(chapter_pdf(ch), stored);

    // Cached: the row's page count, no event, nothing written.
    const auto written_at = mtime_ns(data() / stored);
    core::Json cached = ok("memory_build_chapter_pdf", {{"chapterId", ch}});
    EXPECT_EQ(cached["cached"], true);
    // Pages 3 to 7 make 5 in the row, while the file itself still has 3.
    EXPECT_EQ(cached["page_count"], 5);
    EXPECT_EQ(cached["has_text_layer"], true);
    EXPECT_EQ(progress(), std::vector<std::string>{});
    // The unchanged time shows that the file was answered as it stands, not written again with the
    // same content.
    EXPECT_EQ(mtime_ns(data() / stored), written_at);

    // `force`, and a row naming another layout's path, rebuild.
    EXPECT_EQ(ok("memory_build_chapter_pdf", {{"chapterId", ch}, {"force", true}})["cached"], false);
    // The path lacks the "local" part used for the empty account, so the row no longer matches the
    // expected place. The rebuild also puts the row right.
    sql("UPDATE memory_chapters SET pdf_path = ? WHERE id = ?", {db::Value("memory/" + s + "/chapters/" + ch + "/chapter.pdf"), db::Value(ch)});
    EXPECT_EQ(ok("memory_build_chapter_pdf", {{"chapterId", ch}})["cached"], false);
    EXPECT_EQ(chapter_pdf(ch), stored);

    // A range beyond the source.
    const std::string beyond = chapter_of(s, src, 9, 12, std::vector<std::string>(4, tiny));
    EXPECT_EQ(refusal("memory_build_chapter_pdf", {{"chapterId", beyond}}),
              "Chapter range 9-12 falls outside the source's 5 pages");
    // A refused build leaves no path in the row, so a later call cannot take it for a cached PDF.
    EXPECT_EQ(chapter_pdf(beyond), "null");

    // A source stored as ".PDF" is still sliced.
    const std::string upper = source_row(src).stored_path;
    // Four characters are the length of ".pdf". The file and the row are changed together, so only
    // the case of the extension differs.
    const std::string renamed = upper.substr(0, upper.size() - 4) + ".PDF";
    fs::rename(data() / upper, data() / renamed);
    sql("UPDATE memory_sources SET stored_path = ? WHERE id = ?", {db::Value(renamed), db::Value(src)});
    // Force is needed because the chapter's PDF is already recorded and would be answered from the
    // cache.
    core::Json upper_built = ok("memory_build_chapter_pdf", {{"chapterId", ch}, {"force", true}});
    EXPECT_EQ(upper_built["page_count"], 3);
    EXPECT_EQ(upper_built["has_text_layer"], true);

    EXPECT_EQ(refusal("memory_build_chapter_pdf", {{"chapterId", "no-such-chapter"}}), "Chapter not found");
    // Both PDFs belong to the first account's subject, and changing the account is enough to have
    // them refused, even the chapter that is already built.
    use_account("KEY-B");
    EXPECT_EQ(refusal("memory_build_chapter_pdf", {{"chapterId", ch}}), "Subject not found for current user");
    EXPECT_EQ(refusal("memory_build_book_pdf", {{"sourceId", src}}), "Subject not found for current user");
}

// A book takes the pages of its chapters in order, and a single unreadable page fails the whole
// build.
TEST_F(MemoryPages, BooksArePackedFromEveryChaptersPagesAndAMissingPageStopsTheBuild) {
    const std::string s = subject();
    const std::string src = image_source(s);
    chapter_of(s, src, 1, 2, {picture(1200, 1600), picture(300, 200)});
    // Page 2 is in both chapters and is packed twice, which is why the book has 2 + 2 = 4 pages
    // and not 3.
    const std::string second = chapter_of(s, src, 2, 3, {picture(3200, 1201), picture(50, 60)});

    progress();
    core::Json book = ok("memory_build_book_pdf", {{"sourceId", src}});
    const std::string stored = "memory/local/" + s + "/books/" + src + ".pdf";
    EXPECT_EQ(book["absolute_path"], (data() / stored).string());
    EXPECT_EQ(book["page_count"], 4);
    // Packed pictures carry no text, unlike slices of a PDF that has some.
    EXPECT_EQ(book["has_text_layer"], false);
    EXPECT_EQ(source_row(src).book_pdf_path.value_or("null"), stored);
    const auto boxes = pdf_pages(data() / stored);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_NEAR(boxes[0].width, 576.0, 0.05);  // 1200 px at 150 dpi
    // 200 px at 150 dpi is 96 points: this picture is narrow enough to keep its size.
    EXPECT_NEAR(boxes[1].height, 200 * 72 / 150.0, 0.05);
    // Halving 3200 to 1600 makes the height 600.5, rounded up to 601 px, or about 288.5 points.
    EXPECT_NEAR(boxes[2].height, 601 * 72 / 150.0, 0.05);  // 3200 x 1201 became 1600 x 601
    // Each page is reported before it is packed, so the count stops at 3/4 and the check of the
    // file follows.
    EXPECT_EQ(progress(), (std::vector<std::string>{"packing 0/4", "packing 1/4", "packing 2/4", "packing 3/4",
                                                    "checking 0/0"}));
    EXPECT_EQ(ok("memory_build_book_pdf", {{"sourceId", src}})["page_count"], 3);  // cached: total_pages

    // A missing page image ends the build with its text and leaves the row as it was.
    const core::Json pages = ok("memory_get_chapter_pages", {{"chapterId", second}});
    const fs::path gone = data() / pages[0]["image_path"].get<std::string>();
    fs::remove(gone);
    // The source has no PDF to slice, so the chapter is packed from its images and needs every one
    // of them.
    EXPECT_EQ(refusal("memory_build_chapter_pdf", {{"chapterId", second}}),
              "Open page image failed (" + gone.string() + "): No such file or directory");
    EXPECT_EQ(chapter_pdf(second), "null");
    // A page row naming a file outside "memory" reads as missing.
    sql("UPDATE memory_chapter_pages SET image_path = ? WHERE chapter_id = ?", {db::Value("../outside.png"), db::Value(second)});
    EXPECT_TRUE(refusal("memory_build_chapter_pdf", {{"chapterId", second}}).starts_with("Open page image failed ("));

    // A source without chapters has no pages, and the build refuses it instead of writing an empty
    // PDF.
    const std::string empty_source = image_source(s);
    EXPECT_EQ(refusal("memory_build_book_pdf", {{"sourceId", empty_source}}), "No page images to build a PDF from");
}

// Thumbnails are written once and remembered in the page rows, while the images command reads the
// full pictures on each call.
TEST_F(MemoryPages, ThumbnailsAreMadeOnceByPageNumberAndImagesAnsweredAsData) {
    const std::string s = subject();
    const std::string src = image_source(s);
    const std::string wide = picture(2000, 1000);
    // Fully transparent and smaller than a thumbnail, so it tests both the loss of alpha and that
    // small pictures are not enlarged.
    const std::string small = picture(300, 200, {10, 20, 30, 0});
    // Starting at page 12 shows that file names follow the page number, not the position in the
    // chapter.
    const std::string ch = chapter_of(s, src, 12, 13, {wide, small});
    const std::string folder = "memory/local/" + s + "/chapters/" + ch + "/";

    core::Json images = ok("memory_get_chapter_images", {{"chapterId", ch}});
    ASSERT_EQ(images.size(), 2u);
    // The stored bytes come back unchanged, not scaled or encoded again.
    EXPECT_EQ(images[0], (core::Json{{"page_number", 12}, {"image_base64", core::base64_encode(std::string_view(wide))},
                                     {"mime_type", "image/png"}}));
    EXPECT_EQ(images[1]["page_number"], 13);

    core::Json rows = ok("memory_ensure_chapter_thumbs", {{"chapterId", ch}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["thumb_path"], folder + "thumb_12.jpg");
    EXPECT_EQ(rows[1]["thumb_path"], folder + "thumb_13.jpg");
    struct Want {
        const char* name;
        int width, height;
    };
    // A width of 2000 is brought down to 480, a factor of 0.24, so the height of 1000 becomes 240.
    // The 300 x 200 picture keeps its size.
    for (const Want w : {Want{"thumb_12.jpg", 480, 240}, Want{"thumb_13.jpg", 300, 200}}) {
        const Decoded thumb = decode(*core::read_whole_file(data() / (folder + w.name)));
        EXPECT_EQ(thumb.loader, "jpegload_buffer") << w.name;
        EXPECT_EQ(thumb.width, w.width) << w.name;
        EXPECT_EQ(thumb.height, w.height) << w.name;
        // Three bands: JPEG holds no transparency, so the alpha of the source pictures is gone.
        EXPECT_EQ(thumb.bands, 3) << w.name;
    }
    // A second call writes nothing and answers the same rows.
    const auto made_at = mtime_ns(data() / (folder + "thumb_12.jpg"));
    EXPECT_EQ(ok("memory_ensure_chapter_thumbs", {{"chapterId", ch}}), rows);
    EXPECT_EQ(mtime_ns(data() / (folder + "thumb_12.jpg")), made_at);
    // A deleted thumbnail is made again.
    fs::remove(data() / (folder + "thumb_13.jpg"));
    // The row still names the deleted file, so the command must look on disk and not trust the row
    // alone. The new file gets the same path, and the rows stay equal.
    EXPECT_EQ(ok("memory_ensure_chapter_thumbs", {{"chapterId", ch}}), rows);
    EXPECT_TRUE(fs::exists(data() / (folder + "thumb_13.jpg")));

    // With the page images gone: thumbnails skip them, the images command refuses.
    sql("UPDATE memory_chapter_pages SET thumb_path = NULL WHERE chapter_id = ?", {db::Value(ch)});
    // The thumbnail files stay on disk, but with their paths cleared from the rows they are not
    // taken up again; making new ones would need these page images.
    fs::remove(data() / (folder + "page_12.png"));
    fs::remove(data() / (folder + "page_13.png"));
    const core::Json untouched = ok("memory_ensure_chapter_thumbs", {{"chapterId", ch}});
    EXPECT_TRUE(untouched[0]["thumb_path"].is_null());
    // The images command has nothing to answer without the file, so one unreadable page fails the
    // whole call.
    EXPECT_TRUE(refusal("memory_get_chapter_images", {{"chapterId", ch}}).starts_with("Read page image failed: "));

    EXPECT_EQ(refusal("memory_ensure_chapter_thumbs", {{"chapterId", "nope"}}), "Chapter not found");
    use_account("KEY-B");
    // Both commands refuse another account's chapter, each with its own wording.
    EXPECT_EQ(refusal("memory_get_chapter_images", {{"chapterId", ch}}), "Chapter not owned by current user");
    EXPECT_EQ(refusal("memory_ensure_chapter_thumbs", {{"chapterId", ch}}), "Subject not found for current user");
}

// Recognition replaces a chapter's pictures with a PDF that has a text layer. When every page is
// blank the command refuses, yet the PDF stays recorded.
TEST_F(MemoryPages, RecognitionWritesASearchableChapterAndReportsBlankPages) {
    // Everything below needs the real engine, so its absence shows up here first.
    EXPECT_EQ(ok("ocr_is_available"), true);
    const std::string s = subject();
    const std::string src = image_source(s);

    // Two blank pages: the PDF is recorded all the same, and the command says nothing was found.
    const std::string blank = chapter_of(s, src, 1, 2, {picture(600, 800, {255, 255, 255, 255}),
                                                         picture(600, 800, {255, 255, 255, 255})});
    progress();
    EXPECT_EQ(refusal("memory_ocr_chapter", {{"chapterId", blank}}),
              "Nothing readable was found on these pages (2 of 2 came back blank)");
    // All pages are read before the first is packed, so the two stages do not mix.
    EXPECT_EQ(progress(), (std::vector<std::string>{"reading 0/2", "reading 1/2", "packing 0/2", "packing 1/2"}));
    const std::string stored = "memory/local/" + s + "/chapters/" + blank + "/chapter.pdf";
    // The row is written before the refusal is given, so the failed call still leaves a usable
    // path behind.
    EXPECT_EQ(chapter_pdf(blank), stored);
    EXPECT_EQ(pdf_pages(data() / stored).size(), 2u);

    // A page of about 80 words rendered at 300 dpi.
    const std::vector<std::string> words = {
        "river", "garden", "window", "market", "planet", "silver", "forest", "candle", "bridge", "summer",
        "orange", "little", "people", "animal", "travel", "winter", "yellow", "doctor", "number", "letter",
        "simple", "pencil", "button", "circle", "mother", "father", "sister", "basket", "butter", "coffee",
        "dinner", "family", "friend", "ground", "island", "jacket", "kitten", "ladder", "middle", "nature",
        "office", "parrot", "rabbit", "school", "stream", "target", "valley", "wonder", "animal", "before",
        "castle", "dragon", "engine", "flower", "guitar", "hammer", "insect", "jungle", "kettle", "lesson",
        "marble", "needle", "object", "pepper", "rocket", "saddle", "throat", "unique", "velvet", "wallet",
        "bottle", "camera", "desert", "energy", "finger", "gentle", "harbor", "impact", "joyful", "kidney"};
    std::vector<std::string> lines;
    // Eight words to a line, which turns the 80 words into ten lines.
    for (std::size_t i = 0; i < words.size(); i += 8) {
        std::string line;
        for (std::size_t j = i; j < std::min(words.size(), i + 8); ++j) line += (line.empty() ? "" : " ") + words[j];
        lines.push_back(line);
    }
    const fs::path page = app_.temp().path() / "page.png";
    text_page_png(page, 2480, 1754, lines, 40);
    const std::string readable = chapter_of(s, src, 3, 3, {*core::read_whole_file(page)}, "Read me");
    core::Json done = ok("memory_ocr_chapter", {{"chapterId", readable}});
    const std::string pdf = "memory/local/" + s + "/chapters/" + readable + "/chapter.pdf";
    // A finished recognition answers in the same form as a chapter build, with the text layer
    // reported as present.
    EXPECT_EQ(done, (core::Json{{"absolute_path", (data() / pdf).string()},
                                {"stored_path", pdf},
                                {"page_count", 1},
                                {"byte_size", fs::file_size(data() / pdf)},
                                {"has_text_layer", true},
                                {"cached", false}}));
    // Reading word by word makes the check independent of how the lines and spaces come out.
    std::istringstream found(pdf_text(data() / pdf));
    std::multiset<std::string> seen;
    for (std::string word; found >> word;) seen.insert(word);
    // Counts the expected words that appear at least once. "animal" is listed twice, and both
    // entries count when it is found.
    const auto hits = std::count_if(words.begin(), words.end(), [&](const std::string& w) { return seen.count(w) > 0; });
    // Half of the 80 entries is enough, so single misread words do not fail the test.
    EXPECT_GE(hits, 40) << pdf_text(data() / pdf);

    // Only the page rows go; the chapter and its PDF remain, so the refusal below is about the
    // missing pages.
    sql("DELETE FROM memory_chapter_pages WHERE chapter_id = ?", {db::Value(readable)});
    // Drops the events of the recognition above, so the empty list below proves that the refusal
    // came before any progress was sent.
    progress();
    EXPECT_EQ(refusal("memory_ocr_chapter", {{"chapterId", readable}}), "This chapter has no page images to read");
    EXPECT_EQ(progress(), std::vector<std::string>{});
    EXPECT_EQ(refusal("memory_ocr_chapter", {{"chapterId", "nope"}}), "Chapter not found");
    use_account("KEY-B");
    EXPECT_EQ(refusal("memory_ocr_chapter", {{"chapterId", blank}}), "Subject not found for current user");
}

// The engine over injected recognition: a page that cannot be read is logged and counted blank, a
// page of four words is blank but keeps its layer, five are not, and a missing page ends packing.
TEST_F(MemoryPages, RecognitionCountsUnreadableAndShortPagesBlank) {
    namespace pages = handlers::memory_pages;
    const fs::path dir = app_.temp().path();
    const std::vector<std::string> names = {"four.png", "five.png", "broken.png"};
    // The temporary stream is closed at the end of the statement, so each file is complete before
    // anything reads it.
    for (const std::string& name : names) std::ofstream(dir / name, std::ios::binary) << picture(200, 300);
    // Answers by file name without looking at the picture, which fixes the word count of each
    // page. Any name but the two handled specially gets five words.
    const pages::Recognizer recognize = [](const fs::path& image) -> core::Result<std::vector<pages::RecognizedLine>> {
        if (image.filename() == "broken.png") return core::fail("tesseract could not recognise the page");
        const std::string text = image.filename() == "four.png" ? "one two three four" : "one two three four five";
        return std::vector<pages::RecognizedLine>{{text, 0.1, 0.9}};
    };
    std::vector<pages::PageRef> refs;
    for (const std::string& name : names) refs.push_back({dir / name, {}});
    const platform::AppHandle handle(app_.shell());
    testing::internal::CaptureStderr();
    auto outcome = pages::ocr_page_images(handle, refs, "key", dir / "out" / "chapter.pdf", "T", recognize);
    // Capture ends before the ASSERT below, which could otherwise leave the test with stderr still
    // redirected.
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error();
    // The unreadable page is still packed, so the PDF has all three.
    EXPECT_EQ(outcome->page_count, 3u);
    // The unreadable page and the one with four words are blank; with five words a page no longer
    // is.
    EXPECT_EQ(outcome->blank_pages, 2u);
    EXPECT_NE(logged.find("[ocr] " + (dir / "broken.png").string() + " failed: tesseract could not recognise the page\n"),
              std::string::npos) << logged;
    const std::string text = pdf_text(dir / "out" / "chapter.pdf");
    // The line break right after "four" tells this page apart from the one that goes on with
    // "five".
    EXPECT_NE(text.find("one two three four\n"), std::string::npos) << text;

    // Added after three good pages, so reading gets through the whole list and the failure comes
    // only in packing.
    refs.push_back({dir / "gone.png", {}});
    testing::internal::CaptureStderr();
    auto missing = pages::ocr_page_images(handle, refs, "key", dir / "out" / "chapter.pdf", "T", recognize);
    // The recognizer would have given this name five words, so the logged text shows that the file
    // is looked for before the recognizer is asked.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[ocr] " + (dir / "gone.png").string() +
                                                         " failed: No such image: " + (dir / "gone.png").string()),
              std::string::npos);
    ASSERT_FALSE(missing);
    // The missing file is only logged while reading, but packing needs its picture and ends with
    // this error.
    EXPECT_EQ(missing.error(), "Open page image failed (" + (dir / "gone.png").string() + "): No such file or directory");
    // Drops the events of the two runs above, so the check below covers the empty list alone.
    progress();
    // An empty list is refused before any stage begins, so no progress is sent.
    EXPECT_EQ(pages::ocr_page_images(handle, {}, "key", dir / "none.pdf", "T", recognize).error(),
              "No page images to build a PDF from");
    EXPECT_EQ(progress(), std::vector<std::string>{});
}

}  // namespace
}  // namespace memory_pages_test
