// Row records of the installation row (`system`) and of group chat messages (`chat_messages`),
// with the statements that read and write them.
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

// {"id", "machine_id", "version", "verified", "preference", "initial", "email", "password": null, "license_key"}
void to_json(core::Json& out, const SystemConfig& row);

// The first row of `system` (no ordering), or nothing when the table is empty.
core::Result<std::optional<SystemConfig>> load_system_row(Connection& conn);
// Inserts the row; absent fields are left out (NULL).
core::Result<std::int64_t> insert_system_row(Connection& conn, const SystemConfig& row);
// Assigns every present field except `id` to every row of `system` (there is no filter).
core::Result<std::int64_t> update_system_all_rows(Connection& conn, const SystemConfig& row);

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

struct ChatMessagePage {
    std::vector<ChatMessageRow> messages;  // newest first
    std::int64_t total_count = 0;
};

// The messages of one group under one account key, newest first: `per_page` rows after skipping
// (page - 1) * per_page, with the count of all of them. Page and size are used as given.
core::Result<ChatMessagePage> load_chat_message_page(Connection& conn, std::string_view group_id,
                                                     std::string_view license_key, std::int64_t page,
                                                     std::int64_t per_page);

}  // namespace db
