// Writes to the AI memory catalogue and the sequences the memory commands run on it: making a
// subject once per account, name and kind; changing a subject; recording built PDFs and thumbnails;
// the deletes (whose cascades take everything below); and adding a chapter with its page images,
// the rows and the files standing or falling together. The records and reads are in rows_memory.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows_memory.h"
#include "db/sqlite.h"

namespace db {

// The folder under the data directory that every memory file lies in.
inline constexpr std::string_view kMemoryFolder = "memory";

// ---- Single statements ---------------------------------------------------------------------------

struct NewMemorySubject {
    std::string name{};
    std::string kind{};
    std::optional<std::string> description{};  // left out when absent
    std::string license_key{};
};
// Inserts the subject under a new id; answers the id. A second subject of the same account, name
// and kind fails with the store's unique-constraint message.
core::Result<std::string> insert_memory_subject(Connection& conn, const NewMemorySubject& subject);

struct NewMemorySource {
    std::string subject_id{};
    std::string original_filename{};
    std::string stored_path{};
    std::optional<std::int32_t> total_pages{};  // left out when absent
    // The id the source's files are already named by; a new one when empty.
    std::string id{};
};
// Inserts the source under its id (a new one when none is given); answers the id. A subject id
// that names no subject fails on the foreign key.
core::Result<std::string> insert_memory_source(Connection& conn, const NewMemorySource& source);

// Each sets one column of the row with this id; answers the rows changed.
core::Result<std::int64_t> set_memory_subject_name(Connection& conn, std::string_view id, std::string_view name);
core::Result<std::int64_t> set_memory_subject_description(Connection& conn, std::string_view id,
                                                          std::string_view description);
core::Result<std::int64_t> touch_memory_subject(Connection& conn, std::string_view id);  // updated_at = now
core::Result<std::int64_t> set_memory_source_book_pdf_path(Connection& conn, std::string_view id, std::string_view path);
core::Result<std::int64_t> set_memory_chapter_pdf_path(Connection& conn, std::string_view id, std::string_view path);
core::Result<std::int64_t> set_memory_chapter_page_thumb_path(Connection& conn, std::string_view id,
                                                              std::string_view path);

// The deletes; the foreign keys take the rows below. The subject goes only when both its id and
// the account key match (0 rows otherwise). Files on disk are the caller's to remove.
core::Result<std::int64_t> delete_memory_subject(Connection& conn, std::string_view id, std::string_view account_key);
core::Result<std::int64_t> delete_memory_source(Connection& conn, std::string_view id);
core::Result<std::int64_t> delete_memory_chapter(Connection& conn, std::string_view id);

// ---- Sequences -----------------------------------------------------------------------------------

// `memory_create_subject`: the account's subject of this name (trimmed) and kind when there is one,
// unchanged; otherwise a new one, read back. Refuses a kind other than "textbook", "note" and
// "other" with "Invalid kind: <kind>" and an empty name with "Subject name is required" before any
// statement. Fails with "Insert subject failed: " or "Fetch subject failed: " and the cause.
// One immediate transaction, so two calls at once make one subject.
core::Result<MemorySubject> create_memory_subject(Connection& conn, std::string_view account_key,
                                                  const NewMemorySubject& subject);

// `memory_update_subject`: after the ownership read ("Subject not found for current user"), sets
// the name and the description, each only when given, then updated_at; answers the row. One
// immediate transaction: a failure ("Update subject failed: <cause>") changes nothing.
core::Result<MemorySubject> update_memory_subject(Connection& conn, std::string_view account_key, std::string_view id,
                                                  const std::optional<std::string>& name,
                                                  const std::optional<std::string>& description);

// The chapter of `memory_add_chapter` and `memory_add_chapter_paths`.
struct NewMemoryChapter {
    std::string subject_id{};
    std::string source_id{};
    std::int32_t chapter_index = 0;
    std::string title{};                        // trimmed before it is stored
    std::optional<std::string> description{};  // NULL when absent
    std::int32_t page_from = 0;
    std::int32_t page_to = 0;
    // The subject's folder relative to the data directory ("memory/<user folder>/<subject id>");
    // it must lie inside "memory".
    std::string subject_dir{};
};

// `memory_add_chapter`: checks, before anything is read or written, the range ("Invalid page range:
// <from> - <to>"), the title ("Chapter title is required") and the number of images ("Expected <n>
// page images, got <m>"); then, in one immediate transaction: the ownership read ("Subject not
// found for current user"), the source of that subject ("Source not found"), the chapter folder
// <subject_dir>/chapters/<new id> ("Create chapter dir failed: "), the chapter row ("Insert chapter
// failed: "), and per page n = page_from + i the bytes, unchanged, as page_<n>.png ("Write page
// image failed: ") and its row ("Insert chapter page failed: "); the subject's updated_at (a
// failure ignored); the chapter read back ("Fetch chapter failed: "). Any failure leaves no row
// and no file of the chapter: the transaction rolls back and the chapter folder is removed.
core::Result<MemoryChapter> add_memory_chapter(Connection& conn, const std::filesystem::path& data_dir,
                                               std::string_view account_key, const NewMemoryChapter& chapter,
                                               const std::vector<Blob>& page_images);

// `memory_add_chapter_paths`: as above with image files on disk, used as given ("Expected <n> page
// paths, got <m>"); each is copied into place ("Copy page image failed: <cause>") and the given
// files are removed only once the chapter is committed, so a failure leaves them where they were.
core::Result<MemoryChapter> add_memory_chapter_from_paths(Connection& conn, const std::filesystem::path& data_dir,
                                                          std::string_view account_key, const NewMemoryChapter& chapter,
                                                          const std::vector<std::string>& image_paths);

}  // namespace db
