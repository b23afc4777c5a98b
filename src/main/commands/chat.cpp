// The chat owner's commands, in list order: image generation, the Bing and Leonardo image services
// and the web search.
#include "handlers/bing/bing_images.h"
#include "handlers/components/generated_images.h"
#include "handlers/leonardo/leonardo.h"
#include "handlers/web_search/web_search.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

std::vector<CommandEntry> chat_commands() {
    namespace bing = handlers::bing;
    namespace components = handlers::components;
    namespace leonardo = handlers::leonardo;
    namespace web_search = handlers::web_search;
    return {
        command<&leonardo::create_leonardo_generation>("create_leonardo_generation", "accessToken", "prompt",
                                                       "negativePrompt"),
        command<&components::generate_image>("generate_image", "id", "question", "jsonData"),
        command<&leonardo::open_leonardo_ai>("open_leonardo_ai"),
        command<&bing::open_bing_images>("open_bing_images"),
        command<&bing::search_bing_images>("search_bing_images", "query", "limit", "page", "filters"),
        command<&leonardo::check_generation_status>("check_generation_status", "accessToken", "generationId"),
        command<&bing::generate_bing_images>("generate_bing_images", "prompt", "authCookie", "timeoutSeconds",
                                             "maxGenerateTimeSec"),
        command<&leonardo::log_leo_data>("log_leo_data", "data"),
        command<&web_search::wavelo_web_search>("wavelo_web_search", "query", "maxResults", "safeSearch"),
        command<&web_search::test_wavelo_browser>("test_wavelo_browser"),
        command<&web_search::get_wavelo_status>("get_wavelo_status"),
    };
}

}  // namespace app
