// The chapter and book PDFs of the memory library. A source PDF still on disk is sliced (a
// chapter keeps its page range, a book every page); otherwise the PDF is packed from the page
// images (longer side 1600, JPEG quality 72, 150 dpi). A PDF recorded in its row and present at
// the current layout's path is answered from the cache unless `force`. Builds of one output path
// run one at a time, and each writes beside the file and renames it into place, so a failed
// rebuild leaves the recorded file as it was. Progress: "memory-attach-progress" with "slicing" or
// "packing" per page, then "checking".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory_pages {

// The answer of both commands: {"absolute_path", "stored_path", "page_count", "byte_size",
// "has_text_layer", "cached"}.
struct MemoryPdfInfo {
    std::string absolute_path;
    std::string stored_path;
    std::uint32_t page_count = 0;
    std::uint64_t byte_size = 0;
    bool has_text_layer = false;
    bool cached = false;
};
core::Json to_json(const MemoryPdfInfo& info);

// memory_build_chapter_pdf (chapterId, force?): "<subject folder>/chapters/<id>/chapter.pdf",
// recorded in the chapter's pdf_path. Errors, in the order checked: "App data dir missing",
// "Chapter not found", "Subject not found for current user", "Source not found", the file
// system's text for a cached file, "Text layer check failed: ", "List chapter pages failed: ",
// "Chapter PDF task failed: ", "Load source PDF failed: ", "Chapter range <from>-<to> falls
// outside the source's <n> pages", "No page images to build a PDF from", the page image texts
// (load_page_jpeg; a page path that leaves "memory" reads as a missing file), "Create PDF dir
// failed: ", "Create PDF failed: ", "Write PDF failed: ", "Write chapter PDF failed: ", "Record
// chapter PDF failed: " (each with its cause).
core::Result<core::Json> build_chapter_pdf(const std::string& chapter_id, const std::optional<bool>& force,
                                           platform::AppHandle app, db::PooledConnection conn);

// memory_build_book_pdf (sourceId, force?): "<subject folder>/books/<source id>.pdf", recorded in
// the source's book_pdf_path; packed from every chapter's pages in book order. The texts above
// with "Book PDF task failed: ", "List chapters failed: ", "Write book PDF failed: " and "Record
// book PDF failed: ".
core::Result<core::Json> build_book_pdf(const std::string& source_id, const std::optional<bool>& force,
                                        platform::AppHandle app, db::PooledConnection conn);

}  // namespace handlers::memory_pages
