// The JSON form of a row record: an object with one key per field, in field order. An absent
// optional is null, a timestamp "2026-04-23T10:11:12" (fraction only when non-zero), a boolean
// true or false, a single-precision number as its shortest decimal form ("0.1", not
// "0.10000000149011612"). Include this in the .cpp that defines a record's to_json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "db/record.h"
#include "db/timestamp.h"

namespace db {
namespace detail {

inline core::Json json_value(const std::string& v) { return v; }
inline core::Json json_value(std::int32_t v) { return v; }
inline core::Json json_value(std::int64_t v) { return v; }
inline core::Json json_value(double v) { return v; }
inline core::Json json_value(bool v) { return v; }
inline core::Json json_value(Timestamp v) { return to_json_text(v); }
inline core::Json json_value(const Blob& v) { return core::Json::binary(v); }
core::Json json_value(float v);  // shortest form that reads back as the same float
template <class T>
core::Json json_value(const std::optional<T>& v) {
    return v ? json_value(*v) : core::Json(nullptr);
}

}  // namespace detail

template <class R>
core::Json record_to_json(const R& record) {
    core::Json out = core::Json::object();
    std::apply(
        [&](const auto&... f) {
            ((out[std::string(f.key())] = f.json == InJson::Null ? core::Json(nullptr) : detail::json_value(record.*(f.member))),
             ...);
        },
        RecordTraits<R>::fields);
    return out;
}

}  // namespace db
