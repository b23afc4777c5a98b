// Row records and read queries of the AI memory catalogue: subjects of study (`memory_subjects`),
// the sources imported into them (`memory_sources`), the chapters cut from a source
// (`memory_chapters`) and the page images of each chapter (`memory_chapter_pages`). Only subjects
// carry the account key; the reads below a subject filter on their own ids and rely on the
// ownership read (load_owned_memory_subject) having passed. The writes are in tables_memory.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// A subject of study; `kind` is "textbook", "note" or "other". `license_key` is the account key it
// was made under (the empty text when none was known).
struct MemorySubject {
    std::string id;
    std::string name;
    std::string kind;
    std::optional<std::string> description;
    Timestamp created_at;
    Timestamp updated_at;
    std::string license_key;
};

template <>
struct RecordTraits<MemorySubject> {
    static constexpr std::string_view table = "memory_subjects";
    static constexpr auto fields = std::tuple{
        field("id", &MemorySubject::id),
        field("name", &MemorySubject::name),
        field("kind", &MemorySubject::kind),
        field("description", &MemorySubject::description),
        field("created_at", &MemorySubject::created_at),
        field("updated_at", &MemorySubject::updated_at),
        field("license_key", &MemorySubject::license_key),
    };
};

// A file imported into a subject: `stored_path` is the stored PDF, or the folder of an image source.
struct MemorySource {
    std::string id;
    std::string subject_id;
    std::string original_filename;
    std::string stored_path;
    std::optional<std::int32_t> total_pages;
    Timestamp created_at;
    std::optional<std::string> book_pdf_path;
};

template <>
struct RecordTraits<MemorySource> {
    static constexpr std::string_view table = "memory_sources";
    static constexpr auto fields = std::tuple{
        field("id", &MemorySource::id),
        field("subject_id", &MemorySource::subject_id),
        field("original_filename", &MemorySource::original_filename),
        field("stored_path", &MemorySource::stored_path),
        field("total_pages", &MemorySource::total_pages),
        field("created_at", &MemorySource::created_at),
        field("book_pdf_path", &MemorySource::book_pdf_path),
    };
};

// A page range of a source, pages `page_from` to `page_to` inclusive.
struct MemoryChapter {
    std::string id;
    std::string subject_id;
    std::string source_id;
    std::int32_t chapter_index = 0;
    std::string title;
    std::optional<std::string> description;
    std::int32_t page_from = 0;
    std::int32_t page_to = 0;
    Timestamp created_at;
    std::optional<std::string> pdf_path;
};

template <>
struct RecordTraits<MemoryChapter> {
    static constexpr std::string_view table = "memory_chapters";
    static constexpr auto fields = std::tuple{
        field("id", &MemoryChapter::id),
        field("subject_id", &MemoryChapter::subject_id),
        field("source_id", &MemoryChapter::source_id),
        field("chapter_index", &MemoryChapter::chapter_index),
        field("title", &MemoryChapter::title),
        field("description", &MemoryChapter::description),
        field("page_from", &MemoryChapter::page_from),
        field("page_to", &MemoryChapter::page_to),
        field("created_at", &MemoryChapter::created_at),
        field("pdf_path", &MemoryChapter::pdf_path),
    };
};

// One page image of a chapter; `page_number` is its number in the source.
struct MemoryChapterPage {
    std::string id;
    std::string chapter_id;
    std::int32_t page_number = 0;
    std::string image_path;
    std::optional<std::string> thumb_path;
};

template <>
struct RecordTraits<MemoryChapterPage> {
    static constexpr std::string_view table = "memory_chapter_pages";
    static constexpr auto fields = std::tuple{
        field("id", &MemoryChapterPage::id),
        field("chapter_id", &MemoryChapterPage::chapter_id),
        field("page_number", &MemoryChapterPage::page_number),
        field("image_path", &MemoryChapterPage::image_path),
        field("thumb_path", &MemoryChapterPage::thumb_path),
    };
};

// {"id", "name", "kind", "description", "created_at", "updated_at", "license_key"}
void to_json(core::Json& out, const MemorySubject& row);
// {"id", "subject_id", "original_filename", "stored_path", "total_pages", "created_at", "book_pdf_path"}
void to_json(core::Json& out, const MemorySource& row);
// {"id", "subject_id", "source_id", "chapter_index", "title", "description", "page_from", "page_to",
//  "created_at", "pdf_path"}
void to_json(core::Json& out, const MemoryChapter& row);
// {"id", "chapter_id", "page_number", "image_path", "thumb_path"}
void to_json(core::Json& out, const MemoryChapterPage& row);

// ---- Subjects ------------------------------------------------------------------------------------

// The account's subjects, of one kind when `kind` is given, most recently changed first.
core::Result<std::vector<MemorySubject>> list_memory_subjects(Connection& conn, std::string_view account_key,
                                                              std::optional<std::string_view> kind);
// The ownership read: the subject with this id, only when it belongs to the account (`id` tested
// first, then `license_key`). Nothing when it is missing or another account's.
core::Result<std::optional<MemorySubject>> load_owned_memory_subject(Connection& conn, std::string_view id,
                                                                     std::string_view account_key);
// The subject with this id, or "Record not found".
core::Result<MemorySubject> load_memory_subject(Connection& conn, std::string_view id);
// The account's subject of this name and kind, if any (tested in that order after the key).
core::Result<std::optional<MemorySubject>> find_memory_subject(Connection& conn, std::string_view account_key,
                                                               std::string_view name, std::string_view kind);
// A subject as the subject list answers it, with its numbers of sources and chapters.
struct MemorySubjectEntry {
    MemorySubject subject;
    std::int64_t source_count = 0;
    std::int64_t chapter_count = 0;
};
// The subject's keys followed by "source_count" and "chapter_count".
void to_json(core::Json& out, const MemorySubjectEntry& entry);

// `memory_list_subjects`: list_memory_subjects, each subject with its counts (a failed count counts
// 0). Fails with "List subjects failed: <cause>".
core::Result<std::vector<MemorySubjectEntry>> list_memory_subject_entries(Connection& conn, std::string_view account_key,
                                                                          std::optional<std::string_view> kind);
// The ids of the account's subjects, in the store's order.
core::Result<std::vector<std::string>> list_memory_subject_ids(Connection& conn, std::string_view account_key);
// The subject's chapters and sources.
core::Result<std::int64_t> count_memory_chapters(Connection& conn, std::string_view subject_id);
core::Result<std::int64_t> count_memory_sources(Connection& conn, std::string_view subject_id);

// ---- Sources, chapters and pages -------------------------------------------------------------------

// The subject's sources, oldest first.
core::Result<std::vector<MemorySource>> list_memory_sources(Connection& conn, std::string_view subject_id);
// The source with this id, or "Record not found".
core::Result<MemorySource> load_memory_source(Connection& conn, std::string_view id);
// The source with this id when it belongs to this subject, if any.
core::Result<std::optional<MemorySource>> load_memory_source_of_subject(Connection& conn, std::string_view id,
                                                                        std::string_view subject_id);
// The chapter with this id, or "Record not found".
core::Result<MemoryChapter> load_memory_chapter(Connection& conn, std::string_view id);
// The subject's chapters by chapter_index, then creation time.
core::Result<std::vector<MemoryChapter>> list_memory_chapters(Connection& conn, std::string_view subject_id);
// The chapters cut from one source in book order: by chapter_index, then first page.
core::Result<std::vector<MemoryChapter>> list_memory_book_chapters(Connection& conn, std::string_view source_id);
// The chapter's pages by page number.
core::Result<std::vector<MemoryChapterPage>> list_memory_chapter_pages(Connection& conn, std::string_view chapter_id);

}  // namespace db
