// Command bodies of the column-map updates: a pooled connection, then the store's update.
#include "handlers/components/field_updates.h"

#include "core/logging.h"
#include "db/sqlite.h"
#include "db/store.h"
#include "db/tables_assets.h"
#include "db/tables_projects.h"

namespace handlers::components {
namespace {

// Runs `update` on a pooled connection; a connection that cannot be had rejects the call.
template <class Update>
core::Result<std::string> on_connection(Update&& update) {
    core::Result<db::PooledConnection> conn = db::get_connection();
    if (!conn) return core::fail(conn.error());
    return update(conn->get());
}

}  // namespace

core::Result<std::string> update_project(const std::string& id, const FieldMap& fields) {
    core::print_line("🔄 Updating project: " + id);
    return on_connection([&](db::Connection& conn) { return db::update_project_fields(conn, id, fields.fields); });
}

core::Result<std::string> update_template(const std::string& id, const FieldMap& fields) {
    return on_connection(
        [&](db::Connection& conn) { return db::update_template_model_fields(conn, id, fields.fields); });
}

core::Result<std::string> update_page_fields(const std::string& page_id, const FieldMap& updates,
                                             std::int32_t /*page_no*/) {
    return on_connection([&](db::Connection& conn) -> std::string {
        // The page's own update, the selection and the project thumbnail land together or not at
        // all: a page is never left selected beside a sibling that was not cleared.
        core::Result<db::Transaction> transaction = db::Transaction::begin_immediate(conn);
        if (!transaction) return "Failed to update page: " + transaction.error();
        std::string answer = db::update_page_fields(conn, page_id, updates.fields);
        if (answer != db::kSuccess) return answer;  // the transaction rolls back
        if (core::Result<void> committed = transaction->commit(); !committed) {
            return "Failed to update page: " + committed.error();
        }
        return answer;
    });
}

core::Result<std::string> update_bucket_list(const std::string& id, const FieldMap& fields) {
    return on_connection([&](db::Connection& conn) { return db::update_bucket_list_fields(conn, id, fields.fields); });
}

core::Result<std::string> update_component_field(const std::string& component_id, const FieldMap& updates) {
    return on_connection(
        [&](db::Connection& conn) { return db::update_component_fields(conn, component_id, updates.fields); });
}

core::Result<std::string> update_grid(const std::string& grid_id, const FieldMap& updates) {
    return on_connection([&](db::Connection& conn) { return db::update_grid_fields(conn, grid_id, updates.fields); });
}

core::Result<std::string> update_open_project(const std::string& id, const FieldMap& fields) {
    return on_connection(
        [&](db::Connection& conn) { return db::update_open_project_fields(conn, id, fields.fields); });
}

core::Result<std::string> update_image_field(const std::string& id, const FieldMap& fields) {
    return on_connection([&](db::Connection& conn) { return db::update_image_fields(conn, id, fields.fields); });
}

}  // namespace handlers::components
