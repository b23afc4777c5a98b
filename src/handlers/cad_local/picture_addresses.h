// upload_images_to_r2 (images: texts); the public addresses the pictures are to be published
// under, in order: image_public_base + "/3d-generation/<ms since 1970>_view_<i>.png". Each picture
// (a PNG data address or bare base64) is only decoded to check it and report its size; nothing is
// sent or stored. Error: "Failed to decode image <i>: <decoder's text>".
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace handlers::cad_local {

// DOZEZAVIV_IMAGE_PUBLIC_BASE_URL, trailing "/" trimmed.
std::string image_public_base_url();

core::Result<std::vector<std::string>> upload_images_to_r2(std::vector<std::string> images);

}  // namespace handlers::cad_local
