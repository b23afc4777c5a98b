// The column-map update commands of the content rows: one row, named by id, gets the columns the
// field map names set to the texts it gives. Every key is checked against the table's columns
// before any SQL is built and every value is bound, so a key can name a column and nothing else.
// Each answers its command's success or failure text; only a store connection that cannot be had
// rejects, with the connection error (the binder's connection source).
#pragma once

#include <cstdint>
#include <string>

#include "db/pool.h"
#include "handlers/components/field_map.h"

namespace handlers::components {

// update_project (id, fields): "SUCCESS" or "FAILURE: <cause>".
std::string update_project(const std::string& id, const FieldMap& fields, db::PooledConnection conn);
// update_template (id, fields) on `templatemodel`: "success" or "Failed to templatemodel : <cause>".
std::string update_template(const std::string& id, const FieldMap& fields, db::PooledConnection conn);
// update_page_fields (pageId, updates, pageNo; pageNo is not used): the update, then the selection
// and project-thumbnail rules, all in one immediate transaction (db::update_page_fields_in_transaction),
// so a failing step leaves nothing applied. "SUCCESS" or the failing step's text ("Failed to update
// page: ", "Failed to deselect other pages: ", "Failed to select current page: ", "Failed to update
// project: ") and its cause.
std::string update_page_fields(const std::string& page_id, const FieldMap& updates, std::int32_t page_no,
                               db::PooledConnection conn);
// update_bucket_list (id, fields): "SUCCESS" or "FAILURE".
std::string update_bucket_list(const std::string& id, const FieldMap& fields, db::PooledConnection conn);
// update_component_field (componentId, updates; the key "type" is left out): "SUCCESS" or
// "Failed to update component: <cause>".
std::string update_component_field(const std::string& component_id, const FieldMap& updates, db::PooledConnection conn);
// update_grid (gridId, updates): "SUCCESS" or "Failed to update grid: <cause>".
std::string update_grid(const std::string& grid_id, const FieldMap& updates, db::PooledConnection conn);
// update_open_project (id, fields): "SUCCESS" or "FAILURE".
std::string update_open_project(const std::string& id, const FieldMap& fields, db::PooledConnection conn);
// update_image_field (id, fields) on `images`: "SUCCESS" or "FAILURE".
std::string update_image_field(const std::string& id, const FieldMap& fields, db::PooledConnection conn);

}  // namespace handlers::components
