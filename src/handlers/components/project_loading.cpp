// Command body of get_project_by_id.
#include "handlers/components/project_loading.h"

#include "core/logging.h"
#include "db/sqlite.h"
#include "handlers/components/asset_repair.h"

namespace handlers::components {

// Answers the projects for a list of ids with one query per id on the same connection, repairing
// each row's canvas document before it joins the answer. The repair folders are looked up once,
// ahead of the loop, and the repaired text replaces only the copy in memory. An id given twice is
// queried and answered twice.
core::Result<std::vector<db::Project>> get_project_by_id(platform::AppHandle app, const std::vector<std::string>& ids,
                                                         db::PooledConnection conn) {
    RepairFolders folders;
    // A folder that cannot be found keeps its default in `folders`; the load goes on.
    if (core::Result<std::filesystem::path> data = app.data_dir()) folders.data_dir = *data;
    if (core::Result<std::filesystem::path> resources = app.shell().resource_dir()) folders.resource_dir = *resources;

    std::vector<db::Project> answer;
    for (const std::string& id : ids) {
        core::Result<std::vector<db::Project>> rows = db::load_projects_by_id(*conn, id);
        if (!rows) {
            core::print_line("Error loading project " + id + ": " + rows.error());
            continue;
        }
        for (db::Project& row : *rows) {
            if (row.sheet) {
                // No value means the sheet is answered as loaded.
                if (std::optional<std::string> repaired = repair_image_references(*row.sheet, folders)) {
                    row.sheet = std::move(*repaired);
                }
            }
            answer.push_back(std::move(row));
        }
    }
    return answer;
}

}  // namespace handlers::components
