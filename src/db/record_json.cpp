// JSON values of record fields that need more than a conversion.
#include "db/record_json.h"

#include <cstdlib>

#include <fmt/format.h>

namespace db::detail {

core::Json json_value(float v) {
    // fmt writes the shortest text that reads back as the same float; read as a double, that text
    // gives the number the user expects (0.1 rather than 0.10000000149011612).
    const std::string text = fmt::format("{}", v);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace db::detail
