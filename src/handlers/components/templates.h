// The template commands: the user's saved templates (`templates`, listed with the author details
// of the metadata file beside each thumbnail) and the template models of imported bundles
// (`templatemodel`), read by id, deleted, and used to start a project.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"

namespace handlers::components {

// create_template (name, thumbnail, sheet): the new template, orientation "P". Fails with
// "Error saving new element: <cause>".
core::Result<db::Template> create_template(const std::string& name, const std::string& thumbnail,
                                           const std::string& sheet, db::PooledConnection conn);

// get_templates: every template; a sheet that is template data and whose thumbnail has a valid
// "<thumbnail>.metadata.json" beside it is answered with the file's author name, author email and
// creation text. The store is not changed. Fails with the store's message.
core::Result<std::vector<db::Template>> get_templates(db::PooledConnection conn);

// The sheet `sheet` with the author details of `metadata_json` (both JSON texts), compact, or
// nothing when either is not the expected record.
std::optional<std::string> sheet_with_metadata(const std::string& sheet, const std::string& metadata_json);

// get_template_by_id (ids): the template models with these ids. Fails with
// "Error loading projects: <cause>".
core::Result<std::vector<db::TemplateModel>> get_template_by_id(const std::vector<std::string>& ids,
                                                                db::PooledConnection conn);

// delete_template_models (templateId): "SUCCESS" or "FAILURE".
core::Result<std::string> delete_template_models(const std::string& template_id, db::PooledConnection conn);

// project_from_template (templateId, sheet, thumbnail): a project named "test" when a template
// model has that id, else nothing (null).
core::Result<std::optional<db::Project>> project_from_template(const std::string& template_id, const std::string& sheet,
                                                               const std::string& thumbnail, db::PooledConnection conn);

}  // namespace handlers::components
