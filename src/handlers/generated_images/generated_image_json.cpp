// The JSON form of generated-image records.
#include "handlers/generated_images/generated_image_json.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace handlers::generated_images {

namespace {

core::Json text_or_null(const std::optional<std::string>& value) {
    return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Result<core::Json> generated_image_row_to_json(const db::GeneratedImage& row) {
    const std::pair<std::string_view, const std::optional<std::string>*> optional_fields[] = {
        {"id", &row.id}, {"url", &row.url}, {"prompt", &row.prompt}};
    for (const auto& [name, value] : optional_fields) {
        if (*value && !core::is_valid_utf8(**value)) {
            return core::fail("Failed to serialize generated image: invalid UTF-8 in " + std::string(name));
        }
    }
    if (!core::is_valid_utf8(row.license_key)) {
        return core::fail("Failed to serialize generated image: invalid UTF-8 in license_key");
    }
    core::Json out = core::Json::object();
    out["id"] = text_or_null(row.id);
    out["url"] = text_or_null(row.url);
    out["prompt"] = text_or_null(row.prompt);
    out["license_key"] = row.license_key;
    return out;
}

core::Result<core::Json> generated_images_to_json(const std::vector<db::GeneratedImage>& rows) {
    core::Json out = core::Json::array();
    for (const db::GeneratedImage& row : rows) {
        auto item = generated_image_row_to_json(row);
        if (!item) return core::fail(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace handlers::generated_images
