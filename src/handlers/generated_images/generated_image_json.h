// The JSON form of generated-image records, which every listing of them answers (the recent
// generated images of the statistics among them, from db::load_recent_generated_images).
#pragma once

#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "db/rows_ai_usage.h"

namespace handlers::generated_images {

// {"id", "url", "prompt", "license_key"} in that order; an absent value is null.
// Fails with "Failed to serialize generated image: invalid UTF-8 in <field>": the store keeps text
// it was given without checking it, and such a value could not be sent as JSON.
core::Result<core::Json> generated_image_row_to_json(const db::GeneratedImage& row);

// The records as a JSON array, in the order given; one that cannot be serialised fails the list
// with its error.
core::Result<core::Json> generated_images_to_json(const std::vector<db::GeneratedImage>& rows);

}  // namespace handlers::generated_images
