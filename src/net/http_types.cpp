// Small helpers of the HTTP client's records.
#include "net/http_types.h"

#include <algorithm>
#include <cctype>

namespace net {

std::string_view method_name(Method method) {
    switch (method) {
        case Method::get: return "GET";
        case Method::head: return "HEAD";
        case Method::post: return "POST";
        case Method::put: return "PUT";
        case Method::patch: return "PATCH";
        case Method::delete_: return "DELETE";
    }
    // Reached only by a value outside the enumerators, such as a cast integer, since the cases
    // return for every named method.
    return "GET";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
    const auto same = [&](const Header& h) {
        // Lengths must match too, so "Content" does not find "Content-Type". The lambda takes
        // unsigned char because std::tolower is undefined for negative values.
        return std::ranges::equal(h.name, name,
                                  [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    const auto it = std::ranges::find_if(headers, same);
    if (it == headers.end()) return std::nullopt;
    // The view points into `headers` itself and dangles once that vector is changed or destroyed.
    return std::string_view(it->value);
}

}  // namespace net
