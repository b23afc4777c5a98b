// The 3D assistant's conversations: one compact JSON file per conversation in
// <app data>/user/3d-chats/<id>.json, stamped with the owning account (secure_store's
// current_user_key), written atomically. Items and history are kept as the page sends them.
//
// Commands:
//   cad_chat_save (chat); null. Errors: "bad conversation id", "app data directory unavailable",
//     "could not create the conversations folder: …", "That conversation belongs to another
//     account.", "could not save the conversation: …".
//   cad_chat_list (projectId?); the account's summaries {id, project_id, document, title, model,
//     created_at, updated_at, turns}, newest change first. Errors: the folder's, the system's text
//     when the folder cannot be read.
//   cad_chat_get (id); the whole conversation. Errors: the folder's, "bad conversation id", "That
//     conversation is gone.", "That conversation could not be read.", "That conversation belongs
//     to another account.".
//   cad_chat_delete (id); null. Errors: the folder's, "bad conversation id", "That conversation
//     belongs to another account.", "could not delete the conversation: …".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "platform/shell.h"

namespace handlers::cad_chat {

struct CadChat {
    std::string id;
    std::string user_id;
    std::string project_id;
    std::string document;
    std::string title;
    std::string model;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    core::Json items;
    core::Json history;

    // Required: id, project_id, title, created_at, updated_at (whole numbers), items, history.
    static core::Result<CadChat> from_json(const core::Json& json);
    core::Json to_json_value() const;
};

// 1 to 80 bytes of ASCII letters, digits, "_" and "-"; else "bad conversation id".
core::Result<void> check_cad_chat_id(const std::string& id);

core::Result<void> cad_chat_save(CadChat chat, platform::AppHandle app);
core::Result<core::Json> cad_chat_list(std::optional<std::string> projectId, platform::AppHandle app);
core::Result<core::Json> cad_chat_get(std::string id, platform::AppHandle app);
core::Result<void> cad_chat_delete(std::string id, platform::AppHandle app);

}  // namespace handlers::cad_chat
