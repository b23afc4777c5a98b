// Writes to the installation row (`system`), local profiles (`users`), group chat messages
// (`chat_messages`) and PDF embedding statuses, and the sequences the account, profile, chat and AI
// memory features run on them, each with its statement order and error texts. The records and
// reads are in rows_accounts.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/password_hash.h"
#include "core/result.h"
#include "db/rows_accounts.h"
#include "db/sqlite.h"

namespace db {

// ---- Installation row ----------------------------------------------------------------------------

// Inserts the row; absent fields are left out (NULL). A password given in clear is stored hashed.
core::Result<std::int64_t> insert_system_row(Connection& conn, const SystemConfig& row);
// Assigns every present field except `id`, in column order, to every row of `system` (there is
// no filter). A password given in clear is stored hashed.
core::Result<std::int64_t> update_system_all_rows(Connection& conn, const SystemConfig& row);

// The first `system` row; on an empty table first inserts the default row (a new id, version
// "1.0.0", verified "false", initial "true", the rest NULL) and answers it. A failed insert is
// logged as "Error creating system config: <cause>" and fails with
// "Failed to create system config: <cause>"; a failed read answers the store's message.
core::Result<SystemConfig> get_or_create_system_config(Connection& conn);

// The account key of the installation row (made first when missing), every double quote replaced
// by a blank; the empty text when the column is NULL.
core::Result<std::string> system_account_key(Connection& conn);

// The row a completed model download adds (`downloading_files`): a new id, `app_version`, verified
// and initial "false", the empty text in the other five columns. Answers the row; a failed insert
// answers the store's message.
core::Result<SystemConfig> insert_model_download_row(Connection& conn, std::string_view app_version);

// The end of the first-run setup: writes `row` back with initial "true" into every row of
// `system`. Fails with "Failed to update system state: <cause>".
core::Result<void> mark_initial_setup_done(Connection& conn, SystemConfig row);

// ---- Local profiles ------------------------------------------------------------------------------

// The arguments of `create_user`, as the web interface sends them.
struct NewUser {
    std::optional<std::string> name{};
    std::optional<std::string> pin{};
    std::optional<std::string> gender{};
    std::optional<std::string> profile{};
    std::optional<std::string> is_admin{};  // also the new profile's is_logged_in
};

// Inserts the profile with a new id and the PIN hashed; is_logged_in takes the is_admin text.
// When that makes the new profile signed in ("true"), every other profile is set to "false" in
// the same transaction, so two profiles are never signed in at once. Answers the new row. Fails
// with "Error saving new user: <cause>" and then changes nothing. `hash_cost` is for tests only.
core::Result<User> create_user(Connection& conn, const NewUser& user,
                               int hash_cost = core::kPasswordHashIterations);

// Signs a profile in with its PIN (the `login_user` command): reads the profiles with `id`; on the
// first whose PIN matches (its hash, or a PIN an earlier install kept in clear, compared in constant
// time; a hash whose cost is outside the accepted range never matches, see core::verify_password)
// it makes the new hash of a clear PIN, or of a hash whose cost is not today's, before the write lock
// is taken, so the lock is held only for the writes. Then, in one immediate transaction: every
// profile's is_logged_in to "false", this one's to "true", and the new hash stored (only while the
// row still holds the PIN that was checked). Answers whether a PIN matched; a wrong PIN or an unknown
// id changes nothing. Fails with "Error listing users: <cause>" when the read fails, and with
// "Failed to log in user: <cause>" (also logged) when the transaction cannot start, a write fails or
// the commit fails: then nothing changed and the profile signed in before stays signed in. When no
// new hash can be made the failure is logged and the sign-in goes ahead with the PIN kept as stored.
// `hash_cost` (today's cost, for the check and the new hash) is for tests only.
core::Result<bool> sign_in_profile(Connection& conn, std::string_view id, std::string_view pin,
                                   int hash_cost = core::kPasswordHashIterations);

// sign_in_profile for a caller that only asks whether the PIN matched: a failure of the transaction
// is logged and the answer stays true (nothing changed). Fails only with
// "Error listing users: <cause>".
core::Result<bool> login_user(Connection& conn, std::string_view id, std::string_view pin,
                              int hash_cost = core::kPasswordHashIterations);

// ---- Chat messages -------------------------------------------------------------------------------

// A message as `save_chat_message` receives it.
struct NewChatMessage {
    std::string group_id{};
    std::string sender_id{};
    std::string sender_name{};
    std::string message_content{};
    std::string message_type{};
    std::optional<std::string> file_data{};
};

// The attempts of save_chat_message, and the step its pauses grow by (50, 100, 150, 200 ms).
inline constexpr int kChatSaveAttempts = 5;
inline constexpr std::chrono::milliseconds kChatSaveRetryStep{50};

// Saves one message under the account key with a new id, its times from the column defaults;
// tries the insert up to five times, pausing `retry_step` times the attempt number in between.
// Answers the stored row. Fails with "Failed to save chat message after 5 retries: <last cause>".
core::Result<ChatMessageRow> save_chat_message(Connection& conn, const NewChatMessage& message,
                                               std::string_view license_key,
                                               std::chrono::milliseconds retry_step = kChatSaveRetryStep);

// Deletes the message only when both its id and the account key match. Answers the rows deleted.
core::Result<std::int64_t> delete_chat_message(Connection& conn, std::string_view id, std::string_view license_key);
// Deletes every message of the group, under every account key. Answers the rows deleted.
core::Result<std::int64_t> delete_group_chat_messages(Connection& conn, std::string_view group_id);

// ---- PDF embedding status ------------------------------------------------------------------------

// After an embedding: replaces the PDF's status row (same pdf_path) by a new one with a new id,
// is_embedded 1, the model, the chunk count and the store's current time as last_embedded_at and
// updated_at (so its id and created_at are new).
core::Result<std::int64_t> record_pdf_embedded(Connection& conn, std::string_view pdf_path, std::string_view pdf_name,
                                               std::string_view embedding_model, std::int32_t total_chunks);
// After the embeddings were deleted: is_embedded 0, total_chunks 0, updated_at now.
core::Result<std::int64_t> reset_pdf_embedding_status(Connection& conn, std::string_view pdf_path);

}  // namespace db
