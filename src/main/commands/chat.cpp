// The chat owner's commands, in list order.
#include "handlers/components/generated_images.h"
#include "handlers/generated_images/image_commands.h"
#include "handlers/together/together_images.h"
#include "handlers/video_export/alpha_video.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> chat_commands() {
    namespace components = handlers::components;
    return {
        command<&components::generate_image>("generate_image", "id", "question", "jsonData"),
        command<&handlers::generated_images::download_image>("download_image", "imageUrl"),
        command<&handlers::video_export::alpha_export_video>("alpha_export_video", "html", "outPath", "fps"),
        command<&handlers::together::save_together_api_key>("save_together_api_key", "key"),
        command<&handlers::together::get_together_api_key>("get_together_api_key"),
        command<&handlers::together::generate_together_image>("generate_together_image", "prompt", "apiKey", "model",
                                                              "width", "height", "steps", "seed", "n",
                                                              "responseFormat"),
        command<&handlers::generated_images::save_openrouter_image>("save_openrouter_image", "base64Data", "prompt",
                                                                   "model", "width", "height", "style", "quality"),
        command<&handlers::generated_images::save_base64_image>("save_base64_image", "filename", "base64Data",
                                                               "prompt", "typeField"),
    };
}

}  // namespace app
