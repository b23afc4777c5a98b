// Read queries of the AI memory catalogue.
#include "db/rows_memory.h"

#include <nlohmann/json.hpp>

#include "db/query.h"
#include "db/record_json.h"

namespace db {
namespace {

Column subjects_column(const char* name) { return Column{"memory_subjects", name}; }
Column sources_column(const char* name) { return Column{"memory_sources", name}; }
Column chapters_column(const char* name) { return Column{"memory_chapters", name}; }

// The one column the subject-id list selects.
struct SubjectId {
    std::string id;
};

}  // namespace
}  // namespace db

template <>
struct db::RecordTraits<db::SubjectId> {
    static constexpr std::string_view table = "memory_subjects";
    static constexpr auto fields = std::tuple{field("id", &SubjectId::id)};
};

namespace db {

void to_json(core::Json& out, const MemorySubject& row) { out = record_to_json(row); }
void to_json(core::Json& out, const MemorySource& row) { out = record_to_json(row); }
void to_json(core::Json& out, const MemoryChapter& row) { out = record_to_json(row); }
void to_json(core::Json& out, const MemoryChapterPage& row) { out = record_to_json(row); }

// ---- Subjects ------------------------------------------------------------------------------------

core::Result<std::vector<MemorySubject>> list_memory_subjects(Connection& conn, std::string_view account_key,
                                                              std::optional<std::string_view> kind) {
    Select query = select_records<MemorySubject>();
    query.filter(eq(subjects_column("license_key"), to_value(account_key)));
    if (kind) query.filter(eq(subjects_column("kind"), to_value(*kind)));
    query.order_by("updated_at", Direction::Desc);
    return load_all<MemorySubject>(conn, query);
}

void to_json(core::Json& out, const MemorySubjectEntry& entry) {
    out = record_to_json(entry.subject);
    out["source_count"] = entry.source_count;
    out["chapter_count"] = entry.chapter_count;
}

core::Result<std::vector<MemorySubjectEntry>> list_memory_subject_entries(Connection& conn, std::string_view account_key,
                                                                          std::optional<std::string_view> kind) {
    auto subjects = list_memory_subjects(conn, account_key, kind);
    if (!subjects) return core::fail("List subjects failed: " + subjects.error());
    std::vector<MemorySubjectEntry> entries;
    entries.reserve(subjects->size());
    for (auto& subject : *subjects) {
        MemorySubjectEntry entry;
        entry.source_count = count_memory_sources(conn, subject.id).value_or(0);
        entry.chapter_count = count_memory_chapters(conn, subject.id).value_or(0);
        entry.subject = std::move(subject);
        entries.push_back(std::move(entry));
    }
    return entries;
}

core::Result<std::optional<MemorySubject>> load_owned_memory_subject(Connection& conn, std::string_view id,
                                                                     std::string_view account_key) {
    Select query = select_records<MemorySubject>();
    query.filter(eq(subjects_column("id"), to_value(id))).filter(eq(subjects_column("license_key"), to_value(account_key)));
    return load_optional<MemorySubject>(conn, std::move(query));
}

core::Result<MemorySubject> load_memory_subject(Connection& conn, std::string_view id) {
    return load_first<MemorySubject>(conn, select_records<MemorySubject>().filter(eq(subjects_column("id"), to_value(id))));
}

core::Result<std::optional<MemorySubject>> find_memory_subject(Connection& conn, std::string_view account_key,
                                                               std::string_view name, std::string_view kind) {
    Select query = select_records<MemorySubject>();
    query.filter(eq(subjects_column("license_key"), to_value(account_key)))
        .filter(eq(subjects_column("name"), to_value(name)))
        .filter(eq(subjects_column("kind"), to_value(kind)));
    return load_optional<MemorySubject>(conn, std::move(query));
}

core::Result<std::vector<std::string>> list_memory_subject_ids(Connection& conn, std::string_view account_key) {
    auto rows = load_all<SubjectId>(
        conn, select_records<SubjectId>().filter(eq(subjects_column("license_key"), to_value(account_key))));
    if (!rows) return core::fail(rows.error());
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (auto& row : *rows) ids.push_back(std::move(row.id));
    return ids;
}

core::Result<std::int64_t> count_memory_chapters(Connection& conn, std::string_view subject_id) {
    return count(conn, Select("memory_chapters").filter(eq(chapters_column("subject_id"), to_value(subject_id))));
}

core::Result<std::int64_t> count_memory_sources(Connection& conn, std::string_view subject_id) {
    return count(conn, Select("memory_sources").filter(eq(sources_column("subject_id"), to_value(subject_id))));
}

// ---- Sources, chapters and pages -------------------------------------------------------------------

core::Result<std::vector<MemorySource>> list_memory_sources(Connection& conn, std::string_view subject_id) {
    Select query = select_records<MemorySource>();
    query.filter(eq(sources_column("subject_id"), to_value(subject_id))).order_by("created_at", Direction::Asc);
    return load_all<MemorySource>(conn, query);
}

core::Result<MemorySource> load_memory_source(Connection& conn, std::string_view id) {
    return load_first<MemorySource>(conn, select_records<MemorySource>().filter(eq(sources_column("id"), to_value(id))));
}

core::Result<std::optional<MemorySource>> load_memory_source_of_subject(Connection& conn, std::string_view id,
                                                                        std::string_view subject_id) {
    Select query = select_records<MemorySource>();
    query.filter(eq(sources_column("id"), to_value(id))).filter(eq(sources_column("subject_id"), to_value(subject_id)));
    return load_optional<MemorySource>(conn, std::move(query));
}

core::Result<MemoryChapter> load_memory_chapter(Connection& conn, std::string_view id) {
    return load_first<MemoryChapter>(conn, select_records<MemoryChapter>().filter(eq(chapters_column("id"), to_value(id))));
}

core::Result<std::vector<MemoryChapter>> list_memory_chapters(Connection& conn, std::string_view subject_id) {
    Select query = select_records<MemoryChapter>();
    query.filter(eq(chapters_column("subject_id"), to_value(subject_id)))
        .order_by("chapter_index", Direction::Asc)
        .order_by("created_at", Direction::Asc);
    return load_all<MemoryChapter>(conn, query);
}

core::Result<std::vector<MemoryChapter>> list_memory_book_chapters(Connection& conn, std::string_view source_id) {
    Select query = select_records<MemoryChapter>();
    query.filter(eq(chapters_column("source_id"), to_value(source_id)))
        .order_by("chapter_index", Direction::Asc)
        .order_by("page_from", Direction::Asc);
    return load_all<MemoryChapter>(conn, query);
}

core::Result<std::vector<MemoryChapterPage>> list_memory_chapter_pages(Connection& conn, std::string_view chapter_id) {
    Select query = select_records<MemoryChapterPage>();
    query.filter(eq(Column{"memory_chapter_pages", "chapter_id"}, to_value(chapter_id)))
        .order_by("page_number", Direction::Asc);
    return load_all<MemoryChapterPage>(conn, query);
}

}  // namespace db
