// Recognising a chapter's pages and writing them as a PDF with an invisible text layer.
#include "handlers/memory_pages/chapter_ocr.h"

#include <iostream>
#include <mutex>
#include <system_error>

#include "core/private_files.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "db/rows_memory.h"
#include "db/tables_memory.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/memory/memory_folders.h"
#include "handlers/memory_pages/page_pdf.h"
#include "platform/shell.h"

namespace handlers::memory_pages {

namespace fs = std::filesystem;

namespace {

// Turns a chapter's page images into a PDF with recognised text. ocr_chapter passes the tesseract
// recogniser to ocr_chapter_with, which finds the chapter, its owner and its page rows, runs
// ocr_page_images on the blocking pool and waits for it. That function makes two passes over the
// same page list: the first gathers text, the second loads pictures, and the page index ties the
// two together. Only after the file is written is its path recorded and the finished PDF checked
// for text. The constant below is the word count under which a page is tallied as blank.
constexpr std::size_t kReadableWords = 5;

}  // namespace

OcrSettings OcrSettings::from_environment() {
    OcrSettings s;
    s.tessdata_dir = core::settings::text("DOZEZAVIV_TESSDATA_DIR", s.tessdata_dir);
    return s;
}

Recognizer tesseract_recognizer() {
    return [](const fs::path& image) -> core::Result<std::vector<RecognizedLine>> {
        auto table = handlers::codecs::codec_table();
        if (!table) return core::fail(table.error());
        auto found = (*table)->recognize_lines(image, OcrSettings::from_environment().tessdata_dir);
        if (!found) return core::fail(found.error());
        std::vector<RecognizedLine> lines;
        lines.reserve(found->size());
        for (::codecs::TextLine& line : *found) {
            // Lines holding nothing but white space are dropped here, so they reach neither the
            // word count nor the text layer. The trimmed form serves just this test; the kept line
            // retains its own spacing.
            if (trim_unicode(line.text).empty()) continue;
            lines.push_back(RecognizedLine{std::move(line.text), line.x, line.top});
        }
        return lines;
    };
}

core::Result<OcrOutcome> ocr_page_images(const platform::AppHandle& app, const std::vector<PageRef>& pages,
                                         const std::string& key, const fs::path& output, const std::string& title,
                                         const Recognizer& recognize) {
    OcrOutcome outcome;
    const std::size_t n = pages.size();
    // One slot per page, filled by index. A page that cannot be read leaves its slot empty, which
    // keeps the later layers aligned with their pictures.
    std::vector<std::string> texts(n);
    for (std::size_t i = 0; i < n; ++i) {
        emit_attach_progress(app, key, "reading", i, n);
        const PageRef& page = pages[i];
        std::error_code ec;
        // Starting from a failure lets a refused path and a missing file take the same route as a
        // recogniser error: logged, counted blank, and passed over.
        core::Result<std::vector<RecognizedLine>> lines = core::fail("No such image: " + page.path.string());
        if (page.refusal.empty() && fs::exists(page.path, ec)) lines = recognize(page.path);
        if (!lines) {
            std::cerr << "[ocr] " << page.path.string() << " failed: " << lines.error() << "\n";
            ++outcome.blank_pages;
            // Skipping applies to recognition alone. The second pass still needs this page's
            // picture, so a missing image file ends the job there.
            continue;
        }
        texts[i] = page_text(reading_order(std::move(*lines)));
        // A blank count does not discard text: a page of three words adds one to blank_pages, yet
        // its words still go into the layer.
        if (count_words(texts[i]) < kReadableWords) ++outcome.blank_pages;
    }

    if (n == 0) return core::fail("No page images to build a PDF from");
    std::vector<PageJpeg> jpegs;
    std::vector<std::string> layers;
    jpegs.reserve(n);
    layers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The index is sent before the page is handled, so three pages report 0, 1 and 2 of 3.
        emit_attach_progress(app, key, "packing", i, n);
        auto jpeg = load_page_ref(pages[i], kPdfImageLimit, kPdfImageQuality);
        if (!jpeg) return core::fail(jpeg.error());
        // The layer is laid out against the height of the shrunken picture, the same figure
        // pack_pages uses for the page. It has to be read before the picture is moved away on the
        // next line.
        layers.push_back(text_layer_ops(texts[i], page_mm(jpeg->height)));
        jpegs.push_back(std::move(*jpeg));
    }
    auto pdf = pack_pages(jpegs, layers, title);
    if (!pdf) return core::fail(pdf.error());
    if (auto written = write_beside(output, *pdf, "Create PDF failed: ", "Write PDF failed: "); !written) {
        return core::fail(written.error());
    }
    outcome.page_count = static_cast<std::uint32_t>(n);
    return outcome;
}

bool ocr_is_available() { return true; }

core::Result<core::Json> ocr_chapter_with(const std::string& chapter_id, const platform::AppHandle& app,
                                          db::Connection& conn, const Recognizer& recognize) {
    const std::string key = memory::memory_account_key(app);
    auto data = app.data_dir();
    if (!data) return core::fail("App data dir missing");
    auto chapter = db::load_memory_chapter(conn, chapter_id);
    if (!chapter) return core::fail("Chapter not found");
    auto subject = db::load_owned_memory_subject(conn, chapter->subject_id, key);
    // A failed query and a subject that is not this account's give the same answer.
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto rows = db::list_memory_chapter_pages(conn, chapter->id);
    if (!rows) return core::fail("List chapter pages failed: " + rows.error());
    if (rows->empty()) return core::fail("This chapter has no page images to read");
    std::vector<PageRef> pages;
    for (const db::MemoryChapterPage& row : *rows) pages.push_back(page_ref(*data, row.image_path));
    auto folder = memory::subject_rel_dir(*data, key, chapter->subject_id);
    if (!folder) return core::fail(folder.error());
    // Same relative path as build_chapter_pdf computes. Once it is recorded, an unforced build
    // there answers with this file from its cache.
    const std::string stored = *folder + "/chapters/" + chapter->id + "/chapter.pdf";
    const fs::path absolute = *data / stored;

    core::Result<OcrOutcome> outcome = core::fail("");
    try {
        // Capturing locals by reference holds up because get() keeps this function waiting until
        // the task is done. Any exception from the task comes out of get() as well, and is turned
        // into a failure below.
        outcome = app.runtime()
                      .spawn_blocking([&app, &pages, &chapter_id, &absolute, title = chapter->title, &recognize] {
                          // The chapter PDF builds take the same lock: one writer of the file at a time.
                          std::lock_guard lock(core::lock_for_path(absolute));
                          return ocr_page_images(app, pages, chapter_id, absolute, title, recognize);
                      })
                      .get();
    } catch (const std::exception& error) {
        return core::fail("Recognition task failed: " + std::string(error.what()));
    }
    if (!outcome) return core::fail(outcome.error());
    // Recording comes before the text check, so a chapter whose pages gave no usable text still
    // has its row pointing at the new PDF although the call answers with an error.
    if (auto recorded = db::set_memory_chapter_pdf_path(conn, chapter_id, stored); !recorded) {
        return core::fail("Record chapter PDF failed: " + recorded.error());
    }
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(absolute, ec);
    if (ec) return core::fail(ec.message());
    // This looks at the text of the whole finished PDF with its own threshold, apart from the
    // blank_pages tally, which here only fills in the message.
    if (!pdf_has_text_layer(absolute)) {
        return core::fail("Nothing readable was found on these pages (" + std::to_string(outcome->blank_pages) +
                          " of " + std::to_string(outcome->page_count) + " came back blank)");
    }
    core::Json out = core::Json::object();
    out["absolute_path"] = absolute.string();
    out["stored_path"] = stored;
    out["page_count"] = outcome->page_count;
    out["byte_size"] = size;
    // Fixed values: the check above has already returned for a PDF without a layer, and this path
    // builds the file on each call.
    out["has_text_layer"] = true;
    out["cached"] = false;
    return out;
}

core::Result<core::Json> ocr_chapter(const std::string& chapter_id, platform::AppHandle app, db::PooledConnection conn) {
    return ocr_chapter_with(chapter_id, app, *conn, tesseract_recognizer());
}

}  // namespace handlers::memory_pages
