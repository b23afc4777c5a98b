// Row records and read queries of the installation row (`system`), local profiles (`users`), group
// chat messages (`chat_messages`) and the embedding status of PDFs (`pdf_embedding_status`).
// The writes are in tables_accounts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/record.h"
#include "db/sqlite.h"
#include "db/timestamp.h"

namespace db {

// ---- Records -------------------------------------------------------------------------------------

// The installation row. Flags are the texts "true" and "false".
struct SystemConfig {
    std::optional<std::string> id;
    std::optional<std::string> machine_id;
    std::optional<std::string> version;
    std::optional<std::string> verified;
    std::optional<std::string> preference;
    std::optional<std::string> initial;
    std::optional<std::string> email;
    std::optional<std::string> password;  // a salted hash; never part of the JSON form
    std::optional<std::string> license_key;
};

template <>
struct RecordTraits<SystemConfig> {
    static constexpr std::string_view table = "system";
    static constexpr auto fields = std::tuple{
        field("id", &SystemConfig::id),
        field("machine_id", &SystemConfig::machine_id),
        field("version", &SystemConfig::version),
        field("verified", &SystemConfig::verified),
        field("preference", &SystemConfig::preference),
        field("initial", &SystemConfig::initial),
        field("email", &SystemConfig::email),
        field("password", &SystemConfig::password, InJson::Null),
        field("license_key", &SystemConfig::license_key),
    };
};

// A local profile. Flags are the texts "true" and "false".
struct User {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> pin;  // a salted hash (or a clear PIN of an earlier install); never in JSON
    std::optional<std::string> gender;
    std::optional<std::string> profile;
    std::optional<std::string> is_admin;
    std::optional<std::string> is_logged_in;
};

template <>
struct RecordTraits<User> {
    static constexpr std::string_view table = "users";
    static constexpr auto fields = std::tuple{
        field("id", &User::id),
        field("name", &User::name),
        field("pin", &User::pin, InJson::Null),
        field("gender", &User::gender),
        field("profile", &User::profile),
        field("is_admin", &User::is_admin),
        field("is_logged_in", &User::is_logged_in),
    };
};

// A group chat message. The select list puts license_key before the two times, unlike the table.
struct ChatMessageRow {
    std::optional<std::string> id;
    std::string group_id;
    std::string sender_id;
    std::string sender_name;
    std::string message_content;
    std::string message_type;
    std::optional<std::string> file_data;
    std::string license_key;
    Timestamp created_at;
    Timestamp updated_at;
};

template <>
struct RecordTraits<ChatMessageRow> {
    static constexpr std::string_view table = "chat_messages";
    static constexpr auto fields = std::tuple{
        field("id", &ChatMessageRow::id),
        field("group_id", &ChatMessageRow::group_id),
        field("sender_id", &ChatMessageRow::sender_id),
        field("sender_name", &ChatMessageRow::sender_name),
        field("message_content", &ChatMessageRow::message_content),
        field("message_type", &ChatMessageRow::message_type),
        field("file_data", &ChatMessageRow::file_data),
        field("license_key", &ChatMessageRow::license_key),
        field("created_at", &ChatMessageRow::created_at),
        field("updated_at", &ChatMessageRow::updated_at),
    };
};

// The embedding status of one PDF, as the AI memory feature lists it. The time is passed on as
// the stored text.
struct PdfEmbeddingStatus {
    std::string pdf_path;
    std::string pdf_name;
    bool is_embedded = false;
    std::string embedding_model;
    std::optional<std::int64_t> total_chunks;
    std::optional<std::string> last_embedded_at;
};

template <>
struct RecordTraits<PdfEmbeddingStatus> {
    static constexpr std::string_view table = "pdf_embedding_status";
    static constexpr auto fields = std::tuple{
        field("pdf_path", &PdfEmbeddingStatus::pdf_path),
        field("pdf_name", &PdfEmbeddingStatus::pdf_name),
        field("is_embedded", &PdfEmbeddingStatus::is_embedded),
        field("embedding_model", &PdfEmbeddingStatus::embedding_model),
        field("total_chunks", &PdfEmbeddingStatus::total_chunks),
        field("last_embedded_at", &PdfEmbeddingStatus::last_embedded_at),
    };
};

// {"id", "machine_id", "version", "verified", "preference", "initial", "email", "password": null, "license_key"}
void to_json(core::Json& out, const SystemConfig& row);
// {"id", "name", "pin": null, "gender", "profile", "is_admin", "is_logged_in"}
void to_json(core::Json& out, const User& row);
// {"pdf_path", "pdf_name", "is_embedded", "embedding_model", "total_chunks", "last_embedded_at"}
void to_json(core::Json& out, const PdfEmbeddingStatus& row);

// A chat message as the chat commands answer it: {"id" ("unknown" when NULL), "group_id",
// "sender_id", "sender_name", "message_content", "message_type", "file_data", "created_at",
// "updated_at"}, without the account key, the times as "2026-04-23T10:11:12.000Z" (stored UTC).
core::Json chat_message_to_json(const ChatMessageRow& row);

// ---- Installation row and profiles -----------------------------------------------------------------

// The profile id projects are stamped with when no profile is signed in.
inline constexpr std::string_view kNoLoggedInUserId = "10";

// The first row of `system` (no ordering), or nothing when the table is empty.
core::Result<std::optional<SystemConfig>> load_system_row(Connection& conn);

// Every profile, in the store's order (`list_users`). Fails with "Error listing users: <cause>".
core::Result<std::vector<User>> list_users(Connection& conn);
// The profiles with this id, in the store's order (the store does not keep ids unique).
core::Result<std::vector<User>> load_users_by_id(Connection& conn, std::string_view id);
// The profiles whose is_logged_in is "true", in the store's order (`get_logged_in_user`).
core::Result<std::vector<User>> load_logged_in_users(Connection& conn);
// The id of the first signed-in profile, or "10" when none is (or its id is NULL). Fails with
// "error loading foo: <cause>".
core::Result<std::string> logged_in_user_id(Connection& conn);

// ---- Chat messages -------------------------------------------------------------------------------

// One page of a group's messages under one account key (`get_chat_messages`), newest first, with
// the page number and size actually used.
struct ChatMessagePage {
    std::vector<ChatMessageRow> messages;
    std::int64_t total_count = 0;
    std::int64_t page = 1;
    std::int64_t per_page = 50;
    std::int64_t total_pages = 0;
};
// {"messages": [chat_message_to_json...], "total_count", "page", "per_page", "total_pages"}
void to_json(core::Json& out, const ChatMessagePage& page);

// Page: `page`, or 1 when absent or below 1. Size: `per_page`, or 50 when absent, held to 1..100.
// Counts first, then reads the page; total_pages is the count divided by the size, rounded up.
core::Result<ChatMessagePage> load_chat_messages(Connection& conn, std::string_view group_id,
                                                 std::string_view license_key, std::optional<std::int64_t> page,
                                                 std::optional<std::int64_t> per_page);

// The newest messages of a group under one account key (`get_recent_chat_messages`): `limit`
// rows, or 50 when absent, held to 1..100; newest first.
core::Result<std::vector<ChatMessageRow>> load_recent_chat_messages(Connection& conn, std::string_view group_id,
                                                                    std::string_view license_key,
                                                                    std::optional<std::int64_t> limit);

// The message with this id, if any.
core::Result<std::optional<ChatMessageRow>> load_chat_message(Connection& conn, std::string_view id);

// ---- PDF embedding status ------------------------------------------------------------------------

// Every status ordered by pdf_name, or, given a path, the status of that PDF
// (`get_pdf_embedding_status`). Fails with "Failed to prepare query: ", "Failed to execute query: "
// or "Failed to read row: " followed by the cause.
core::Result<std::vector<PdfEmbeddingStatus>> load_pdf_embedding_statuses(Connection& conn,
                                                                         std::optional<std::string_view> pdf_path);

}  // namespace db
