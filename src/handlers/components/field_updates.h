// The column-map update commands of the content rows: one row, named by id, gets the columns the
// field map names set to the texts it gives. Every key is checked against the table's columns
// before any SQL is built and every value is bound, so a key can name a column and nothing else.
// Each answers its command's success or failure text; only a missing store connection rejects.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "handlers/components/field_map.h"

namespace handlers::components {

// update_project (id, fields): "SUCCESS" or "FAILURE: <cause>".
core::Result<std::string> update_project(const std::string& id, const FieldMap& fields);
// update_template (id, fields) on `templatemodel`: "success" or "Failed to templatemodel : <cause>".
core::Result<std::string> update_template(const std::string& id, const FieldMap& fields);
// update_page_fields (pageId, updates, pageNo; pageNo is not used): the update, then the selection
// and project-thumbnail rules, all in one immediate transaction, so a failing step leaves nothing
// applied. "SUCCESS" or the failing step's text ("Failed to update page: ", "Failed to deselect
// other pages: ", "Failed to select current page: ", "Failed to update project: ") and its cause.
core::Result<std::string> update_page_fields(const std::string& page_id, const FieldMap& updates,
                                             std::int32_t page_no);
// update_bucket_list (id, fields): "SUCCESS" or "FAILURE".
core::Result<std::string> update_bucket_list(const std::string& id, const FieldMap& fields);
// update_component_field (componentId, updates; the key "type" is left out): "SUCCESS" or
// "Failed to update component: <cause>".
core::Result<std::string> update_component_field(const std::string& component_id, const FieldMap& updates);
// update_grid (gridId, updates): "SUCCESS" or "Failed to update grid: <cause>".
core::Result<std::string> update_grid(const std::string& grid_id, const FieldMap& updates);
// update_open_project (id, fields): "SUCCESS" or "FAILURE".
core::Result<std::string> update_open_project(const std::string& id, const FieldMap& fields);
// update_image_field (id, fields) on `images`: "SUCCESS" or "FAILURE".
core::Result<std::string> update_image_field(const std::string& id, const FieldMap& fields);

}  // namespace handlers::components
