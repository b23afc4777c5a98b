// Command bodies of PDF documents in the image tree. The PDF name becomes one path level under
// user/images/documents/, so it is checked before anything is written.
#include "handlers/documents/pdf_documents.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging.h"
#include "core/uuid.h"
#include "db/query.h"
#include "db/rows_assets.h"
#include "db/store.h"
#include "handlers/image_tree/image_tree.h"

namespace handlers::documents {

namespace fs = std::filesystem;

namespace {

// Keeps PDF folders and page images on disk together with their rows in the images table. Names
// are checked before a path or row is built from them, and a file is written before its row is
// recorded. The repair at the end works the other way, from the folders on disk to missing rows.
// Inserting a row answers a text, where only "SUCCESS" means it was accepted.
constexpr std::string_view kLogTarget = "DozezaViv::pdf_documents";
constexpr std::string_view kDocuments = "user/images/documents/";

core::Result<fs::path> document_folder(platform::AppHandle app, const std::string& pdf_name) {
    const core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(data.error());
    // The name must have passed check_pdf_name: joining an absolute path would replace the data
    // folder, and ".." would climb out of it.
    const fs::path folder = data->path / kDocuments / pdf_name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create directory: " + ec.message());
    return folder;
}

// Three outcomes: an error when the lookup fails, an empty optional when no folder has the name or
// its row has no id, else the id.
core::Result<std::optional<std::string>> existing_folder_id(const std::string& pdf_name) {
    return db::with_connection([&](db::Connection& conn) -> core::Result<std::optional<std::string>> {
        auto found = db::find_pdf_folder(conn, pdf_name);
        if (!found) return core::fail("Failed to lookup existing PDF folder: " + found.error());
        if (*found && (*found)->id) return (*found)->id;
        return std::optional<std::string>();
    });
}

}  // namespace

core::Result<void> check_pdf_name(std::string_view pdf_name) {
    // The length 3 is given because the literal holds a NUL; without it the view would end after
    // the backslash and NUL would go unchecked.
    if (pdf_name.empty() || pdf_name == "." || pdf_name == ".." ||
        pdf_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return core::fail("Invalid PDF name: " + std::string(pdf_name));
    }
    return {};
}

core::Result<std::string> create_pdf_folder(const std::string& pdf_name) {
    if (auto checked = check_pdf_name(pdf_name); !checked) return core::fail(checked.error());
    auto existing = existing_folder_id(pdf_name);
    if (!existing) return core::fail(existing.error());
    // Repeated calls with one name answer the same id and insert nothing.
    if (*existing) return **existing;
    const std::string id = core::uuid_v4();
    const std::string answer = image_tree::insert_image_entry({id, "0", "", pdf_name, "folder"});
    if (answer != "SUCCESS") return core::fail("Failed to create folder: " + answer);
    // Another call may have recorded the folder in between: answer the id of the row that exists.
    auto recorded = existing_folder_id(pdf_name);
    // A failed lookup is not reported here, since the insert has succeeded; the new id is answered
    // instead.
    if (recorded && *recorded) return **recorded;
    return id;
}

core::Result<std::string> save_original_pdf(platform::AppHandle app, const std::vector<std::uint8_t>& pdf_data,
                                            const std::string& pdf_name) {
    if (auto checked = check_pdf_name(pdf_name); !checked) return core::fail(checked.error());
    auto folder = document_folder(app, pdf_name);
    if (!folder) return core::fail(folder.error());
    if (auto written = core::write_file_atomic(*folder / (pdf_name + ".pdf"), std::span<const std::uint8_t>(pdf_data));
        !written) {
        return core::fail("Failed to write PDF: " + written.error());
    }
    // For the name "Report" this is "user/images/documents/Report/Report.pdf", relative to the
    // data folder.
    return std::string(kDocuments) + pdf_name + "/" + pdf_name + ".pdf";
}

core::Result<std::string> save_pdf_page_image(platform::AppHandle app, const std::vector<std::uint8_t>& image_data,
                                              const std::string& pdf_name, std::uint64_t page_number,
                                              const std::string& folder_id) {
    if (auto checked = check_pdf_name(pdf_name); !checked) return core::fail(checked.error());
    const std::string id = core::uuid_v4();
    // Page 3 of "Report" becomes "Report_page_3.png". The name depends only on document and page,
    // so saving a page again writes to the same path.
    const std::string page_name = pdf_name + "_page_" + std::to_string(page_number) + ".png";
    auto folder = document_folder(app, pdf_name);
    if (!folder) return core::fail(folder.error());
    const fs::path file = *folder / page_name;
    // Written before the row, so a failed write leaves no row naming an absent file.
    if (auto written = core::write_file_atomic(file, std::span<const std::uint8_t>(image_data)); !written) {
        return core::fail("Failed to write image: " + written.error());
    }
    const std::string path = std::string(kDocuments) + pdf_name + "/" + page_name;
    const std::string answer = image_tree::insert_image_entry({id, folder_id, path, page_name, "file"});
    if (answer != "SUCCESS") {
        std::error_code ec;
        // Takes the file back when its row was refused; a failure to remove it is ignored so that
        // the database's answer is the one reported.
        fs::remove(file, ec);
        return core::fail("Database error: " + answer);
    }
    // A page recorded before keeps its row: answer that row's id, not an id that names no row.
    const auto recorded_id = [&path](db::Connection& conn) -> std::optional<std::string> {
        auto rows = db::find_images_by_path(conn, path);
        if (rows && !rows->empty()) return rows->front().id;
        return std::nullopt;
    };
    // The first value_or covers a missing connection, the second a path with no row found; both
    // fall back to the new id.
    return db::with_connection(recorded_id).value_or(std::nullopt).value_or(id);
}

core::Result<std::string> cleanup_pdf_entries(db::PooledConnection conn) {
    const auto column = [](const char* name) { return db::Column{"images", name}; };
    // A row goes when any one of the four patterns matches. Only rows are deleted: the files stay,
    // so a later sync can recreate the folder entries, though not the page entries.
    const db::Predicate filter = db::either(
        db::either(db::either(db::like(column("path"), "%documents%"), db::like(column("name"), "%_page_%")),
                   db::like(column("name"), "%Policy_Details%")),
        db::like(column("name"), "%RHOVENPAX%"));
    auto deleted = db::execute(*conn, db::Delete("images").filter(filter));
    if (!deleted) return core::fail("Failed to delete entries: " + deleted.error());
    return "Deleted " + std::to_string(*deleted) + " PDF entries";
}

std::vector<std::string> sync_pdf_folders_from_filesystem(const platform::DataFolder& data) {
    std::vector<std::string> added;
    std::error_code ec;
    fs::directory_iterator it(data.path / kDocuments, ec);
    // Without a documents folder there is nothing to repair, so the list is empty and no error is
    // raised.
    if (ec) return added;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Separate from the scan's error code, so an entry whose type cannot be read is skipped
        // without ending the scan.
        std::error_code kind;
        if (!it->is_directory(kind)) continue;
        const std::string name = it->path().filename().string();
        if (name.empty()) continue;
        // A failed query counts as not known, so the insert below is still tried and its answer
        // decides.
        const auto named = [&name](db::Connection& conn) {
            auto rows = db::find_folders_named(conn, name);
            return rows && !rows->empty();
        };
        // Without a connection nothing could be recorded either.
        const bool known = db::with_connection(named).value_or(true);
        if (known) continue;
        // Only accepted inserts are listed; a refused one is passed over and the scan goes on.
        if (image_tree::insert_image_entry({core::uuid_v4(), "0", "", name, "folder"}) == "SUCCESS") {
            core::log::info(kLogTarget, "Recreated folder entry: " + name);
            added.push_back(name);
        }
    }
    return added;
}

}  // namespace handlers::documents
