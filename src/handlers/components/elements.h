// The element and component commands: `elems` entries made from a name and a thumbnail, `element`
// rows (from imported element bundles) listed, and the component ids of `components` recorded,
// read by id and deleted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/pool.h"
#include "db/rows_projects.h"

namespace handlers::components {

// The `component` argument of `componennts`: an object whose member "id" is a text or null (absent
// is null; other members are ignored), or an array of exactly one element, the id.
struct ComponentArg {
    std::optional<std::string> id;
    static core::Result<ComponentArg> from_json(const core::Json& json);
};

// create_element (name, thumbnail): the new `elems` entry. Fails with "Error saving new element: <cause>".
core::Result<db::Elem> create_element(const std::string& name, const std::string& thumbnail, db::PooledConnection conn);
// list_elements: every `element` row. Fails with "Error loading Element: <cause>".
core::Result<std::vector<db::TemplateModel>> list_elements(db::PooledConnection conn);
// get_components_by_ids (ids): the `components` rows with these ids; none for no ids. Fails with
// "Error loading components: <cause>".
core::Result<std::vector<db::ComponentTable>> get_components_by_ids(const std::vector<std::string>& ids,
                                                                    db::PooledConnection conn);
// componennts (pageId, component): records the component ("SUCESS"); the page is only logged.
// Fails with "Error saving new components: <cause>".
core::Result<std::string> save_component(const std::optional<std::string>& page_id, const ComponentArg& component,
                                         db::PooledConnection conn);
// delete_component (componentId): "SUCCESS" or "FAILURE".
core::Result<std::string> delete_component(const std::string& component_id, db::PooledConnection conn);

}  // namespace handlers::components
