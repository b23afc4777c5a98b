// Command bodies of elements and components.
#include "handlers/components/elements.h"

#include <nlohmann/json.hpp>

#include "core/json_args.h"
#include "core/logging.h"
#include "db/sqlite.h"
#include "db/tables_projects.h"

namespace handlers::components {

core::Result<ComponentArg> ComponentArg::from_json(const core::Json& json) {
    if (json.is_array()) {
        if (json.size() != 1) {
            return core::fail("invalid length " + std::to_string(json.size()) +
                              ", expected struct ComponentTable with 1 element");
        }
        core::Result<std::optional<std::string>> id = core::read_json_value<std::optional<std::string>>(json[0]);
        if (!id) return core::fail(std::move(id.error()));
        return ComponentArg{std::move(*id)};
    }
    core::RecordReader reader(json, "ComponentTable");
    ComponentArg out;
    reader.field("id", out.id);
    return reader.finish(std::move(out));
}

core::Result<db::Elem> create_element(const std::string& name, const std::string& thumbnail,
                                      db::PooledConnection conn) {
    return db::create_element(*conn, name, thumbnail);
}

core::Result<std::vector<db::TemplateModel>> list_elements(db::PooledConnection conn) {
    return db::load_elements(*conn);
}

core::Result<std::vector<db::ComponentTable>> get_components_by_ids(const std::vector<std::string>& ids,
                                                                    db::PooledConnection conn) {
    core::Result<std::vector<db::ComponentTable>> rows = db::load_components(*conn, ids);
    if (rows) core::print_line("components listed ");
    return rows;
}

core::Result<std::string> save_component(const std::optional<std::string>& page_id, const ComponentArg& component,
                                         db::PooledConnection conn) {
    core::print_line("page_id: " + page_id.value_or("") + ", component : " +
                     (component.id ? core::Json(*component.id).dump() : std::string("null")));
    return db::save_component(*conn, component.id);
}

core::Result<std::string> delete_component(const std::string& component_id, db::PooledConnection conn) {
    return db::delete_component(*conn, component_id);
}

}  // namespace handlers::components
