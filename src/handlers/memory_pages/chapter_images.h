// A chapter's page images for the page grid: every image as base64 data, and small JPEG
// thumbnails ("thumb_<page number>.jpg" beside the page images: longer side at most 480, quality
// 70, alpha dropped) recorded in the page rows. Page paths that leave "memory" read as missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/rows_memory.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory_pages {

inline constexpr int kThumbLimit = 480;
inline constexpr int kThumbQuality = 70;

// memory_get_chapter_images (chapterId): [{"page_number", "image_base64", "mime_type":
// "image/png"}] by page number, from the full-size files. "Chapter not found", "Chapter not owned
// by current user", "List chapter pages failed: <cause>", "App data dir missing", "Read page image
// failed: <cause>".
core::Result<core::Json> get_chapter_images(const std::string& chapter_id, platform::AppHandle app,
                                            db::PooledConnection conn);

// memory_ensure_chapter_thumbs (chapterId): makes the missing thumbnails (a page whose image file
// is missing is skipped) and answers the page rows read afterwards. "App data dir missing",
// "Chapter not found", "Subject not found for current user", "List chapter pages failed: ", the
// page image texts, "Create thumb dir failed: ", "Write thumbnail failed: ", "Record thumbnail
// failed: " (each with its cause).
core::Result<std::vector<db::MemoryChapterPage>> ensure_chapter_thumbs(const std::string& chapter_id,
                                                                       platform::AppHandle app,
                                                                       db::PooledConnection conn);

}  // namespace handlers::memory_pages
