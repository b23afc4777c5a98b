// Statements over the installation row and group chat messages.
#include "db/accounts_rows.h"

#include "db/query.h"
#include "db/record_json.h"

namespace db {

void to_json(core::Json& out, const SystemConfig& row) { out = record_to_json(row); }

core::Result<std::optional<SystemConfig>> load_system_row(Connection& conn) {
    return load_optional<SystemConfig>(conn, select_records<SystemConfig>());
}

core::Result<std::int64_t> insert_system_row(Connection& conn, const SystemConfig& row) {
    return execute(conn, insert_record(row));
}

core::Result<std::int64_t> update_system_all_rows(Connection& conn, const SystemConfig& row) {
    Update statement{"system"};
    const auto set_present = [&](const char* column, const std::optional<std::string>& value) {
        if (value) statement.set(column, Value(*value));
    };
    set_present("machine_id", row.machine_id);
    set_present("version", row.version);
    set_present("verified", row.verified);
    set_present("preference", row.preference);
    set_present("initial", row.initial);
    set_present("email", row.email);
    set_present("password", row.password);
    set_present("license_key", row.license_key);
    return execute(conn, statement);
}

core::Result<ChatMessagePage> load_chat_message_page(Connection& conn, std::string_view group_id,
                                                     std::string_view license_key, std::int64_t page,
                                                     std::int64_t per_page) {
    const std::string table = "chat_messages";
    Select query = select_records<ChatMessageRow>();
    query.filter(eq(Column{table, "group_id"}, to_value(group_id)))
        .filter(eq(Column{table, "license_key"}, to_value(license_key)));

    ChatMessagePage result;
    auto total = count(conn, query);
    if (!total) return core::fail(total.error());
    result.total_count = *total;

    query.order_by("created_at", Direction::Desc).limit(per_page).offset((page - 1) * per_page);
    auto rows = load_all<ChatMessageRow>(conn, query);
    if (!rows) return core::fail(rows.error());
    result.messages = std::move(*rows);
    return result;
}

}  // namespace db
