// Reading a field map from a command's arguments.
#include "handlers/components/field_map.h"

#include <nlohmann/json.hpp>

#include "core/json_args.h"

namespace handlers::components {

core::Result<FieldMap> FieldMap::from_json(const core::Json& json) {
    if (!json.is_object()) return core::fail(core::invalid_type(json, "a map"));
    FieldMap out;
    out.fields.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        core::Result<std::string> text = core::read_text(value);
        if (!text) return core::fail(std::move(text.error()));
        out.fields.emplace_back(key, std::move(*text));
    }
    return out;
}

}  // namespace handlers::components
