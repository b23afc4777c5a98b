// The chat owner's commands, in list order: image generation (which the projects' components
// module provides), the Bing and Leonardo image services, conversation files, generated image
// files, Together images, video export, call rooms, the web search and group chat messages.
#include "handlers/bing/bing_images.h"
#include "handlers/chat/chat_files.h"
#include "handlers/chat/chat_purge.h"
#include "handlers/chat/group_messages.h"
#include "handlers/chat/rooms.h"
#include "handlers/components/generated_images.h"
#include "handlers/generated_images/image_commands.h"
#include "handlers/leonardo/leonardo.h"
#include "handlers/together/together_images.h"
#include "handlers/video_export/alpha_video.h"
#include "handlers/web_search/web_search.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// The list draws on several handler namespaces, so an entry's prefix, not its command name, tells
// where to look for the code. `generate_image` belongs to `components`, while `download_image`,
// `save_openrouter_image` and `save_base64_image` belong to `handlers::generated_images`. The
// local alias `chat` stands for `handlers::chat` and ends with this function, so it can't clash
// with a function called `chat` elsewhere. The namespaces without an alias here, such as
// `handlers::together`, are written out in full at each use.
std::vector<CommandEntry> chat_commands() {
    namespace bing = handlers::bing;
    namespace chat = handlers::chat;
    namespace components = handlers::components;
    namespace leonardo = handlers::leonardo;
    namespace web_search = handlers::web_search;
    // Text chats and image chats have parallel entries for saving, listing, getting and deleting,
    // with the same argument names in each pair; a change to one side usually needs a look at the
    // other. `debug_chat_file` and `purge_legacy_chat_histories` have no image twin in this list.
    // Of the room commands, `create_room`, `join_room`, `leave_room` and `get_room` name a "state"
    // as their last argument, while the two room history commands do not. Some names carry a
    // suffix, such as "groupIdParam" and "typeField"; they are plain strings, so a caller has to
    // use that exact spelling.
    return {
        command<&leonardo::create_leonardo_generation>("create_leonardo_generation", "accessToken", "prompt",
                                                       "negativePrompt"),
        command<&components::generate_image>("generate_image", "id", "question", "jsonData"),
        command<&leonardo::open_leonardo_ai>("open_leonardo_ai"),
        command<&bing::open_bing_images>("open_bing_images"),
        command<&handlers::generated_images::download_image>("download_image", "imageUrl"),
        command<&bing::search_bing_images>("search_bing_images", "query", "limit", "page", "filters"),
        command<&leonardo::check_generation_status>("check_generation_status", "accessToken", "generationId"),
        command<&bing::generate_bing_images>("generate_bing_images", "prompt", "authCookie", "timeoutSeconds",
                                             "maxGenerateTimeSec"),
        command<&leonardo::log_leo_data>("log_leo_data", "data"),
        command<&chat::save_chat_history>("save_chat_history", "history"),
        command<&chat::list_chat_histories>("list_chat_histories", "userId", "page", "limit"),
        command<&chat::get_chat_history>("get_chat_history", "historyId"),
        command<&chat::debug_chat_file>("debug_chat_file", "historyId"),
        command<&chat::delete_chat_history>("delete_chat_history", "historyId"),
        command<&chat::purge_legacy_chat_histories>("purge_legacy_chat_histories"),
        command<&chat::save_image_chat_history>("save_image_chat_history", "history"),
        command<&chat::list_image_chat_histories>("list_image_chat_histories", "userId", "page", "limit"),
        command<&chat::get_image_chat_history>("get_image_chat_history", "historyId"),
        command<&chat::delete_image_chat_history>("delete_image_chat_history", "historyId"),
        command<&chat::get_user_channel_info>("get_user_channel_info", "roomId", "isHost"),
        command<&handlers::video_export::alpha_export_video>("alpha_export_video", "html", "outPath", "fps"),
        command<&chat::save_room_history>("save_room_history", "room"),
        command<&chat::get_room_history>("get_room_history"),
        command<&chat::create_room>("create_room", "hostId", "hostName", "state"),
        command<&chat::join_room>("join_room", "roomId", "participantId", "participantName", "state"),
        command<&chat::leave_room>("leave_room", "roomId", "participantId", "state"),
        command<&chat::get_room>("get_room", "roomId", "state"),
        command<&handlers::together::save_together_api_key>("save_together_api_key", "key"),
        command<&handlers::together::get_together_api_key>("get_together_api_key"),
        command<&handlers::together::generate_together_image>("generate_together_image", "prompt", "apiKey", "model",
                                                              "width", "height", "steps", "seed", "n",
                                                              "responseFormat"),
        command<&handlers::generated_images::save_openrouter_image>("save_openrouter_image", "base64Data", "prompt",
                                                                   "model", "width", "height", "style", "quality"),
        command<&handlers::generated_images::save_base64_image>("save_base64_image", "filename", "base64Data",
                                                               "prompt", "typeField"),
        command<&web_search::wavelo_web_search>("wavelo_web_search", "query", "maxResults", "safeSearch"),
        command<&web_search::test_wavelo_browser>("test_wavelo_browser"),
        command<&web_search::get_wavelo_status>("get_wavelo_status"),
        command<&chat::save_chat_message>("save_chat_message", "message"),
        command<&chat::get_chat_messages>("get_chat_messages", "request"),
        command<&chat::get_recent_chat_messages>("get_recent_chat_messages", "groupIdParam", "limit"),
        command<&chat::delete_chat_messages_for_group>("delete_chat_messages_for_group", "groupIdParam"),
        command<&chat::delete_chat_message>("delete_chat_message", "messageId"),
    };
}

}  // namespace app
