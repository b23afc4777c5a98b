// Command bodies of the column-map updates: the store's update on the connection the binder gives.
#include "handlers/components/field_updates.h"

#include "core/logging.h"
#include "db/sqlite.h"
#include "db/tables_assets.h"
#include "db/tables_projects.h"

namespace handlers::components {

std::string update_project(const std::string& id, const FieldMap& fields, db::PooledConnection conn) {
    core::print_line("🔄 Updating project: " + id);
    return db::update_project_fields(*conn, id, fields.fields);
}

std::string update_template(const std::string& id, const FieldMap& fields, db::PooledConnection conn) {
    return db::update_template_model_fields(*conn, id, fields.fields);
}

std::string update_page_fields(const std::string& page_id, const FieldMap& updates, std::int32_t /*page_no*/,
                               db::PooledConnection conn) {
    return db::update_page_fields_in_transaction(*conn, page_id, updates.fields);
}

std::string update_bucket_list(const std::string& id, const FieldMap& fields, db::PooledConnection conn) {
    return db::update_bucket_list_fields(*conn, id, fields.fields);
}

std::string update_component_field(const std::string& component_id, const FieldMap& updates,
                                   db::PooledConnection conn) {
    return db::update_component_fields(*conn, component_id, updates.fields);
}

std::string update_grid(const std::string& grid_id, const FieldMap& updates, db::PooledConnection conn) {
    return db::update_grid_fields(*conn, grid_id, updates.fields);
}

std::string update_open_project(const std::string& id, const FieldMap& fields, db::PooledConnection conn) {
    return db::update_open_project_fields(*conn, id, fields.fields);
}

std::string update_image_field(const std::string& id, const FieldMap& fields, db::PooledConnection conn) {
    return db::update_image_fields(*conn, id, fields.fields);
}

}  // namespace handlers::components
