// Result<T>: a value or the short error text the user sees.
#pragma once

#include <expected>
#include <string>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

// A failed Result carrying `text`.
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace core
