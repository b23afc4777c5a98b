// The 3D and CAD commands, in list order.
#include <nlohmann/json.hpp>

#include "handlers/cad_local/local_3d.h"
#include "handlers/cad_local/picture_addresses.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> cad_commands() {
    namespace cad_local = handlers::cad_local;
    return {
        command<&cad_local::upload_images_to_r2>("upload_images_to_r2", "images"),
        command<&cad_local::cad_local_status>("cad_local_status"),
        command<&cad_local::cad_local_install>("cad_local_install"),
        command<&cad_local::cad_local_generate>("cad_local_generate", "imageDataUri"),
        command<&cad_local::cad_local_cancel>("cad_local_cancel"),
    };
}

}  // namespace app
