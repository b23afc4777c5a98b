// Memory sources: rows through the store, files under the subject folder.
#include "handlers/memory/sources.h"

#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/unicode_case.h"
#include "core/uuid.h"
#include "db/tables_memory.h"
#include "handlers/memory/memory_folders.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace fs = std::filesystem;

namespace {

// The account's subject, or `refusal` when it is missing, another account's or unreadable.
core::Result<db::MemorySubject> owned_subject(db::Connection& conn, std::string_view subject_id,
                                              std::string_view account_key, std::string_view refusal) {
    // Adds, lists and deletes the sources of a memory subject and builds the note context, with
    // rows in the store and files below the data folder. The commands derive the account key from
    // the app and pass owned_subject before they change or list anything. Both add commands choose
    // the source id first, because it names the file or folder as well as the row, then create
    // that on disk and record the row through record_source. Deleting runs the other way round,
    // row first and files second. Stored paths are relative and are joined to the data folder only
    // when a file is needed.
    auto subject = db::load_owned_memory_subject(conn, subject_id, account_key);
    // The outer test catches a store error and the inner one an absent row. Both give the same
    // refusal, so the store's own cause is not passed on.
    if (!subject || !*subject) return core::fail(std::string(refusal));
    return std::move(**subject);
}

// Records the source, moves the subject's updated_at (a failure ignored) and reads the row back.
core::Result<db::MemorySource> record_source(db::Connection& conn, const db::NewMemorySource& source,
                                             std::string_view insert_failed) {
    auto inserted = db::insert_memory_source(conn, source);
    // The caller's prefix tells PDF and image inserts apart in the error text; the fetch error
    // below is shared by both.
    if (!inserted) return core::fail(std::string(insert_failed) + inserted.error());
    (void)db::touch_memory_subject(conn, source.subject_id);
    // The row is looked up by what the insert returned. An error from here on comes after a
    // successful insert, so a failed result does not prove that no row was written.
    auto stored = db::load_memory_source(conn, *inserted);
    if (!stored) return core::fail("Fetch source failed: " + stored.error());
    return stored;
}

}  // namespace

core::Result<db::MemorySource> add_source(const std::string& subject_id, const std::vector<std::uint8_t>& pdf_bytes,
                                          const std::string& filename, const std::optional<std::int32_t>& total_pages,
                                          platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    // Ownership is settled before an id, folder or file is made, so a refused call leaves nothing
    // on disk.
    if (auto owned = owned_subject(*conn, subject_id, key, "Subject not found"); !owned) return core::fail(owned.error());
    // The id is needed before the insert because it also names the file: id "7a1c" gives
    // "sources/7a1c.pdf". Two uploads with the same filename therefore get separate files.
    const std::string source_id = core::uuid_v4();
    auto folder = ensure_subject_dir(app, key, subject_id);
    if (!folder) return core::fail(folder.error());
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set only when it could not be made.
    fs::create_directories(folder->absolute / "sources", ec);
    if (ec) return core::fail("Create sources dir failed: " + ec.message());
    const std::string file_name = source_id + ".pdf";
    // The file is written before the row, so a failed write ends the command without a row that
    // names a missing file.
    if (auto written = core::write_file_atomic(folder->absolute / "sources" / file_name, std::span(pdf_bytes));
        !written) {
        return core::fail("Write PDF failed: " + written.error());
    }
    // The added part of the path is joined as text with "/", so it reads the same on each
    // platform. The caller's filename is only kept in the row and forms no part of the path.
    return record_source(*conn,
                         db::NewMemorySource{subject_id, filename, folder->relative + "/sources/" + file_name,
                                             total_pages, source_id},
                         "Insert source failed: ");
}

// Follows add_source step by step, but the stored path names a folder without an extension, so
// code that reads sources must not assume a file there. The page count is required here, while a
// PDF may come without one.
core::Result<db::MemorySource> add_image_source(const std::string& subject_id, const std::string& filename,
                                                std::int32_t total_pages, platform::AppHandle app,
                                                db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    if (auto owned = owned_subject(*conn, subject_id, key, "Subject not found"); !owned) return core::fail(owned.error());
    const std::string source_id = core::uuid_v4();
    auto folder = ensure_subject_dir(app, key, subject_id);
    if (!folder) return core::fail(folder.error());
    std::error_code ec;
    // Makes "sources" and the folder for this id in one call.
    fs::create_directories(folder->absolute / "sources" / source_id, ec);
    if (ec) return core::fail("Create image source dir failed: " + ec.message());
    return record_source(*conn,
                         db::NewMemorySource{subject_id, filename, folder->relative + "/sources/" + source_id,
                                             total_pages, source_id},
                         "Insert image source failed: ");
}

core::Result<std::vector<db::MemorySource>> list_sources(const std::string& subject_id,
                                                         platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    // The check comes before the query, so an unknown or foreign subject is an error and its rows
    // are not read.
    if (auto owned = owned_subject(*conn, subject_id, key, "Subject not found"); !owned) return core::fail(owned.error());
    auto sources = db::list_memory_sources(*conn, subject_id);
    if (!sources) return core::fail("List sources failed: " + sources.error());
    return sources;
}

core::Result<void> delete_source(const std::string& id, platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    // The id names a source, not a subject, so the row is needed to learn which subject to check.
    // It must also be read before the delete, because stored_path is used after the row is gone.
    auto source = db::load_memory_source(*conn, id);
    if (!source) return core::fail("Source not found");
    if (auto owned = owned_subject(*conn, source->subject_id, key, "Source not owned by current user"); !owned) {
        return core::fail(owned.error());
    }
    // With the row deleted first, a store failure leaves both row and files as they were.
    if (auto deleted = db::delete_memory_source(*conn, id); !deleted) {
        return core::fail("Delete source failed: " + deleted.error());
    }
    // The row is already gone, so a data folder that cannot be resolved only skips the removal and
    // the command still succeeds.
    if (auto data_dir = app.data_dir(); data_dir) remove_memory_tree(*data_dir, source->stored_path);
    return {};
}

core::Result<core::Json> get_note_context(const std::string& subject_id, platform::AppHandle app,
                                          db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    auto subject = owned_subject(*conn, subject_id, key, "Subject not found");
    if (!subject) return core::fail(subject.error());
    // The comparison is exact and relies on kinds being stored in lower case, as create_subject
    // does. A "textbook" subject is refused here.
    if (subject->kind != "note" && subject->kind != "other") {
        return core::fail("Subject kind '" + subject->kind + "' does not support note context");
    }
    auto sources = db::list_memory_sources(*conn, subject_id);
    if (!sources) return core::fail("List sources failed: " + sources.error());
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("App data dir missing");
    // Starting from an array rather than null makes a subject without sources answer [].
    core::Json listed = core::Json::array();
    for (const db::MemorySource& source : *sources) {
        // Data folder "/d" and stored path "memory/u/s/sources/a.pdf" give
        // "/d/memory/u/s/sources/a.pdf"; for an image source the result is its folder. JSON text
        // must be UTF-8 while the bytes of a path need not be, hence the conversion.
        listed.push_back({{"source_id", source.id},
                          {"original_filename", source.original_filename},
                          {"absolute_path", core::lossy_utf8((*data_dir / source.stored_path).string())},
                          {"stored_path", source.stored_path}});
    }
    return core::Json{{"subject_id", subject_id}, {"sources", std::move(listed)}};
}

}  // namespace handlers::memory
