// Answer-sheet sequences over rows and page images.
#include "db/tables_ase_pages.h"

#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/ase_files.h"
#include "db/data_folders.h"
#include "db/query.h"
#include "db/store.h"
#include "db/tables_ase_sheets.h"

namespace db {
namespace {

namespace fs = std::filesystem;

Column sheets_column(const char* name) { return Column{"ase_answer_sheets", name}; }
Column pages_column(const char* name) { return Column{"ase_sheet_pages", name}; }

// The files a sequence wrote: removed again unless the sequence was committed.
class NewFiles {
public:
    NewFiles() = default;
    // Not copyable, since a copy that was not kept would remove the files on its destruction even
    // after keep() on the other.
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;
    // Runs on every early return of a sequence, so pages written before the failing one are
    // removed as well. The error code form of remove does not throw for a file system error or a
    // file that was never created.
    ~NewFiles() {
        if (kept_) return;
        for (const auto& path : paths_) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }

    core::Result<void> write(const fs::path& path, const Blob& bytes) {
        // Recorded before the write, so a write that fails is cleaned up too.
        paths_.push_back(path);
        return core::write_file_atomic(path, std::span<const std::uint8_t>(bytes));
    }
    // To be called only after a successful commit; called earlier, a failing commit would leave
    // image files that no row names.
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> paths_;
    bool kept_ = false;
};

// A sheet's file_path repeats the path of its first page, so every sequence that adds a page 1 or
// takes pages away has to come through here. Callers pass the path relative to the data folder, as
// in the page rows.
core::Result<std::int64_t> set_sheet_file_path(Connection& conn, std::string_view sheet_id, std::string_view path) {
    Update statement{"ase_answer_sheets"};
    statement.set("file_path", to_value(path)).filter(eq(sheets_column("id"), to_value(sheet_id)));
    return execute(conn, statement);
}

// Deletes rows only. The caller must have listed the pages beforehand to be able to remove their
// images after the commit.
core::Result<std::int64_t> delete_pages_of(Connection& conn, std::string_view sheet_id) {
    return execute(conn, Delete("ase_sheet_pages").filter(eq(pages_column("answer_sheet_id"), to_value(sheet_id))));
}

// After the commit: the image files of pages whose rows are gone.
void remove_page_files(const fs::path& data_dir, std::string_view assessment_id, const std::vector<AseSheetPage>& pages) {
    for (const auto& page : pages) {
        // A page without a path has no file to remove and is skipped.
        if (!page.file_path.empty()) remove_ase_file(data_dir, assessment_id, "sheets", page.file_path);
    }
}

// Makes one imported page a sheet of its own: an image file, a sheet row and a page row numbered
// 1, both rows naming the same file. The image is written first and is registered in files, so a
// failing insert does not leave it behind.
core::Result<AseAnswerSheet> import_one_page(Connection& conn, const fs::path& data_dir, const std::string& folder,
                                             std::string_view assessment_id, const SheetImport& import,
                                             const ImportedPage& page, NewFiles& files) {
    const std::string id = core::uuid_v4();
    // The sheet's new id is also the file name, so a PNG page becomes <folder>/<id>.png. Pages of
    // several imports can therefore share the folder without clashing.
    const std::string file_path =
        folder + "/" + id + (page.format == ImportedPage::Format::Png ? ".png" : ".jpg");
    if (auto written = files.write(data_dir / file_path, page.bytes); !written) {
        return core::fail("Failed to write sheet: " + written.error());
    }
    // The sheet goes in before its page, because the page row refers to it through
    // answer_sheet_id.
    Insert sheet{"ase_answer_sheets"};
    sheet.value("id", to_value(id))
        .value("assessment_id", to_value(assessment_id))
        .value("file_path", to_value(file_path))
        .value("original_filename", to_value(import.original_filename))
        .value("upload_method", to_value(import.upload_method));
    if (auto inserted = execute(conn, sheet); !inserted) return core::fail("Insert answer sheet failed: " + inserted.error());
    Insert first_page{"ase_sheet_pages"};
    // The page id is derived from the sheet id, <id>-p1, and so is as unique as that id; pages
    // added later by add_one_page get an id of their own.
    first_page.value("id", to_value(id + "-p1"))
        .value("answer_sheet_id", to_value(id))
        .value("page_no", to_value(std::int32_t{1}))
        .value("file_path", to_value(file_path));
    if (auto inserted = execute(conn, first_page); !inserted) return core::fail("Insert page failed: " + inserted.error());
    auto stored = load_answer_sheet(conn, id);
    if (!stored) return core::fail("Fetch answer sheet failed: " + stored.error());
    return stored;
}

// Appends one page to an existing sheet. It relies on the caller for the transaction, the
// ownership check and the folder, and on files to remove the image if a later step fails.
core::Result<AseSheetPage> add_one_page(Connection& conn, const fs::path& data_dir, const std::string& folder,
                                        std::string_view sheet_id, const Blob& jpeg, NewFiles& files) {
    // A sheet without pages counts as 0, so its first page gets 1. Each insert is visible to the
    // next call on this connection: when the highest number is 3, two added pages get 4 and 5.
    const std::int32_t page_no = max_sheet_page_no(conn, sheet_id).value_or(std::nullopt).value_or(0) + 1;
    const std::string id = core::uuid_v4();
    // The file is named by the page id and not by its number, so delete_bundle_page can renumber
    // the rows without renaming any file.
    const std::string file_path = folder + "/" + id + ".jpg";
    if (auto written = files.write(data_dir / file_path, jpeg); !written) {
        return core::fail("Failed to write page: " + written.error());
    }
    Insert page{"ase_sheet_pages"};
    page.value("id", to_value(id))
        .value("answer_sheet_id", to_value(sheet_id))
        .value("page_no", to_value(page_no))
        .value("file_path", to_value(file_path));
    if (auto inserted = execute(conn, page); !inserted) return core::fail("Insert page failed: " + inserted.error());

    core::Result<std::int64_t> sheet_change = 0;
    // Page 1 becomes the sheet's own file_path; any later page leaves that path alone and only
    // stamps the sheet with the current time.
    if (page_no == 1) {
        sheet_change = set_sheet_file_path(conn, sheet_id, file_path);
    } else {
        Update touch{"ase_answer_sheets"};
        touch.set_current_timestamp().filter(eq(sheets_column("id"), to_value(sheet_id)));
        sheet_change = execute(conn, touch);
    }
    // A failure here is logged and does not undo the page, which is already inserted.
    if (!sheet_change) core::log::warn(kLogTarget, "Failed to update a sheet after adding a page: " + sheet_change.error());

    auto stored = load_sheet_page(conn, id);
    if (!stored) return core::fail("Fetch page failed: " + stored.error());
    return stored;
}

}  // namespace

// Every page of the import becomes a separate sheet, in the order given, and either all of them
// are stored or none. An import without pages commits no rows and answers an empty list.
core::Result<std::vector<AseAnswerSheet>> import_answer_sheets(Connection& conn, const fs::path& data_dir,
                                                               std::string_view account_key,
                                                               std::string_view assessment_id, const SheetImport& import) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Insert answer sheet failed: " + transaction.error());
    if (auto owned = load_owned_assessment(conn, assessment_id, account_key); !owned) return core::fail(owned.error());
    auto folder = ensure_ase_folder(data_dir, assessment_id, "sheets", "Failed to create sheets dir: ");
    if (!folder) return core::fail(folder.error());

    // Declared after the transaction and therefore destroyed before it: on a failure the images
    // are removed first, then the uncommitted transaction ends.
    NewFiles files;
    std::vector<AseAnswerSheet> sheets;
    for (const auto& page : import.pages) {
        auto sheet = import_one_page(conn, data_dir, *folder, assessment_id, import, page, files);
        // One failing page ends the whole import, and the images of the pages before it go as
        // well.
        if (!sheet) return core::fail(sheet.error());
        sheets.push_back(std::move(*sheet));
    }
    if (auto committed = transaction->commit(); !committed) return core::fail("Insert answer sheet failed: " + committed.error());
    // Only now do rows name the images for good, so the destructor may leave them.
    files.keep();
    return sheets;
}

core::Result<std::vector<AseSheetPage>> add_bundle_pages(Connection& conn, const fs::path& data_dir,
                                                         std::string_view account_key, std::string_view sheet_id,
                                                         const std::vector<Blob>& jpeg_pages, ResultsAfterAdding results) {
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return core::fail("Insert page failed: " + transaction.error());
    // The loaded sheet also supplies the assessment id, which the caller does not pass and which
    // the folder path needs.
    auto sheet = load_owned_answer_sheet(conn, sheet_id, account_key);
    if (!sheet) return core::fail(sheet.error());
    // The sheet id becomes part of a path below, so it has to pass as a folder name before
    // anything is created.
    auto sheet_folder = folder_name_for_id(sheet_id, "answer sheet id");
    if (!sheet_folder) return core::fail(sheet_folder.error());
    // Added pages go into a folder of the sheet's own, sheets/<sheet>, whereas imported pages lie
    // directly in the sheets folder. delete_bundle has to deal with both places.
    auto folder = ensure_ase_folder(data_dir, sheet->assessment_id, "sheets/" + *sheet_folder, "Failed to create sheet dir: ");
    if (!folder) return core::fail(folder.error());

    NewFiles files;
    std::vector<AseSheetPage> pages;
    for (const auto& jpeg : jpeg_pages) {
        auto page = add_one_page(conn, data_dir, *folder, sheet_id, jpeg, files);
        if (!page) return core::fail(page.error());
        pages.push_back(std::move(*page));
    }
    // Done before the commit, so that the new pages and the reset of the results take effect
    // together. With any other value of the argument the existing results are left alone.
    if (results == ResultsAfterAdding::Reset) reset_sheet_results(conn, sheet_id);
    if (auto committed = transaction->commit(); !committed) return core::fail("Insert page failed: " + committed.error());
    files.keep();
    return pages;
}

core::Result<void> delete_bundle_page(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                      std::string_view page_id) {
    // Puts the common prefix before store failures; the "Page not found" text and the errors of
    // the ownership check go out without it.
    const auto failed = [](const std::string& cause) { return core::fail("Delete page failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    // Read before the delete because the row supplies both the sheet to check for ownership and
    // the path of the image to remove at the end.
    auto page = load_sheet_page(conn, page_id);
    if (!page) return core::fail("Page not found");
    auto sheet = load_owned_answer_sheet(conn, page->answer_sheet_id, account_key);
    if (!sheet) return core::fail(sheet.error());

    if (auto deleted = execute(conn, Delete("ase_sheet_pages").filter(eq(pages_column("id"), to_value(page_id)))); !deleted) {
        return failed(deleted.error());
    }
    auto remaining = list_sheet_pages(conn, sheet->id);
    if (!remaining) return failed(remaining.error());
    // Closes the gap in the numbering, in the order list_sheet_pages gives. If pages 1, 3 and 4
    // remain after page 2 is deleted, they become 1, 2 and 3, and the next page added gets 4.
    for (std::size_t i = 0; i < remaining->size(); ++i) {
        Update renumber{"ase_sheet_pages"};
        renumber.set("page_no", to_value(static_cast<std::int32_t>(i + 1)))
            .filter(eq(pages_column("id"), to_value((*remaining)[i].id)));
        if (auto set = execute(conn, renumber); !set) return failed(set.error());
    }
    // Deleting page 1 makes the next page the first, so the sheet's path must follow it. With no
    // page left the path becomes empty.
    const std::string first = remaining->empty() ? std::string() : remaining->front().file_path;
    if (auto set = set_sheet_file_path(conn, sheet->id, first); !set) return failed(set.error());
    reset_sheet_results(conn, sheet->id);
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    // The image goes only after the commit; if an earlier step fails, the row is still there and
    // so is the file it names.
    remove_page_files(data_dir, sheet->assessment_id, {*page});
    return {};
}

core::Result<void> clear_bundle_pages(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                      std::string_view sheet_id) {
    const auto failed = [](const std::string& cause) { return core::fail("Delete pages failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    auto sheet = load_owned_answer_sheet(conn, sheet_id, account_key);
    if (!sheet) return core::fail(sheet.error());
    // Listed before the rows are deleted, since afterwards nothing tells which image files
    // belonged to the sheet.
    const auto pages = list_sheet_pages(conn, sheet_id).value_or(std::vector<AseSheetPage>{});
    if (auto deleted = delete_pages_of(conn, sheet_id); !deleted) return failed(deleted.error());
    // Unlike a failed delete of the pages, a failure here is only logged, and the sequence goes on
    // to the commit.
    if (auto set = set_sheet_file_path(conn, sheet_id, ""); !set) {
        core::log::warn(kLogTarget, "Failed to clear a sheet's first page: " + set.error());
    }
    reset_sheet_results(conn, sheet_id);
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    remove_page_files(data_dir, sheet->assessment_id, pages);
    return {};
}

core::Result<void> delete_bundle(Connection& conn, const fs::path& data_dir, std::string_view account_key,
                                 std::string_view sheet_id) {
    const auto failed = [](const std::string& cause) { return core::fail("Delete answer sheet failed: " + cause); };
    auto transaction = Transaction::begin_immediate(conn);
    if (!transaction) return failed(transaction.error());
    auto sheet = load_owned_answer_sheet(conn, sheet_id, account_key);
    if (!sheet) return core::fail(sheet.error());
    // The list must be taken first, because the cascade of the delete below removes the page rows
    // that hold the paths.
    const auto pages = list_sheet_pages(conn, sheet_id).value_or(std::vector<AseSheetPage>{});
    // The sheet's delete takes its pages and results with it through the foreign keys.
    auto deleted = execute(conn, Delete("ase_answer_sheets").filter(eq(sheets_column("id"), to_value(sheet_id))));
    if (!deleted) return failed(deleted.error());
    if (auto committed = transaction->commit(); !committed) return failed(committed.error());
    // Both removals are needed: this one reaches an imported page, which lies directly in the
    // sheets folder, and the next one takes the sheet's own folder with the pages added later.
    remove_page_files(data_dir, sheet->assessment_id, pages);
    // An id that does not pass as a folder name just skips this step. The delete is already
    // committed, so the answer is still success.
    if (auto sheet_folder = folder_name_for_id(sheet_id, "answer sheet id")) {
        remove_ase_folder(data_dir, sheet->assessment_id, "sheets/" + *sheet_folder);
    }
    return {};
}

}  // namespace db
