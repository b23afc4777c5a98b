// The updater's commands, in list order: the version checks, the update download, its install
// and the shell updater's road, and the housekeeping after an update.
#include <nlohmann/json.hpp>

#include "handlers/update/housekeeping.h"
#include "handlers/update/install_roads.h"
#include "handlers/update/perform_update.h"
#include "handlers/update/shell_updater.h"
#include "handlers/update/update_check.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> updater_commands() {
    namespace update = handlers::update;
    return {
        command<&update::update_app>("update_app"),
        command<&update::check_update>("check_update"),
        command<&update::perform_update>("perform_update"),
        command<&update::get_platform>("get_platform"),
        command<&update::check_force_update>("check_force_update"),
        command<&update::relaunch>("relaunch", "filePath"),
        command<&update::migrate_old_app_data>("migrate_old_app_data"),
        command<&update::cleanup_old_updates>("cleanup_old_updates"),
    };
}

}  // namespace app
