// Memory chapters: the store's chapter sequences with the subject folder, and the chapter reads.
#include "handlers/memory/chapters.h"

#include <system_error>

#include "core/text.h"
#include "core/unicode_case.h"
#include "db/data_folders.h"
#include "db/tables_memory.h"
#include "handlers/memory/memory_folders.h"
#include "platform/file_grants.h"
#include "platform/shell.h"

namespace handlers::memory {

namespace fs = std::filesystem;

namespace {

// Carries out the chapter commands by pairing database calls with paths under the data directory.
// Both add functions bundle their arguments in a ChapterArgs, let new_chapter attach the subject's
// folder, and hand the row to the database layer with either image bytes or checked paths. The
// reads and the deletion first establish that the current account owns the subject, through
// owned_chapter or directly in list_chapters, while the add functions pass the account key down to
// the database call. Nothing is remembered between calls: each command looks up the account key
// afresh and uses the connection it was given.
struct ChapterArgs {
    std::string subject_id;
    std::string source_id;
    std::int32_t chapter_index = 0;
    std::string title;
    std::optional<std::string> description;
    std::int32_t page_from = 0;
    std::int32_t page_to = 0;
};

// Settles the folder before building the row, because the row stores it; a subject id with no
// valid folder name ends the command before any insert. Title and page range pass through
// unexamined. The values are positional, so swapping page_from and page_to, both 32-bit integers,
// would still compile.
core::Result<db::NewMemoryChapter> new_chapter(const ChapterArgs& args, const fs::path& data_dir,
                                               std::string_view account_key) {
    auto subject_dir = subject_rel_dir(data_dir, account_key, args.subject_id);
    if (!subject_dir) return core::fail(subject_dir.error());
    return db::NewMemoryChapter{args.subject_id, args.source_id, args.chapter_index, args.title,
                                args.description, args.page_from, args.page_to, std::move(*subject_dir)};
}

// A page image the page may hand over by path: a regular file, not a link, inside the data
// directory. Anything else would let a chapter move away any file the user can reach.
core::Result<std::string> movable_page_image(const fs::path& data_dir, const std::string& path) {
    auto resolved = platform::resolve_command_path(data_dir, nullptr, path);
    if (!resolved) return core::fail("Copy page image failed: " + resolved.error());
    std::error_code ec;
    // symlink_status does not follow a final link, so a link reports its own type and is refused;
    // status would report the target's type and let it pass. A missing path is no regular file
    // either, and the error_code overload keeps a failed lookup from throwing.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) {
        return core::fail("Copy page image failed: " + path + " is not a regular file");
    }
    return resolved->string();
}

// The chapter with its ownership checked.
core::Result<db::MemoryChapter> owned_chapter(db::Connection& conn, std::string_view chapter_id,
                                              std::string_view account_key) {
    auto chapter = db::load_memory_chapter(conn, chapter_id);
    if (!chapter) return core::fail("Chapter not found");
    // A chapter is owned through its subject, so the account key is compared there and not on the
    // chapter row.
    auto subject = db::load_owned_memory_subject(conn, chapter->subject_id, account_key);
    // Two layers are tested: the load itself may fail, or it may succeed and hold no subject for
    // this account. Both give the same answer.
    if (!subject || !*subject) return core::fail("Chapter not owned by current user");
    return chapter;
}

}  // namespace

core::Result<db::MemoryChapter> add_chapter(const std::string& subject_id, const std::string& source_id,
                                            std::int32_t chapter_index, const std::string& title,
                                            const std::optional<std::string>& description, std::int32_t page_from,
                                            std::int32_t page_to,
                                            const std::vector<std::vector<std::uint8_t>>& page_images,
                                            platform::AppHandle app, db::PooledConnection conn) {
    const ChapterArgs chapter{subject_id, source_id, chapter_index, title, description, page_from, page_to};
    // One key serves both the folder choice and the insert, so files and row are filed under the
    // same account.
    const std::string key = memory_account_key(app);
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    auto row = new_chapter(chapter, *data_dir, key);
    if (!row) return core::fail(row.error());
    return db::add_memory_chapter(*conn, *data_dir, key, *row, page_images);
}

core::Result<db::MemoryChapter> add_chapter_paths(const std::string& subject_id, const std::string& source_id,
                                                  std::int32_t chapter_index, const std::string& title,
                                                  const std::optional<std::string>& description,
                                                  std::int32_t page_from, std::int32_t page_to,
                                                  const std::vector<std::string>& image_paths,
                                                  platform::AppHandle app, db::PooledConnection conn) {
    const ChapterArgs chapter{subject_id, source_id, chapter_index, title, description, page_from, page_to};
    const std::string key = memory_account_key(app);
    auto data_dir = memory_data_dir(app);
    if (!data_dir) return core::fail(data_dir.error());
    auto row = new_chapter(chapter, *data_dir, key);
    if (!row) return core::fail(row.error());
    std::vector<std::string> checked;
    checked.reserve(image_paths.size());
    // Every path is checked before the database call, so if the third of five is a link the
    // command returns with no row added and no file moved. The checked list keeps the order of the
    // request, position for position.
    for (const std::string& path : image_paths) {
        auto movable = movable_page_image(*data_dir, path);
        if (!movable) return core::fail(movable.error());
        checked.push_back(std::move(*movable));
    }
    return db::add_memory_chapter_from_paths(*conn, *data_dir, key, *row, checked);
}

core::Result<std::vector<db::MemoryChapter>> list_chapters(const std::string& subject_id,
                                                           platform::AppHandle app, db::PooledConnection conn) {
    // The listing below takes only the subject id and knows nothing of accounts; this check is
    // what ties the result to the current user.
    auto subject = db::load_owned_memory_subject(*conn, subject_id, memory_account_key(app));
    if (!subject || !*subject) return core::fail("Subject not found for current user");
    auto chapters = db::list_memory_chapters(*conn, subject_id);
    if (!chapters) return core::fail("List chapters failed: " + chapters.error());
    return chapters;
}

core::Result<std::vector<db::MemoryChapterPage>> get_chapter_pages(const std::string& chapter_id,
                                                                   platform::AppHandle app,
                                                                   db::PooledConnection conn) {
    // Ownership comes first because the page query is given only the chapter id.
    auto chapter = owned_chapter(*conn, chapter_id, memory_account_key(app));
    if (!chapter) return core::fail(chapter.error());
    auto pages = db::list_memory_chapter_pages(*conn, chapter->id);
    if (!pages) return core::fail("List chapter pages failed: " + pages.error());
    return pages;
}

core::Result<core::Json> get_chapter_source(const std::string& chapter_id, platform::AppHandle app,
                                            db::PooledConnection conn) {
    auto chapter = owned_chapter(*conn, chapter_id, memory_account_key(app));
    if (!chapter) return core::fail(chapter.error());
    auto source = db::load_memory_source(*conn, chapter->source_id);
    if (!source) return core::fail("Source not found");
    // Asks the app directly instead of going through memory_data_dir, which would replace the
    // failure text that callers of this command receive.
    auto data_dir = app.data_dir();
    if (!data_dir) return core::fail("App data dir missing");
    const fs::path absolute = *data_dir / source->stored_path;
    std::error_code ec;
    // Only the extension is lowered, for the comparison: "Scan.PDF" gives ".pdf" and matches,
    // while a file named just ".pdf" has no extension and does not. The name is tested first, so
    // the disk is consulted only for a matching extension, and a failed lookup gives false instead
    // of throwing.
    const bool is_pdf = core::ascii_lower(absolute.extension().string()) == ".pdf" && fs::is_regular_file(absolute, ec);
    return core::Json{{"chapter_id", chapter->id},
                      {"source_id", chapter->source_id},
                      {"absolute_path", core::lossy_utf8(absolute.string())},
                      {"stored_path", source->stored_path},
                      {"is_pdf", is_pdf},
                      {"page_from", chapter->page_from},
                      {"page_to", chapter->page_to}};
}

core::Result<void> delete_chapter(const std::string& id, platform::AppHandle app, db::PooledConnection conn) {
    const std::string key = memory_account_key(app);
    // Loaded before the deletion because the subject id and chapter id are still needed afterwards
    // to find the folder, when the row is gone.
    auto chapter = owned_chapter(*conn, id, key);
    if (!chapter) return core::fail(chapter.error());
    // The row goes first: if this fails, the folder is untouched and the chapter stays whole. The
    // other order could leave a chapter whose images are gone.
    if (auto deleted = db::delete_memory_chapter(*conn, id); !deleted) {
        return core::fail("Delete chapter failed: " + deleted.error());
    }
    auto data_dir = app.data_dir();
    // The row is already deleted, so from here on nothing turns the result into a failure.
    if (!data_dir) return {};
    auto subject_dir = subject_rel_dir(*data_dir, key, chapter->subject_id);
    auto folder = db::folder_name_for_id(chapter->id, "chapter id");
    // Both names must have resolved. Otherwise the path would lack a part and could name a wider
    // folder than this chapter's own.
    if (subject_dir && folder) remove_memory_tree(*data_dir, *subject_dir + "/chapters/" + *folder);
    return {};
}

}  // namespace handlers::memory
