// Group chat messages: the messages of chats several participants share, kept in `chat_messages`
// under the account key of whoever saved them; reads see only the current account's messages.
// Thin over the store's chat message functions (db/tables_accounts.h, db/rows_accounts.h).
//
// Texts: "Failed to get license key: No license key found" when no account key is known (every
// command but delete_chat_messages_for_group); "Failed to save chat message after 5 retries:
// <cause>"; the store's own text for a failed read or delete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "platform/shell.h"

namespace handlers::chat {

// The `message` argument of save_chat_message: {group_id, sender_id, sender_name,
// message_content, message_type, file_data?} (also as an array in that order).
struct ChatMessageRequest {
    std::string group_id{};
    std::string sender_id{};
    std::string sender_name{};
    std::string message_content{};
    std::string message_type{};
    std::optional<std::string> file_data{};

    static core::Result<ChatMessageRequest> from_json(const core::Json& value);
};

// The `request` argument of get_chat_messages: {group_id, page?, per_page?}.
struct GetChatMessagesRequest {
    std::string group_id{};
    std::optional<std::int64_t> page{};
    std::optional<std::int64_t> per_page{};

    static core::Result<GetChatMessagesRequest> from_json(const core::Json& value);
};

// save_chat_message (message): the saved message {id, group_id, sender_id, sender_name,
// message_content, message_type, file_data, created_at, updated_at}.
core::Result<core::Json> save_chat_message(const ChatMessageRequest& message, platform::AppHandle app);
// get_chat_messages (request): {messages (newest first), total_count, page, per_page, total_pages};
// page below 1 is 1, the size is 50 when absent and held to 1..100; a page past the end is empty.
core::Result<core::Json> get_chat_messages(const GetChatMessagesRequest& request, platform::AppHandle app,
                                           db::PooledConnection conn);
// get_recent_chat_messages (groupIdParam, limit?): the newest `limit` (50, held to 1..100), newest first.
core::Result<core::Json> get_recent_chat_messages(const std::string& group_id, std::optional<std::int64_t> limit,
                                                  platform::AppHandle app, db::PooledConnection conn);
// delete_chat_messages_for_group (groupIdParam): the rows deleted, whatever their account.
core::Result<std::int64_t> delete_chat_messages_for_group(const std::string& group_id, db::PooledConnection conn);
// delete_chat_message (messageId): whether a message of the current account was deleted.
core::Result<bool> delete_chat_message(const std::string& message_id, platform::AppHandle app);

}  // namespace handlers::chat
