// Template and component bundle imports: copy, decrypt, unpack in a staging folder of their own,
// then one row from the bundle's document.
#include "handlers/import/bundle_imports.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_projects.h"
#include "handlers/import/asset_remap.h"
#include "handlers/import/bundle_pictures.h"
#include "handlers/import/bundle_staging.h"
#include "core/private_files.h"
#include "core/whole_file.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultTemplateName = "Imported Template";

// The template's name: the file name without its last extension.
std::string template_name(const std::string& file_path) {
    // Only the last extension goes: "Summer.v2.vrq" gives "Summer.v2".
    const std::string stem = fs::path(file_path).stem().string();
    if (stem.empty() || !core::is_valid_utf8(stem)) return std::string(kDefaultTemplateName);
    return stem;
}

// Removes one file of the staging folder; false when it is still there.
bool remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Judged by the error code and not by what remove answers: a file that was already gone sets
    // no error and counts as removed.
    return !ec;
}

// The template row, unless an earlier import of the same bundle left one: the look-up and the
// insert run in one immediate transaction, so two imports of one bundle still add one row.
core::Result<void> store_template_once(db::Connection& conn, const std::string& name, const std::string& sheet) {
    constexpr std::string_view kFailed = "Failed to create template in database: ";
    // An immediate transaction takes SQLite's write lock before the look-up. With a lock taken
    // only at the insert, two imports could both find nothing and both add a row.
    auto transaction = db::Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(std::string(kFailed) + transaction.error());
    auto existing = db::find_imported_template(conn, name, sheet);
    if (!existing) return core::fail(std::string(kFailed) + existing.error());
    // Leaves without a commit, as nothing was written; for the caller this counts as success.
    if (*existing) {
        core::print_line("Template already imported: " + **existing);
        return {};
    }
    core::Result<db::Template> inserted = db::insert_imported_template(conn, name, sheet);
    // The insert's error is passed on as it stands, without kFailed in front.
    if (!inserted) return core::fail(inserted.error());
    // The row lasts only once the commit succeeds, so a failed commit is answered as a failed
    // import.
    if (auto committed = transaction->commit(); !committed) return core::fail(std::string(kFailed) + committed.error());
    return {};
}

// The project row of a component bundle, unless an earlier import of it left one (as above).
core::Result<void> store_project_once(db::Connection& conn, const std::string& sheet) {
    constexpr std::string_view kFailed = "Error saving new components: ";
    auto transaction = db::Transaction::begin_immediate(conn);
    if (!transaction) return core::fail(std::string(kFailed) + transaction.error());
    // The look-up gets the sheet alone, without a name, so it must be the same text that is handed
    // to the insert below.
    auto existing = db::find_imported_project(conn, sheet);
    if (!existing) return core::fail(std::string(kFailed) + existing.error());
    if (*existing) {
        core::print_line("Project already imported: " + **existing);
        return {};
    }
    core::Result<db::Project> project = db::insert_imported_project(conn, sheet);
    if (!project) return core::fail(project.error());
    if (auto committed = transaction->commit(); !committed) return core::fail(std::string(kFailed) + committed.error());
    core::print_line(" project : " + project->id.value_or(""));
    return {};
}

// The component document as it came in, unless a picture reference in it had to be pointed at
// where its picture was placed; then the document written again as compact JSON.
std::string sheet_with_placed_pictures(const std::string& text, const RenameMap& renames) {
    core::Result<core::Json> document = core::parse_json(text);
    // The original text is answered when nothing was repointed, which keeps its spacing and member
    // order, and also when it does not parse.
    if (!document || !point_at_placed_pictures(*document, renames)) return text;
    // An indent of -1 writes everything on one line; the replace handler puts a substitute
    // character for invalid UTF-8 where dump would otherwise throw.
    return document->dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

// Runs strictly in sequence, each step working on the output of the one before: copy,
// decrypted.zip, extracted folder, parsed document, placed pictures, row. The first failure
// returns with a message naming its step.
core::Result<std::string> import_template_bundle(const fs::path& data_dir, const std::string& file_path) {
    core::print_line("Starting VRQ template import process for file: " + file_path);
    core::Result<BundleStaging> staging = BundleStaging::create(data_dir, "temp_import");
    if (!staging) return core::fail("Failed to create temp directory: " + staging.error());

    const std::optional<std::string> file_name = bundle_file_name(file_path);
    if (!file_name) return core::fail("Invalid file path");
    // From here on the steps read this copy; file_path serves only for the template's name and the
    // log.
    core::Result<fs::path> copy = copy_bundle_into(staging->path() / "bundle", file_path, *file_name);
    if (!copy) return core::fail("Failed to copy VRQ file: " + copy.error());

    const fs::path archive = staging->path() / "decrypted.zip";
    if (auto decrypted = decrypt_bundle(*copy, archive); !decrypted) {
        return core::fail("Failed to decrypt file: " + decrypted.error());
    }
    const fs::path extracted = staging->path() / "extracted";
    if (auto made = core::create_private_directories(extracted); !made) {
        return core::fail("Failed to create extraction directory: " + made.error());
    }
    if (auto unpacked = unpack_bundle_archive(archive, extracted); !unpacked) {
        return core::fail("Failed to unzip file: " + unpacked.error());
    }

    const fs::path document_path = extracted / "assets" / "data.json";
    core::Result<std::string> text = core::read_whole_file(document_path);
    if (!text) return core::fail("Failed to read project data: " + text.error());
    // Parsed before any picture is placed, so a bundle with a malformed document ends here without
    // adding to the user's images.
    core::Result<core::Json> document = core::parse_json(*text);
    if (!document) return core::fail("Failed to parse project data: " + document.error());

    PlacedPictures pictures;
    if (auto placed = pictures.place_from(data_dir, extracted / "assets", document_path); !placed) {
        return core::fail("Failed to copy images folder: " + placed.error());
    }
    // Has to stand between place_from, which settles the names, and the dump below, which fixes
    // the text that is stored. The answer is not needed, as the document is dumped either way.
    point_at_placed_pictures(*document, pictures.renames());

    const std::string name = template_name(file_path);
    const std::string sheet = document->dump(-1, ' ', false, core::Json::error_handler_t::replace);
    {
        // The block ends the connection's life before the file clean-up begins, so it is not held
        // during slow disk work.
        core::Result<db::PooledConnection> conn = db::get_connection();
        if (!conn) return core::fail("Failed to create template in database: " + conn.error());
        if (auto stored = store_template_once(conn->get(), name, sheet); !stored) return core::fail(stored.error());
    }
    // Reached only when the row was stored or an earlier one was found; on a failing path before
    // this, pictures goes out of scope without keep.
    pictures.keep();
    // The row is already in the database here, so an error from this step does not mean that the
    // template is missing.
    if (auto removed = staging->remove(); !removed) {
        return core::fail("Failed to clean up temp directory: " + removed.error());
    }
    core::print_line("Successfully imported template: " + name);
    return "Successfully imported template: " + name;
}

core::Result<std::string> import_vrq_as_template(const std::string& file_path, const platform::DataFolder& data) {
    return import_template_bundle(data.path, file_path);
}

// Goes through the same stages as the template import, but logs the detailed cause of an early
// failure and answers a fixed message, and hands the document on as text rather than parsed.
core::Result<std::string> import_component_bundle(const fs::path& data_dir, const std::string& file_path) {
    const std::optional<std::string> file_name = bundle_file_name(file_path);
    if (!file_name) return core::fail("Invalid file path");
    core::print_line("Resource path: " + (data_dir / "data").string());
    core::Result<BundleStaging> staging = BundleStaging::create(data_dir, "data");
    if (!staging) {
        core::print_error_line("Failed to create import folder: " + staging.error());
        return core::fail("Failed to move vrq file");
    }
    core::Result<fs::path> copy = copy_bundle_into(staging->path() / "bundle", file_path, *file_name);
    if (!copy) {
        core::print_error_line("Failed to copy " + file_path + ": " + copy.error());
        return core::fail("Failed to move vrq file");
    }

    // Works on a temporary path, so *copy keeps its own name for the removal at the end: "a.vrq"
    // gives "a.dec" in the same folder.
    const fs::path decrypted = fs::path(*copy).replace_extension("dec");
    if (auto opened = decrypt_bundle(*copy, decrypted); !opened) {
        core::print_error_line("Failed to decrypt file: " + opened.error());
    } else {
        core::print_line("File decrypted successfully");
    }
    const fs::path extracted = staging->path() / "extracted";
    if (auto unpacked = unpack_bundle_archive(decrypted, extracted); !unpacked) {
        core::print_error_line("Failed to unzip file: " + unpacked.error());
        return core::fail("Failed to unzip: " + unpacked.error());
    }

    // A bundle without the document adds nothing, and says so rather than answering success.
    core::Result<std::string> text = core::read_whole_file(extracted / "components" / "components.json");
    if (!text) {
        core::print_line("Failed to read data file");
        return core::fail("Failed to read data file");
    }
    // The document is stored as the text it came in, but one nested too deep would crash every later open.
    if (core::json_text_too_deep(*text)) {
        const std::string refusal = "Failed to parse data file: " + std::string(core::kJsonTextTooDeepError);
        core::print_line(refusal);
        return core::fail(refusal);
    }
    PlacedPictures pictures;
    if (auto placed = pictures.place_from(data_dir, extracted / "components", extracted / "components" / "components.json");
        !placed) {
        return core::fail("Failed to copy images folder: " + placed.error());
    }
    // Must follow place_from, since the renames describe where it put the pictures.
    const std::string sheet = sheet_with_placed_pictures(*text, pictures.renames());
    {
        core::Result<db::PooledConnection> conn = db::get_connection();
        if (!conn) return core::fail("Error saving new components: " + conn.error());
        // An earlier import of the same document counts as success too, so the lines after this
        // run in both cases.
        if (auto stored = store_project_once(conn->get(), sheet); !stored) return core::fail(stored.error());
        core::print_line("Project added");
    }
    // As in the template import, the pictures are kept only after the database step has succeeded.
    pictures.keep();

    // The project is stored by now, so an error from either removal concerns the working files and
    // not the imported row.
    if (!remove_file(*copy)) return core::fail("Failed to delete encrypted file");
    if (!remove_file(decrypted)) return core::fail("Failed to delete decrypted file");
    return std::string("Import successful!");
}

core::Result<std::string> import_custom_vrq(const std::string& file_path, const platform::DataFolder& data) {
    return import_component_bundle(data.path, file_path);
}

}  // namespace handlers::import
