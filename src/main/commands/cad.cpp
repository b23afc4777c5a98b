// The 3D and CAD commands, in list order.
#include <nlohmann/json.hpp>

#include "handlers/cad/engine_sessions.h"
#include "handlers/cad/exports.h"
#include "handlers/cad/recording.h"
#include "handlers/cad_chat/cad_chats.h"
#include "handlers/cad_local/local_3d.h"
#include "handlers/cad_local/picture_addresses.h"
#include "main/command_binder.h"
#include "main/commands/owner_tables.h"

namespace app {

// The three aliases are local to this function, so they don't leak into `app`, where other source
// files use short names of their own. They also show which handler group an entry belongs to,
// which the command name alone does not: `upload_images_to_r2` comes from `cad_local` although it
// lacks the `cad_` prefix.
std::vector<CommandEntry> cad_commands() {
    namespace cad = handlers::cad;
    namespace cad_chat = handlers::cad_chat;
    namespace cad_local = handlers::cad_local;
    // `cad_call`, `cad_mesh`, `cad_export`, `cad_close` and `cad_kill` each name a "sessionId", so
    // a change to how sessions are identified touches all five; `cad_kill` stands apart from the
    // others, further down. `cad_write_export` and `cad_render_recording` begin with the same
    // three names, "path", "ext" and "base64", and the second adds "captionsAss" and "gif".
    return {
        command<&cad_local::upload_images_to_r2>("upload_images_to_r2", "images"),
        command<&cad::cad_open>("cad_open", "designPath"),
        command<&cad::cad_call>("cad_call", "sessionId", "tool", "args"),
        command<&cad::cad_mesh>("cad_mesh", "sessionId"),
        command<&cad::cad_export>("cad_export", "sessionId", "format", "dest"),
        command<&cad::cad_close>("cad_close", "sessionId"),
        command<&cad::cad_available>("cad_available"),
        command<&cad::cad_read_text>("cad_read_text", "path"),
        command<&cad::cad_write_text>("cad_write_text", "path", "text"),
        command<&cad::cad_read_bytes>("cad_read_bytes", "path"),
        command<&cad::cad_write_bytes>("cad_write_bytes", "path", "base64"),
        command<&cad::cad_write_export>("cad_write_export", "path", "ext", "base64"),
        command<&cad::cad_render_recording>("cad_render_recording", "path", "ext", "base64", "captionsAss", "gif"),
        command<&cad_chat::cad_chat_save>("cad_chat_save", "chat"),
        command<&cad_chat::cad_chat_list>("cad_chat_list", "projectId"),
        command<&cad_chat::cad_chat_get>("cad_chat_get", "id"),
        command<&cad_chat::cad_chat_delete>("cad_chat_delete", "id"),
        command<&cad::cad_fetch_model>("cad_fetch_model", "url", "fileName"),
        command<&cad::cad_kill>("cad_kill", "sessionId"),
        command<&cad_local::cad_local_status>("cad_local_status"),
        command<&cad_local::cad_local_install>("cad_local_install"),
        command<&cad_local::cad_local_generate>("cad_local_generate", "imageDataUri"),
        command<&cad_local::cad_local_cancel>("cad_local_cancel"),
    };
}

}  // namespace app
