// The checks that make a FullPath (see full_path.h).
#include "core/full_path.h"

#include <string>

#include "core/json_args.h"

namespace core {

Result<FullPath> FullPath::make(std::string_view text) {
    if (text.empty()) return fail("Path is empty");
    if (text.find('\0') != std::string_view::npos) return fail("Path must not contain a NUL character");
    std::filesystem::path path{std::string(text)};
    // Looks at the text alone, not the disk: "/tmp/../x" passes and is kept unnormalised, while
    // "x/y" fails.
    if (!path.is_absolute()) return fail("Path must be absolute: " + std::string(text));
    return FullPath(std::move(path));
}

// A value that is not a text fails with read_text's own message; otherwise make decides.
Result<FullPath> FullPath::from_json(const Json& value) {
    Result<std::string> text = read_text(value);
    if (!text) return fail(std::move(text.error()));
    return make(*text);
}

}  // namespace core
