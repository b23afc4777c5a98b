// The memory chapter commands: adding a chapter of a source with its page images (as bytes in the
// request, or as files in the data directory that are moved into place), listing a subject's
// chapters, a chapter's pages and the source it was cut from, and deleting a chapter with its
// folder. Page n of a chapter is "<subject folder>/chapters/<chapter id>/page_<n>.png".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/rows_memory.h"

namespace platform {
class AppHandle;
}

namespace handlers::memory {

// memory_add_chapter (subjectId, sourceId, chapterIndex, title, description?, pageFrom, pageTo,
// pageImages): the new `MemoryChapter`. The rows and files stand or fall together (db::
// add_memory_chapter): "Invalid page range: <from> - <to>", "Chapter title is required",
// "Expected <n> page images, got <m>", "Subject not found for current user", "Source not found",
// "Create chapter dir failed: ", "Insert chapter failed: ", "Write page image failed: ", "Insert
// chapter page failed: ", "Fetch chapter failed: " (each with its cause). A subject id of another
// form than the ids this system makes: "Invalid subject id: <id>"; no data directory: "Failed to
// resolve app data dir".
core::Result<db::MemoryChapter> add_chapter(const std::string& subject_id, const std::string& source_id,
                                            std::int32_t chapter_index, const std::string& title,
                                            const std::optional<std::string>& description, std::int32_t page_from,
                                            std::int32_t page_to,
                                            const std::vector<std::vector<std::uint8_t>>& page_images,
                                            platform::AppHandle app, db::PooledConnection conn);

// memory_add_chapter_paths (the same, with imagePaths): each path must name a regular file (not a
// link) inside the data directory, where the temp-file commands put the page images; any other
// fails with "Copy page image failed: <cause>" before anything is moved. The files are moved into
// the chapter once it is committed. "Expected <n> page paths, got <m>" and the texts above.
core::Result<db::MemoryChapter> add_chapter_paths(const std::string& subject_id, const std::string& source_id,
                                                  std::int32_t chapter_index, const std::string& title,
                                                  const std::optional<std::string>& description,
                                                  std::int32_t page_from, std::int32_t page_to,
                                                  const std::vector<std::string>& image_paths,
                                                  platform::AppHandle app, db::PooledConnection conn);

// memory_list_chapters (subjectId): by chapter_index, then creation. "Subject not found for current
// user", "List chapters failed: <cause>".
core::Result<std::vector<db::MemoryChapter>> list_chapters(const std::string& subject_id,
                                                           platform::AppHandle app, db::PooledConnection conn);

// memory_get_chapter_pages (chapterId): by page number. "Chapter not found", "Chapter not owned by
// current user", "List chapter pages failed: <cause>".
core::Result<std::vector<db::MemoryChapterPage>> get_chapter_pages(const std::string& chapter_id,
                                                                   platform::AppHandle app,
                                                                   db::PooledConnection conn);

// memory_get_chapter_source (chapterId): {"chapter_id", "source_id", "absolute_path",
// "stored_path", "is_pdf", "page_from", "page_to"}; `is_pdf` when the path ends in ".pdf" in any
// case and names an existing regular file. "Chapter not found", "Chapter not owned by current
// user", "Source not found", "App data dir missing".
core::Result<core::Json> get_chapter_source(const std::string& chapter_id, platform::AppHandle app,
                                            db::PooledConnection conn);

// memory_delete_chapter (id): deletes the chapter (its pages go with it), then its folder, only
// inside "memory" (a folder that is missing or cannot be removed is ignored). Null. "Chapter not
// found", "Chapter not owned by current user", "Delete chapter failed: <cause>".
core::Result<void> delete_chapter(const std::string& id, platform::AppHandle app, db::PooledConnection conn);

}  // namespace handlers::memory
