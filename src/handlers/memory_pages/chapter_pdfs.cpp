// Chapter and book PDFs: the cache, slicing a source PDF, packing page images.
#include "handlers/memory_pages/chapter_pdfs.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "core/private_files.h"
#include "core/runtime.h"
#include "core/text.h"
#include "db/data_files.h"
#include "db/rows_memory.h"
#include "db/tables_memory.h"
#include "handlers/codecs/codec_loader.h"
#include "handlers/memory/memory_folders.h"
#include "handlers/memory_pages/page_files.h"
#include "handlers/memory_pages/page_pdf.h"
#include "platform/shell.h"

namespace handlers::memory_pages {

namespace fs = std::filesystem;

namespace {

// Builds the PDF of one chapter or of a whole book, or answers with the one already on disk. Both
// public builders follow the same path: load the rows, confirm the account owns the subject, work
// out the output path, then either return the cached file or fill a PdfJob. run_on_pool moves that
// job to a blocking thread, where run_job slices the source or packs the page images under a lock
// for the output path. The row is updated after a successful build and not before, so a failed one
// leaves the recorded path alone.
struct JobResult {
    std::uint32_t pages = 0;
    bool has_text_layer = false;
};

// Everything a build needs, gathered from the database beforehand so that run_job uses no
// connection on the pool thread. The slice flag decides which half counts: source and the page
// range when it is set, images when it is not.
struct PdfJob {
    std::string key;
    std::string title;
    fs::path output;
    fs::path source;
    bool slice = false;
    bool whole_book = false;
    // Both ends belong to the range. A whole-book job leaves them at 0, and run_job raises them to
    // 1 before calling the codec.
    std::int32_t page_from = 0;
    std::int32_t page_to = 0;
    // Feeds the progress total of a whole-book slice and nothing else; the page count in the
    // answer comes from the pages really kept.
    std::uint64_t expected_pages = 0;
    std::vector<PageRef> images;
    std::string write_failure;  // "Write chapter PDF failed: " or "Write book PDF failed: "
};

// Does the whole build on the calling thread and reports the page count of what was written, not
// what the row promised.
core::Result<JobResult> run_job(const platform::AppHandle& app, const PdfJob& job) {
    // One build of a path at a time; the file is replaced whole, and only on success.
    std::lock_guard lock(core::lock_for_path(job.output));
    JobResult result;
    if (job.slice) {
        // Widened to 64 bits before subtracting, so extreme row values cannot overflow. Pages 5 to
        // 9 give 5; a reversed 9 to 5 gives -3, which is reported as a total of 0.
        const std::int64_t span = std::int64_t{job.page_to} - job.page_from + 1;
        emit_attach_progress(app, job.key, "slicing", 0,
                             job.whole_book ? job.expected_pages : static_cast<std::uint64_t>(std::max<std::int64_t>(span, 0)));
        auto table = handlers::codecs::codec_table();
        if (!table) return core::fail("Load source PDF failed: " + table.error());
        // A range start or end below 1 is raised to 1, so a chapter stored as 0 to 4 is asked for
        // as 1 to 4.
        auto sliced = (*table)->slice_pdf(job.source, std::max(job.page_from, 1), std::max(job.page_to, 1),
                                          job.whole_book, job.write_failure);
        if (!sliced) return core::fail(sliced.error());
        // Refused only when no page at all was kept; a smaller count than the range asked for
        // still goes through. The message shows the range as stored, before it was raised to 1.
        if (sliced->kept == 0) {
            return core::fail("Chapter range " + std::to_string(job.page_from) + "-" + std::to_string(job.page_to) +
                              " falls outside the source's " + std::to_string(sliced->total) + " pages");
        }
        // Slicing uses one text for both the create and the write step, whereas packing below
        // tells the two apart.
        if (auto written = write_beside(job.output, sliced->pdf, job.write_failure, job.write_failure); !written) {
            return core::fail(written.error());
        }
        result.pages = static_cast<std::uint32_t>(sliced->kept);
    } else {
        if (job.images.empty()) return core::fail("No page images to build a PDF from");
        std::vector<PageJpeg> jpegs;
        jpegs.reserve(job.images.size());
        for (std::size_t i = 0; i < job.images.size(); ++i) {
            emit_attach_progress(app, job.key, "packing", i, job.images.size());
            auto jpeg = load_page_ref(job.images[i], kPdfImageLimit, kPdfImageQuality);
            // One unreadable picture ends the whole build, so no PDF is written with a page left
            // out.
            if (!jpeg) return core::fail(jpeg.error());
            jpegs.push_back(std::move(*jpeg));
        }
        // With no text layers given, pack_pages leaves each page as a picture alone.
        auto pdf = pack_pages(jpegs, {}, job.title);
        if (!pdf) return core::fail(pdf.error());
        if (auto written = write_beside(job.output, *pdf, "Create PDF failed: ", "Write PDF failed: "); !written) {
            return core::fail(written.error());
        }
        result.pages = static_cast<std::uint32_t>(jpegs.size());
    }
    // Still under the lock, so another builder taking the same lock cannot swap the file between
    // the write and the check. The check also stores its verdict beside the PDF, ready for a later
    // cached answer.
    emit_attach_progress(app, job.key, "checking", 0, 0);
    result.has_text_layer = pdf_has_text_layer(job.output);
    return result;
}

// Blocks the caller until the build ends. Failures returned by run_job pass through unchanged; an
// exception gets the caller's task_failure text in front.
core::Result<JobResult> run_on_pool(const platform::AppHandle& app, PdfJob job, std::string_view task_failure) {
    try {
        return app.runtime().spawn_blocking([app, job = std::move(job)] { return run_job(app, job); }).get();
    } catch (const std::exception& error) {
        return core::fail(std::string(task_failure) + error.what());
    }
}

// Size and text layer come from the file itself, but the page count is the caller's figure from
// the database, since the PDF is not opened to count pages.
core::Result<core::Json> cached_answer(const platform::AppHandle& app, const fs::path& absolute,
                                       const std::string& stored, std::uint32_t page_count) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(absolute, ec);
    if (ec) return core::fail(ec.message());
    // Sent to the pool because a missing or outdated marker means extracting the text of the whole
    // PDF.
    auto layer = check_text_layer_async(app, absolute);
    if (!layer) return core::fail(layer.error());
    return to_json(MemoryPdfInfo{absolute.string(), stored, page_count, size, *layer, true});
}

// Reuses the page count and the layer verdict taken during the build; only the size is read again.
core::Result<core::Json> fresh_answer(const fs::path& absolute, const std::string& stored, const JobResult& built) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(absolute, ec);
    if (ec) return core::fail(ec.message());
    return to_json(MemoryPdfInfo{absolute.string(), stored, built.pages, size, built.has_text_layer, false});
}

// The source's stored file when it is a PDF (extension in any case) that exists inside "memory".
std::optional<fs::path> source_pdf(const fs::path& data, const db::MemorySource& source) {
    const fs::path stored(source.stored_path);
    // Lowering the case first lets "Book.PDF" count as a PDF too.
    if (core::ascii_lower(stored.extension().string()) != ".pdf") return std::nullopt;
    auto file = page_file(data, source.stored_path);
    if (!file) return std::nullopt;
    std::error_code ec;
    // A directory or a vanished file gives nullopt, like a wrong extension, and the builders then
    // fall back to packing page images.
    if (!fs::is_regular_file(*file, ec)) return std::nullopt;
    return *file;
}

// The row must hold exactly the path computed now, and the file must be there. A row from another
// folder layout or a deleted PDF therefore leads to a rebuild.
bool recorded_here(const std::optional<std::string>& recorded, const std::string& stored, const fs::path& absolute) {
    std::error_code ec;
    return recorded && *recorded == stored && fs::exists(absolute, ec);
}

}  // namespace

core::Json to_json(const MemoryPdfInfo& info) {
    core::Json out = core::Json::object();
    out["absolute_path"] = info.absolute_path;
    out["stored_path"] = info.stored_path;
    out["page_count"] = info.page_count;
    out["byte_size"] = info.byte_size;
    out["has_text_layer"] = info.has_text_layer;
    out["cached"] = info.cached;
    return out;
}

core::Result<core::Json> build_chapter_pdf(const std::string& chapter_id, const std::optional<bool>& force,
                                           platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory::memory_account_key(app);
    auto data = app.data_dir();
    if (!data) return core::fail("App data dir missing");
    auto chapter = db::load_memory_chapter(*conn, chapter_id);
    if (!chapter) return core::fail("Chapter not found");
    // Ownership is settled before the source row is loaded or any PDF is looked at.
    auto subject = db::load_owned_memory_subject(*conn, chapter->subject_id, key);
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto source = db::load_memory_source(*conn, chapter->source_id);
    if (!source) return core::fail("Source not found");
    auto folder = memory::subject_rel_dir(*data, key, chapter->subject_id);
    if (!folder) return core::fail(folder.error());
    const std::string stored = *folder + "/chapters/" + chapter->id + "/chapter.pdf";
    const fs::path absolute = *data / stored;

    if (!force.value_or(false) && recorded_here(chapter->pdf_path, stored, absolute)) {
        // Both ends count: pages 12 to 20 make 9.
        const std::int64_t span = std::int64_t{chapter->page_to} - chapter->page_from + 1;
        return cached_answer(app, absolute, stored, static_cast<std::uint32_t>(span));
    }

    PdfJob job;
    job.key = chapter_id;
    job.title = chapter->title;
    job.output = absolute;
    job.page_from = chapter->page_from;
    job.page_to = chapter->page_to;
    job.write_failure = "Write chapter PDF failed: ";
    if (auto pdf = source_pdf(*data, *source)) {
        job.slice = true;
        job.source = *pdf;
    } else {
        auto pages = db::list_memory_chapter_pages(*conn, chapter->id);
        if (!pages) return core::fail("List chapter pages failed: " + pages.error());
        // A path outside "memory" does not stop the loop; the refusal travels in the PageRef and
        // surfaces when run_job loads that page.
        for (const db::MemoryChapterPage& page : *pages) job.images.push_back(page_ref(*data, page.image_path));
    }
    auto built = run_on_pool(app, std::move(job), "Chapter PDF task failed: ");
    if (!built) return core::fail(built.error());
    if (auto recorded = db::set_memory_chapter_pdf_path(*conn, chapter_id, stored); !recorded) {
        return core::fail("Record chapter PDF failed: " + recorded.error());
    }
    return fresh_answer(absolute, stored, *built);
}

core::Result<core::Json> build_book_pdf(const std::string& source_id, const std::optional<bool>& force,
                                        platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory::memory_account_key(app);
    auto data = app.data_dir();
    if (!data) return core::fail("App data dir missing");
    auto source = db::load_memory_source(*conn, source_id);
    if (!source) return core::fail("Source not found");
    auto subject = db::load_owned_memory_subject(*conn, source->subject_id, key);
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto folder = memory::subject_rel_dir(*data, key, source->subject_id);
    if (!folder) return core::fail(folder.error());
    const std::string stored = *folder + "/books/" + source->id + ".pdf";
    const fs::path absolute = *data / stored;

    if (!force.value_or(false) && recorded_here(source->book_pdf_path, stored, absolute)) {
        // A missing or negative page total is answered as 0.
        return cached_answer(app, absolute, stored, static_cast<std::uint32_t>(std::max(source->total_pages.value_or(0), 0)));
    }

    PdfJob job;
    job.key = source_id;
    job.title = source->original_filename;
    job.output = absolute;
    // Makes the slice ignore the page range, which stays at its defaults for a book.
    job.whole_book = true;
    job.expected_pages = static_cast<std::uint64_t>(std::max(source->total_pages.value_or(0), 0));
    job.write_failure = "Write book PDF failed: ";
    if (auto pdf = source_pdf(*data, *source)) {
        job.slice = true;
        job.source = *pdf;
    } else {
        auto chapters = db::list_memory_book_chapters(*conn, source->id);
        if (!chapters) return core::fail("List chapters failed: " + chapters.error());
        // Pages are appended chapter by chapter, so the two list orders together set the page
        // order of the book. If no chapter has pages, the list stays empty and run_job answers
        // that there is nothing to build from.
        for (const db::MemoryChapter& chapter : *chapters) {
            auto pages = db::list_memory_chapter_pages(*conn, chapter.id);
            if (!pages) return core::fail("List chapter pages failed: " + pages.error());
            for (const db::MemoryChapterPage& page : *pages) {
                job.images.push_back(page_ref(*data, page.image_path));
            }
        }
    }
    auto built = run_on_pool(app, std::move(job), "Book PDF task failed: ");
    if (!built) return core::fail(built.error());
    // When this fails the new PDF is already in place, but the caller gets an error and the row
    // keeps its earlier value.
    if (auto recorded = db::set_memory_source_book_pdf_path(*conn, source_id, stored); !recorded) {
        return core::fail("Record book PDF failed: " + recorded.error());
    }
    return fresh_answer(absolute, stored, *built);
}

}  // namespace handlers::memory_pages
