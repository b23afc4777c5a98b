// The projects owner's commands that move projects, templates and elements in and out: the
// project container (.vrq) import and export, element and bundle imports, CSV and binary saves
// through the save dialog, and opening a saved file, in list order.
#include "handlers/export/open_file.h"
#include "handlers/export/project_export.h"
#include "handlers/export/saved_exports.h"
#include "handlers/export/template_export.h"
#include "handlers/import/bundle_imports.h"
#include "handlers/import/element_import.h"
#include "handlers/import/plain_unzip.h"
#include "handlers/import/project_asset_paths.h"
#include "handlers/import/project_import.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// Returns the import and export bindings as a new vector, without opening a file or a dialog. The
// handlers are written with their full namespaces, so each entry shows which side it belongs to.
// The export side's namespace is exporter, although its headers lie in handlers/export, because
// export is a reserved word in C++ and cannot name a namespace.
std::vector<CommandEntry> projects_exchange_commands() {
    // Several .vrq commands take the same single filePath but bind different functions:
    // import_custom_vrq, handle_vrq_file_open, import_vrq_file, import_vrq_as_template and
    // import_vrq_project. The command name alone picks the path taken, so a binding pasted with
    // the wrong function still looks right. In copy_import_assets_to_project the import's id comes
    // first and the database project's id second.
    return {
        command<&handlers::import::import_element>("import_element", "filePath"),
        command<&handlers::import::file_unzip_to_app_data>("file_unzip_to_app_data", "zipFilePath"),
        command<&handlers::exporter::export_csv_with_dialog>("export_csv_with_dialog", "csvContent", "defaultFilename"),
        command<&handlers::exporter::export_csv_to_downloads>("export_csv_to_downloads", "csvContent", "filename"),
        command<&handlers::exporter::save_binary_file_with_dialog>("save_binary_file_with_dialog", "bytes",
                                                                  "defaultFilename", "filterName", "filterExt"),
        command<&handlers::import::import_custom_vrq>("import_custom_vrq", "filePath"),
        command<&handlers::exporter::open_file>("open_file", "path"),
        command<&handlers::import::handle_vrq_file_open>("handle_vrq_file_open", "filePath"),
        command<&handlers::import::fix_project_asset_paths>("fix_project_asset_paths", "projectId"),
        command<&handlers::import::copy_import_assets_to_project>("copy_import_assets_to_project", "importProjectId", "dbProjectId"),
        command<&handlers::import::copy_project_assets_to_user_images>("copy_project_assets_to_user_images", "projectId"),
        command<&handlers::exporter::export_as_vrq>("export_as_vrq", "data", "outputPath"),
        command<&handlers::import::import_vrq_file>("import_vrq_file", "filePath"),
        command<&handlers::import::import_vrq_as_template>("import_vrq_as_template", "filePath"),
        command<&handlers::exporter::export_vrq_project>("export_vrq_project", "data", "outputPath"),
        command<&handlers::import::import_vrq_project>("import_vrq_project", "filePath"),
    };
}

}  // namespace app
