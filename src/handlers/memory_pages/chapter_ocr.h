// Page text recognition: a chapter's page images read with tesseract and written as the chapter
// PDF, each page showing its image (longer side 1600, JPEG quality 72) over an invisible text layer
// of the recognised lines. A page tesseract cannot read is logged on standard error as "[ocr]
// <path> failed: <cause>", gets no text and counts blank, as does a page of fewer than five words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "handlers/memory_pages/page_files.h"
#include "handlers/memory_pages/text_layer.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory_pages {

// Where tesseract's language data lies: DOZEZAVIV_TESSDATA_DIR, empty for tesseract's own default.
struct OcrSettings {
    std::string tessdata_dir;
    static OcrSettings from_environment();
};

// The lines found on one page image, in the order found, or why the page could not be read.
using Recognizer = std::function<core::Result<std::vector<RecognizedLine>>(const std::filesystem::path&)>;
// tesseract with OcrSettings read at the call.
Recognizer tesseract_recognizer();

struct OcrOutcome {
    std::uint32_t page_count = 0;
    std::uint64_t blank_pages = 0;
};

// Recognises every page ("reading" progress per page under `key`), then writes the PDF at
// `output` ("packing" per page), replacing it only when complete. "No page images to build a PDF
// from", the page image texts, "Create PDF dir failed: ", "Create PDF failed: ", "Write PDF
// failed: " (each with its cause).
core::Result<OcrOutcome> ocr_page_images(const platform::AppHandle& app, const std::vector<PageRef>& pages,
                                         const std::string& key, const std::filesystem::path& output,
                                         const std::string& title, const Recognizer& recognize);

// ocr_is_available: true, at once.
bool ocr_is_available();

// memory_ocr_chapter (chapterId): {"absolute_path", "stored_path", "page_count", "byte_size",
// "has_text_layer": true, "cached": false}; pdf_path is recorded before the text-layer check.
// "App data dir missing", "Chapter not found", "Subject not found for current user", "List chapter
// pages failed: <cause>", "This chapter has no page images to read", "Recognition task failed:
// <why>", the texts of ocr_page_images, "Record chapter PDF failed: <cause>", the file system's
// text, "Nothing readable was found on these pages (<blank> of <pages> came back blank)".
core::Result<core::Json> ocr_chapter(const std::string& chapter_id, platform::AppHandle app, db::PooledConnection conn);

// The same with another recogniser (tests).
core::Result<core::Json> ocr_chapter_with(const std::string& chapter_id, const platform::AppHandle& app,
                                          db::Connection& conn, const Recognizer& recognize);

}  // namespace handlers::memory_pages
