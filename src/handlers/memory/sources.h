// The memory source commands: adding a PDF source (its file under the subject folder's "sources")
// or an image source (an empty folder there, named by the source id), listing a subject's sources,
// deleting a source with its file or folder, and the note context: the files of a notes subject
// with their absolute paths, for the page to hand a model.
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

// memory_add_source (subjectId, pdfBytes, filename, totalPages?): writes the bytes unchanged to
// "<subject folder>/sources/<new id>.pdf" and records the source. "Subject not found", the subject
// folder's texts ("Failed to resolve app data dir", "Failed to create subject dir: <cause>"),
// "Create sources dir failed: <cause>", "Write PDF failed: <cause>", "Insert source failed:
// <cause>", "Fetch source failed: <cause>".
core::Result<db::MemorySource> add_source(const std::string& subject_id, const std::vector<std::uint8_t>& pdf_bytes,
                                          const std::string& filename, const std::optional<std::int32_t>& total_pages,
                                          platform::AppHandle app, db::PooledConnection conn);

// memory_add_image_source (subjectId, filename, totalPages): creates the empty folder
// "<subject folder>/sources/<new id>" and records the source with that folder as its stored path.
// "Subject not found", the subject folder's texts, "Create image source dir failed: <cause>",
// "Insert image source failed: <cause>", "Fetch source failed: <cause>".
core::Result<db::MemorySource> add_image_source(const std::string& subject_id, const std::string& filename,
                                                std::int32_t total_pages, platform::AppHandle app,
                                                db::PooledConnection conn);

// memory_list_sources (subjectId): the subject's sources, oldest first. "Subject not found", "List
// sources failed: <cause>".
core::Result<std::vector<db::MemorySource>> list_sources(const std::string& subject_id,
                                                         platform::AppHandle app, db::PooledConnection conn);

// memory_delete_source (id): deletes the row (its chapters and pages go with it), then the file or
// folder its stored path names, only when that lies inside "memory" (anything else, and a failed
// removal, is logged and left). Null. "Source not found", "Source not owned by current user",
// "Delete source failed: <cause>".
core::Result<void> delete_source(const std::string& id, platform::AppHandle app, db::PooledConnection conn);

// memory_get_note_context (subjectId): {"subject_id", "sources": [{"source_id", "original_filename",
// "absolute_path", "stored_path"}]}, oldest source first; no file is opened. "Subject not found",
// "Subject kind '<kind>' does not support note context" (kinds other than "note" and "other"),
// "List sources failed: <cause>", "App data dir missing".
core::Result<core::Json> get_note_context(const std::string& subject_id, platform::AppHandle app,
                                          db::PooledConnection conn);

}  // namespace handlers::memory
