// The three project asset path commands: remap a stored sheet, move an import's files to a stored
// project, and share a project's files with the user's image folder.
#include "handlers/import/project_asset_paths.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/logging.h"
#include "core/text.h"
#include "db/data_folders.h"
#include "db/rows_projects.h"
#include "db/store.h"
#include "db/tables_projects.h"
#include "handlers/import/asset_remap.h"
#include "handlers/import/shared_copies.h"

namespace handlers::import {
namespace {

namespace fs = std::filesystem;

// Passes the platform's error on unchanged, so the three commands report a missing data folder
// with the same text.
core::Result<fs::path> data_dir_of(platform::AppHandle app) {
    core::Result<platform::DataFolder> data = platform::data_folder(app);
    if (!data) return core::fail(data.error());
    return std::move(data->path);
}

// The regular files (links to files included) directly in `folder`, in listing order.
core::Result<std::vector<fs::path>> files_in(const fs::path& folder) {
    std::error_code ec;
    // The error-code overload turns a missing or unreadable folder into a returned failure instead
    // of an exception.
    fs::directory_iterator it(folder, ec);
    if (ec) return core::fail(ec.message());
    std::vector<fs::path> files;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The type check has an error code of its own, so one entry whose type can't be read is
        // skipped without ending the listing.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) files.push_back(it->path());
    }
    return files;
}

// Copies one file into the user's image folder under the shared-folder rule and logs the outcome.
// Answers whether a new file appeared.
bool share_with_user_images(const fs::path& file, const fs::path& images, std::string_view copied_line,
                            std::string_view failed_line, std::string_view present_line) {
    const std::string name = file.filename().string();
    // The placed name can differ from the file's own name when a different file already holds it,
    // so the success lines below log placed->name.
    auto placed = place_shared_copy(file, images, name);
    if (!placed) {
        core::print_line(std::string(failed_line) + name + ": " + placed.error());
        return false;
    }
    // Nothing was copied because the folder already holds the same bytes. That is no failure, but
    // it answers false so that callers counting new files leave it out.
    if (!placed->copied) {
        if (!present_line.empty()) core::print_line(std::string(present_line) + placed->name);
        return false;
    }
    core::print_line(std::string(copied_line) + placed->name);
    return true;
}

}  // namespace

// The sheet is loaded, remapped in memory and written back in one update at the very end, so a
// failure at an earlier step leaves the stored sheet as it was.
core::Result<std::string> fix_project_asset_paths(platform::AppHandle app, const std::string& project_id,
                                                  db::PooledConnection conn) {
    core::print_line("Fixing asset paths for project: " + project_id);
    // The id becomes part of a path below, so it is checked before the database or the disk is
    // touched.
    if (auto checked = check_project_id(project_id); !checked) return core::fail(checked.error());

    auto project = db::load_project_to_fix(*conn, project_id);
    if (!project) return core::fail(project.error());
    if (!project->sheet) return core::fail("Project has no sheet data");
    auto document = core::parse_json(*project->sheet);
    if (!document) return core::fail("Failed to parse project data: " + document.error());

    auto data_dir = data_dir_of(app);
    if (!data_dir) return core::fail(data_dir.error());

    // Only the id, the data folder and the keys are filled in; no renames are recorded here, since
    // this command moves no files.
    RemapContext context;
    context.project_id = project_id;
    context.data_dir = *data_dir;
    const fs::path assets = *data_dir / "projects" / project_id / "assets";
    std::error_code ec;
    // A missing assets folder is not a failure: the key list stays empty, and the sheet is still
    // remapped and stored.
    if (fs::exists(assets, ec)) {
        core::print_line("Scanning project assets directory: " + assets.string());
        fs::directory_iterator it(assets, ec);
        if (ec) return core::fail("Failed to read assets directory: " + ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            // A name that is not UTF-8 can't stand in the JSON sheet, where dump() would throw on
            // it, so it is never offered as a key. For project "p1", "cat.png" gives the key
            // "projects/p1/assets/cat.png".
            if (!core::is_valid_utf8(name)) continue;
            context.keys.push_back("projects/" + project_id + "/assets/" + name);
            core::print_line("Available asset: " + context.keys.back());
        }
        core::print_line("Found " + std::to_string(context.keys.size()) + " assets in project directory");
    } else {
        core::print_line("Project assets directory does not exist: " + assets.string());
    }

    // The type and the key are tested before at(), which throws when the member is missing. A
    // sheet without a "store" object is not remapped, but it is still written back in compact
    // form.
    if (document->is_object() && document->contains("store") && document->at("store").is_object()) {
        core::print_line("Fixing paths in store object...");
        remap_asset_urls(document->at("store"), context);
    }

    std::string sheet;
    // dump() throws when a string in the document is not valid UTF-8; the catch turns that into a
    // returned failure before the database is written.
    try {
        sheet = document->dump();
    } catch (const std::exception& error) {
        return core::fail("Failed to serialize updated project: " + std::string(error.what()));
    }
    auto updated = db::update_project_sheet(*conn, project_id, sheet);
    if (!updated) return core::fail("Failed to update project: " + updated.error());
    core::print_line("Successfully updated asset paths for project: " + project_id);
    return std::string("Asset paths updated successfully");
}

// Each file takes two independent steps, a copy into the stored project and a copy into the shared
// image folder. A file that fails is logged and the loop goes on; only folder problems and bad ids
// fail the command.
core::Result<std::string> copy_import_assets_to_project(platform::AppHandle app, const std::string& import_project_id,
                                                        const std::string& db_project_id) {
    core::print_line("Copying assets from import project " + import_project_id + " to database project " + db_project_id);
    // Both ids are checked before any folder is made, since one names the folder written to and
    // the other the folder removed at the end.
    if (auto checked = check_project_id(import_project_id); !checked) return core::fail(checked.error());
    if (auto checked = check_project_id(db_project_id); !checked) return core::fail(checked.error());

    auto data_dir = data_dir_of(app);
    if (!data_dir) return core::fail(data_dir.error());
    const fs::path source = *data_dir / "projects" / import_project_id / "assets";
    const fs::path target = *data_dir / "projects" / db_project_id / "assets";
    const fs::path images = *data_dir / "user" / "images";
    std::error_code ec;
    // Both folders are made before the source is looked at, so they exist even when the answer is
    // 0 assets.
    fs::create_directories(target, ec);
    if (ec) return core::fail("Failed to create db project assets directory: " + ec.message());
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create user images directory: " + ec.message());

    std::uint32_t count = 0;
    // With equal ids source and target are one folder: copying would put each file onto itself,
    // and the cleanup would delete the stored project's own files.
    const bool same_project = import_project_id == db_project_id;
    if (!fs::exists(source, ec)) {
        core::print_line("Import assets directory does not exist: " + source.string());
        return "Successfully copied 0 assets from import to database project";
    }
    core::print_line("Copying assets from " + source.string() + " to " + target.string());
    auto files = files_in(source);
    if (!files) return core::fail("Failed to read import assets directory: " + files.error());
    for (const fs::path& file : *files) {
        const std::string name = file.filename().string();
        if (!same_project) {
            std::error_code copy_ec;
            fs::copy_file(file, target / name, fs::copy_options::overwrite_existing, copy_ec);
            if (copy_ec) {
                core::print_line("❌ Failed to copy asset to project " + name + ": " + copy_ec.message());
            } else {
                // Counts copies into the project folder only. With three files of which one fails
                // to copy there, the answer says 2, whatever happened in user/images.
                ++count;
                core::print_line("✅ Copied asset to project: " + name);
            }
        }
        // Runs for equal ids too, and also when the project copy failed; its answer is ignored
        // because the count is about the project folder.
        share_with_user_images(file, images, "✅ Copied asset to user/images: ", "❌ Failed to copy asset to user/images ",
                               "ℹ️ Asset already exists in user/images: ");
    }
    // The cleanup takes the import's whole project folder, not just its assets. Failing to remove
    // it gives a warning and does not change the answer.
    if (same_project) {
        core::print_line("Skipping cleanup since import and database project IDs are the same");
    } else if (auto removed = db::remove_stored_tree_in(*data_dir, "projects", "projects/" + import_project_id); !removed) {
        core::print_line("Warning: Failed to cleanup import project directory: " + removed.error());
    }
    return "Successfully copied " + std::to_string(count) + " assets from import to database project";
}

// Only reads the project's folder: the files stay there, and the shared image folder gains copies.
core::Result<std::string> copy_project_assets_to_user_images(platform::AppHandle app, const std::string& project_id) {
    core::print_line("Copying assets from project " + project_id + " to user/images for compatibility");
    if (auto checked = check_project_id(project_id); !checked) return core::fail(checked.error());

    auto data_dir = data_dir_of(app);
    if (!data_dir) return core::fail(data_dir.error());
    const fs::path images = *data_dir / "user" / "images";
    std::error_code ec;
    fs::create_directories(images, ec);
    if (ec) return core::fail("Failed to create user images directory: " + ec.message());

    const fs::path assets = *data_dir / "projects" / project_id / "assets";
    std::uint32_t count = 0;
    // exists() also answers false when the check itself fails, so that case ends here with 0
    // assets as well.
    if (!fs::exists(assets, ec)) {
        core::print_line("Project assets directory does not exist: " + assets.string());
        return "Successfully copied 0 assets from project to user/images";
    }
    core::print_line("Copying assets from " + assets.string() + " to " + images.string());
    auto files = files_in(assets);
    if (!files) return core::fail("Failed to read project assets directory: " + files.error());
    for (const fs::path& file : *files) {
        if (share_with_user_images(file, images, "✅ Copied asset to user/images: ", "❌ Failed to copy asset ",
                                   "ℹ️ Asset already exists in user/images: ")) {
            // Of three files, one of them already present with the same bytes, the answer counts
            // 2; failed copies are logged and not counted.
            ++count;
        }
    }
    return "Successfully copied " + std::to_string(count) + " assets from project to user/images";
}

}  // namespace handlers::import
