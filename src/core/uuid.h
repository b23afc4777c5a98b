// Random identifiers (UUID version 4) and the check an id passes before it becomes a folder name.
#pragma once

#include <string>
#include <string_view>

namespace core {

// A random version-4 UUID, lower-case and hyphenated: "1b4e28ba-2fa1-4d2e-883f-0016d3cca427".
std::string uuid_v4();

// True only for the canonical 8-4-4-4-12 hexadecimal form (either case), nothing around it.
bool is_uuid(std::string_view text);

}  // namespace core
