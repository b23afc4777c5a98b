// Write statements and sequences of the AI memory catalogue.
#include "db/tables_memory.h"

#include <functional>
#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/data_files.h"
#include "db/data_folders.h"
#include "db/field_text.h"
#include "db/query.h"
#include "db/store.h"

namespace db {
namespace {

namespace fs = std::filesystem;

Column subjects_column(const char* name) { return Column{"memory_subjects", name}; }

core::Result<std::int64_t> set_one(Connection& conn, const char* table, const char* column, Value value,
                                   std::string_view id) {
    Update statement{table};
    statement.set(column, std::move(value)).filter(eq(Column{table, "id"}, to_value(id)));
    return execute(conn, statement);
}

core::Result<std::int64_t> delete_by_id(Connection& conn, const char* table, std::string_view id) {
    return execute(conn, Delete(table).filter(eq(Column{table, "id"}, to_value(id))));
}

bool is_memory_kind(std::string_view kind) { return kind == "textbook" || kind == "note" || kind == "other"; }

// The subject folder as given, without a trailing "/", so stored paths join it with one "/".
std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Removes the new chapter's folder unless the chapter was committed.
class ChapterFolderGuard {
public:
    ChapterFolderGuard(const fs::path& data_dir, std::string relative) : data_dir_(data_dir), relative_(std::move(relative)) {}
    ChapterFolderGuard(const ChapterFolderGuard&) = delete;
    ChapterFolderGuard& operator=(const ChapterFolderGuard&) = delete;
    ~ChapterFolderGuard() {
        if (kept_) return;
        if (auto removed = remove_stored_tree_in(data_dir_, kMemoryFolder, relative_); !removed) {
            core::log::warn(kLogTarget, "Failed to remove an unfinished chapter folder: " + removed.error());
        }
    }
    void keep() { kept_ = true; }

private:
    const fs::path& data_dir_;
    std::string relative_;
    bool kept_ = false;
};

// How a page file comes into place: page `index` of the request written to `target`.
using PlacePage = std::function<core::Result<void>(std::size_t index, const fs::path& target)>;

core::Result<MemoryChapter> add_chapter(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                        const NewMemoryChapter& chapter, std::size_t pages_given,
                                        std::string_view pages_word, const PlacePage& place_page) {
    if (chapter.page_from <= 0 || chapter.page_to < chapter.page_from) {
        return core::fail("Invalid page range: " + std::to_string(chapter.page_from) + " - " +
                          std::to_string(chapter.page_to));
    }
    const std::string title(trim_white_space(chapter.title));
    if (title.empty()) return core::fail("Chapter title is required");
    const std::int64_t expected = std::int64_t{chapter.page_to} - chapter.page_from + 1;
    if (static_cast<std::int64_t>(pages_given) != expected) {
        return core::fail("Expected " + std::to_string(expected) + " " + std::string(pages_word) + ", got " +
                          std::to_string(pages_given));
    }
    const std::string subject_dir = without_trailing_slashes(chapter.subject_dir);
    if (auto inside = resolve_stored_path_in(data_dir, kMemoryFolder, subject_dir); !inside) {
        return core::fail("Create chapter dir failed: " + inside.error());
    }

    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Insert chapter failed: " + transaction.error());
    auto subject = load_owned_memory_subject(conn, chapter.subject_id, account_key);
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto source = load_memory_source_of_subject(conn, chapter.source_id, chapter.subject_id);
    if (!source || !*source) return core::fail("Source not found");

    const std::string chapter_id = core::uuid_v4();
    const std::string chapter_dir = subject_dir + "/chapters/" + chapter_id;
    // Checked before it is made: a "chapters" link that leads elsewhere must not receive it.
    if (auto inside = resolve_stored_path_in(data_dir, kMemoryFolder, chapter_dir); !inside) {
        return core::fail("Create chapter dir failed: " + inside.error());
    }
    ChapterFolderGuard folder_guard(data_dir, chapter_dir);
    std::error_code ec;
    fs::create_directories(data_dir / chapter_dir, ec);
    if (ec) return core::fail("Create chapter dir failed: " + ec.message());

    Insert chapter_row{"memory_chapters"};
    chapter_row.value("id", to_value(chapter_id))
        .value("subject_id", to_value(chapter.subject_id))
        .value("source_id", to_value(chapter.source_id))
        .value("chapter_index", to_value(chapter.chapter_index))
        .value("title", to_value(title))
        .value_if_present("description", chapter.description)
        .value("page_from", to_value(chapter.page_from))
        .value("page_to", to_value(chapter.page_to));
    if (auto inserted = execute(conn, chapter_row); !inserted) return core::fail("Insert chapter failed: " + inserted.error());

    for (std::size_t i = 0; i < pages_given; ++i) {
        const auto page_number = static_cast<std::int32_t>(chapter.page_from + static_cast<std::int64_t>(i));
        const std::string file_name = "page_" + std::to_string(page_number) + ".png";
        if (auto placed = place_page(i, data_dir / chapter_dir / file_name); !placed) return core::fail(placed.error());
        Insert page_row{"memory_chapter_pages"};
        page_row.value("id", to_value(core::uuid_v4()))
            .value("chapter_id", to_value(chapter_id))
            .value("page_number", to_value(page_number))
            .value("image_path", to_value(chapter_dir + "/" + file_name));
        if (auto inserted = execute(conn, page_row); !inserted) {
            return core::fail("Insert chapter page failed: " + inserted.error());
        }
    }
    if (auto touched = touch_memory_subject(conn, chapter.subject_id); !touched) {
        core::log::warn(kLogTarget, "Failed to update the subject's time: " + touched.error());
    }
    auto stored = load_memory_chapter(conn, chapter_id);
    if (!stored) return core::fail("Fetch chapter failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return core::fail("Insert chapter failed: " + committed.error());
    folder_guard.keep();
    return stored;
}

}  // namespace

// ---- Single statements ---------------------------------------------------------------------------

core::Result<std::string> insert_memory_subject(Connection& conn, const NewMemorySubject& subject) {
    const std::string id = core::uuid_v4();
    Insert statement{"memory_subjects"};
    statement.value("id", to_value(id))
        .value("name", to_value(subject.name))
        .value("kind", to_value(subject.kind))
        .value_if_present("description", subject.description)
        .value("license_key", to_value(subject.license_key));
    if (auto inserted = execute(conn, statement); !inserted) return core::fail(inserted.error());
    return id;
}

core::Result<std::string> insert_memory_source(Connection& conn, const NewMemorySource& source) {
    const std::string id = source.id.empty() ? core::uuid_v4() : source.id;
    Insert statement{"memory_sources"};
    statement.value("id", to_value(id))
        .value("subject_id", to_value(source.subject_id))
        .value("original_filename", to_value(source.original_filename))
        .value("stored_path", to_value(source.stored_path))
        .value_if_present("total_pages", source.total_pages);
    if (auto inserted = execute(conn, statement); !inserted) return core::fail(inserted.error());
    return id;
}

core::Result<std::int64_t> set_memory_subject_name(Connection& conn, std::string_view id, std::string_view name) {
    return set_one(conn, "memory_subjects", "name", to_value(name), id);
}

core::Result<std::int64_t> set_memory_subject_description(Connection& conn, std::string_view id,
                                                          std::string_view description) {
    return set_one(conn, "memory_subjects", "description", to_value(description), id);
}

core::Result<std::int64_t> touch_memory_subject(Connection& conn, std::string_view id) {
    Update statement{"memory_subjects"};
    statement.set_current_timestamp().filter(eq(subjects_column("id"), to_value(id)));
    return execute(conn, statement);
}

core::Result<std::int64_t> set_memory_source_book_pdf_path(Connection& conn, std::string_view id, std::string_view path) {
    return set_one(conn, "memory_sources", "book_pdf_path", to_value(path), id);
}

core::Result<std::int64_t> set_memory_chapter_pdf_path(Connection& conn, std::string_view id, std::string_view path) {
    return set_one(conn, "memory_chapters", "pdf_path", to_value(path), id);
}

core::Result<std::int64_t> set_memory_chapter_page_thumb_path(Connection& conn, std::string_view id,
                                                              std::string_view path) {
    return set_one(conn, "memory_chapter_pages", "thumb_path", to_value(path), id);
}

core::Result<std::int64_t> delete_memory_subject(Connection& conn, std::string_view id, std::string_view account_key) {
    Delete statement{"memory_subjects"};
    statement.filter(both(eq(subjects_column("id"), to_value(id)), eq(subjects_column("license_key"), to_value(account_key))));
    return execute(conn, statement);
}

core::Result<std::int64_t> delete_memory_source(Connection& conn, std::string_view id) {
    return delete_by_id(conn, "memory_sources", id);
}

core::Result<std::int64_t> delete_memory_chapter(Connection& conn, std::string_view id) {
    return delete_by_id(conn, "memory_chapters", id);
}

// ---- Sequences -----------------------------------------------------------------------------------

core::Result<MemorySubject> create_memory_subject(Connection& conn, std::string_view account_key,
                                                  const NewMemorySubject& subject) {
    if (!is_memory_kind(subject.kind)) return core::fail("Invalid kind: " + subject.kind);
    NewMemorySubject row = subject;
    row.name = std::string(trim_white_space(subject.name));
    row.license_key = std::string(account_key);
    if (row.name.empty()) return core::fail("Subject name is required");

    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Insert subject failed: " + transaction.error());
    auto existing = find_memory_subject(conn, account_key, row.name, row.kind);
    if (!existing) return core::fail("Insert subject failed: " + existing.error());
    if (*existing) return std::move(**existing);
    auto id = insert_memory_subject(conn, row);
    if (!id) return core::fail("Insert subject failed: " + id.error());
    auto stored = load_memory_subject(conn, *id);
    if (!stored) return core::fail("Fetch subject failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return core::fail("Insert subject failed: " + committed.error());
    return stored;
}

core::Result<MemorySubject> update_memory_subject(Connection& conn, std::string_view account_key, std::string_view id,
                                                  const std::optional<std::string>& name,
                                                  const std::optional<std::string>& description) {
    const auto failed = [](const std::string& cause) { return core::fail("Update subject failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    auto subject = load_owned_memory_subject(conn, id, account_key);
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    if (name) {
        if (auto set = set_memory_subject_name(conn, id, *name); !set) return failed(set.error());
    }
    if (description) {
        if (auto set = set_memory_subject_description(conn, id, *description); !set) return failed(set.error());
    }
    if (auto touched = touch_memory_subject(conn, id); !touched) return failed(touched.error());
    auto stored = load_memory_subject(conn, id);
    if (!stored) return core::fail("Fetch subject failed: " + stored.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    return stored;
}

core::Result<MemoryChapter> add_memory_chapter(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                               const NewMemoryChapter& chapter, const std::vector<Blob>& page_images) {
    return add_chapter(conn, data_dir, account_key, chapter, page_images.size(), "page images",
                       [&](std::size_t index, const fs::path& target) -> core::Result<void> {
                           const std::span<const std::uint8_t> bytes(page_images[index]);
                           if (auto written = core::write_file_atomic(target, bytes); !written) {
                               return core::fail("Write page image failed: " + written.error());
                           }
                           return {};
                       });
}

core::Result<MemoryChapter> add_memory_chapter_from_paths(Connection& conn, const fs::path& data_dir,
                                                          std::string_view account_key, const NewMemoryChapter& chapter,
                                                          const std::vector<std::string>& image_paths) {
    auto added = add_chapter(conn, data_dir, account_key, chapter, image_paths.size(), "page paths",
                             [&](std::size_t index, const fs::path& target) -> core::Result<void> {
                                 std::error_code ec;
                                 fs::copy_file(image_paths[index], target, fs::copy_options::overwrite_existing, ec);
                                 if (ec) return core::fail("Copy page image failed: " + ec.message());
                                 return {};
                             });
    if (!added) return added;
    // The pages are moved: the given files go once the chapter holds its copies.
    for (const auto& path : image_paths) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) core::log::warn(kLogTarget, "Failed to remove a moved page image: " + ec.message());
    }
    return added;
}

}  // namespace db
