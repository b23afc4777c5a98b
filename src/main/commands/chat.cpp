// The chat owner's commands, in list order: so far only the image generation the projects'
// components module provides.
#include "handlers/components/generated_images.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> chat_commands() {
    namespace components = handlers::components;
    return {
        command<&components::generate_image>("generate_image", "id", "question", "jsonData"),
    };
}

}  // namespace app
