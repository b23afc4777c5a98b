// The latest model selection (see model_selection.h).
#include "handlers/account/model_selection.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "db/store.h"
#include "secure_store/account_key.h"

namespace handlers::account {
namespace {

core::Result<std::string> text_column(const db::Statement& row, int index) {
    if (row.column_type(index) != db::ColumnType::Text) {
        return core::fail("invalid type for column `" + row.column_name(index) + "`");
    }
    return row.column_text(index);
}

core::Result<std::int64_t> integer_column(const db::Statement& row, int index) {
    if (row.column_type(index) != db::ColumnType::Integer) {
        return core::fail("invalid type for column `" + row.column_name(index) + "`");
    }
    return row.column_int64(index);
}

core::Result<core::Json> selection_json(const db::Statement& row) {
    core::Json out = core::Json::object();
    for (int i = 0; i < 3; ++i) {
        core::Result<std::string> text = text_column(row, i);
        if (!text) return core::fail(text.error());
        out[row.column_name(i)] = *text;
    }
    core::Result<std::int64_t> vision = integer_column(row, 3);
    if (!vision) return core::fail(vision.error());
    out["supports_vision"] = *vision == 1;
    if (row.is_null(4)) {
        out["context_length"] = nullptr;
    } else {
        core::Result<std::int64_t> length = integer_column(row, 4);
        if (!length) return core::fail(length.error());
        out["context_length"] = *length;
    }
    core::Result<std::int64_t> selected_at = integer_column(row, 5);
    if (!selected_at) return core::fail(selected_at.error());
    out["selected_at"] = *selected_at;
    return out;
}

}  // namespace

core::Result<std::string> get_selected_ai_model(platform::AppHandle app) {
    const std::string key = secure_store::recorded_account_key(app).value_or("");
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    const auto failed = [](const std::string& cause) { return core::fail("Failed to get model selection: " + cause); };
    core::Result<db::Statement> statement = (*conn)->prepare(
        "SELECT model_id, model_name, provider, supports_vision, context_length, selected_at "
        "FROM selected_ai_model WHERE license_key = ?1 ORDER BY selected_at DESC LIMIT 1");
    if (!statement) return failed(statement.error());
    if (auto bound = statement->bind_text(1, key); !bound) return failed(bound.error());
    core::Result<bool> row = statement->step();
    if (!row) return failed(row.error());
    if (!*row) return std::string("null");
    core::Result<core::Json> selection = selection_json(*statement);
    if (!selection) return failed(selection.error());
    return selection->dump();
}

}  // namespace handlers::account
