// The purge of legacy conversations: removes the conversation files of both folders, and the
// `generated_images` rows, that no account known on this device owns.
//
// Known owners: the current key (unless it is the placeholder "current_user"), the key sign-in
// recorded, and the account key of every `system` row, each trimmed, blanks left out. When the
// `system` rows cannot be read the purge stops with "Failed to read known accounts: <cause>" and
// removes nothing: judging with fewer owners than there are would remove other accounts' data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/result.h"
#include "db/pool.h"
#include "db/sqlite.h"
#include "platform/shell.h"

namespace handlers::chat {

// The account keys of the `system` rows and the recorded sign-in key, trimmed, blanks left out.
core::Result<std::set<std::string>> known_account_keys(db::Connection& conn, const std::filesystem::path& data_dir);

// Removes every "*.json" file of user/chats and user/image_chats whose top-level string `user_id`,
// trimmed, is not in `known_owners` (no such string, or not JSON at all, counts as owned by
// nobody; unreadable files stay), then the `generated_images` rows with an id whose key is not
// in `known_owners`. Answers the number of files removed.
std::int64_t purge_legacy_conversations(const std::filesystem::path& data_dir,
                                        const std::set<std::string>& known_owners, db::Connection& conn);

// purge_legacy_chat_histories: the number of conversation files removed. Errors:
// "Failed to get app data directory", "Failed to read known accounts: <cause>".
core::Result<std::int64_t> purge_legacy_chat_histories(platform::AppHandle app, db::PooledConnection conn);

}  // namespace handlers::chat
