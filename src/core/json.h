// Json: the ordered JSON value records and command arguments use, its two readers (plain and
// duplicate-refusing), and the integer rules the argument and record readers share.
//
// Only the forward declarations are included here; a file that works with Json values includes
// <nlohmann/json.hpp> itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace core {

// Objects keep their fields in insertion order, so records serialise in declaration order.
using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by the readers below ("nesting deeper
// than 512 levels"): building and copying a value recurse once per level.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Parses exactly one JSON document; only white space may follow it.
// Errors read "Invalid JSON at line L, column C: <what went wrong>".
Result<Json> parse_json(std::string_view text);

// Like parse_json, but an object that gives the same key twice (at any depth) is refused with
// "duplicate field `<key>`".
Result<Json> parse_json_strict(std::string_view text);

// The value of a JSON number written as an integer that fits the type. A number written with a
// fraction or an exponent (2.0, 1e3) is not an integer, whatever its value.
std::optional<int64_t> json_as_i64(const Json& value);
std::optional<uint64_t> json_as_u64(const Json& value);

// The same rule for any integer width, range checked (3000000000 is not an int32_t).
template <class Int>
std::optional<Int> json_as_int(const Json& value) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>, "json_as_int needs an integer type");
    if constexpr (std::is_signed_v<Int>) {
        const std::optional<int64_t> wide = json_as_i64(value);
        if (!wide || !std::in_range<Int>(*wide)) return std::nullopt;
        return static_cast<Int>(*wide);
    } else {
        const std::optional<uint64_t> wide = json_as_u64(value);
        if (!wide || !std::in_range<Int>(*wide)) return std::nullopt;
        return static_cast<Int>(*wide);
    }
}

// Any JSON number, integer or not.
std::optional<double> json_as_f64(const Json& value);

// What a value is, in the words error texts use: "null", "boolean", "integer", "floating point",
// "string", "sequence", "map" (and "bytes" for binary values built in code).
std::string json_type_name(const Json& value);

}  // namespace core
